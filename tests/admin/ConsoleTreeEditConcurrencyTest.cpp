// Consoles editing trees at the same time: one lock keeps ids unique and
// the file whole, and listing never meets a half-changed tree.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/TreeConsoleSupport.h"
#include "config/ConfigManager.h"
#include "config/ConfigStringFormator.h"
#include "config/ResourceTreeConfig.h"

namespace tarrow_test {
namespace {

using Oxbrindale::Velmora::Config::ConfigManager;
using Oxbrindale::Velmora::Config::ConfigStringFormator;
using Oxbrindale::Velmora::Config::ResourceTreeConfig;

class ConsoleTreeEditConcurrency : public TreeConsoleTest {};

// A tree record that tells when it is destroyed.
class WatchedTreeConfig : public ResourceTreeConfig {
 public:
  explicit WatchedTreeConfig(std::atomic<bool>* destroyed) : _destroyed(destroyed) {}
  ~WatchedTreeConfig() override { *_destroyed = true; }

 private:
  std::atomic<bool>* _destroyed;
};

// A hand-over waiting for a busy machine holds the tree while an
// administrator deletes it: the other consoles read and edit meanwhile, and
// the record is freed once the hand-over lets the tree go, whether the
// deletion still waits for that or has answered already.
TEST_F(ConsoleTreeEditConcurrency, DeletingATreeAHandOverHoldsStallsNoOtherConsole) {
  for (bool deletionGivesUp : {false, true}) {
    SCOPED_TRACE(deletionGivesUp ? "the deletion answers first" : "the hand-over ends first");
    std::atomic<bool> destroyed{false};
    WatchedTreeConfig* record = new WatchedTreeConfig(&destroyed);
    record->SetId(1);
    record->SetName("web");
    record->SetGuid("{G-1}");
    {
      auto edit = ConfigManager::Instance()->EditResourceTreeConfig();
      edit.List().push_back(record);
      edit.Save();
    }
    trees.AddResourceTree(record, false);
    std::weak_ptr<Oxbrindale::Velmora::Resource::ResourceTree> tree = Tree("{G-1}");

    machine.running = true;
    machine.CloseGate();
    std::unique_ptr<TestConsole> operatorConsole = LoggedIn(1);
    const std::string handOver = operatorConsole->Send("BE_TAKE_OVER", "{G-1}");
    ASSERT_TRUE(Eventually([this] { return machine.waitingAtGate.load() == 1; }));
    const std::string deletion = admin->Send("DELETE_RESOURCE_TREE", "{G-1}");
    // Out of the list and ended: the deletion now waits for the hand-over.
    ASSERT_TRUE(Eventually([&] {
      std::shared_ptr<Oxbrindale::Velmora::Resource::ResourceTree> held = tree.lock();
      return trees.Count() == 0 && held != nullptr && held->GetStatu() == Oxbrindale::Velmora::Resource::RES_TREE_ENDED;
    }));

    std::unique_ptr<TestConsole> other = LoggedIn(0);
    EXPECT_EQ("OK\n", other->Request("GET_ALL_RESOURCE_TREE", "", 15000));
    EXPECT_EQ("ERROR\n无法根据资源树ID查找到要修改的资源树！",
              other->Request("MODIFY_RESOURCE_TREE", "{G-1}\nweb\nfalse\ntrue", 15000));
    EXPECT_FALSE(admin->WaitReply(deletion, nullptr, 0));
    EXPECT_FALSE(destroyed.load());

    std::string reply;
    if (deletionGivesUp) {
      systemEnv.AdvanceWaitClock(31000);
      ASSERT_TRUE(admin->WaitReply(deletion, &reply));
      EXPECT_EQ("OK\n", reply);
      EXPECT_FALSE(destroyed.load());  // the hand-over still reads it
      machine.OpenGate();
      ASSERT_TRUE(operatorConsole->WaitReply(handOver, &reply));
      EXPECT_EQ("OK\n", reply);
      EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
    } else {
      machine.OpenGate();
      ASSERT_TRUE(operatorConsole->WaitReply(handOver, &reply));
      EXPECT_EQ("OK\n", reply);
      ASSERT_TRUE(admin->WaitReply(deletion, &reply));
      EXPECT_EQ("OK\n", reply);
      EXPECT_TRUE(destroyed.load());
    }
    EXPECT_TRUE(tree.expired());
    EXPECT_TRUE(ConfigManager::Instance()->GetResourceTreeConfig()->empty());
  }
}

TEST_F(ConsoleTreeEditConcurrency, TwoConsolesCreatingTreesGetUniqueIds) {
  const int perConsole = 100;
  std::unique_ptr<TestConsole> other = LoggedIn(0);
  std::vector<std::string> replies[2];
  auto create = [&](TestConsole* console, int side) {
    for (int n = 0; n < perConsole; ++n) {
      const std::string name = "t" + std::to_string(side) + "-" + std::to_string(n);
      replies[side].push_back(console->Request(
          "CREATE_RESOURCE_TREE", "0\n" + name + "\nfalse\nfalse\nfalse\nfalse\n{" + name + "}\n0\n", 60000));
    }
  };
  std::thread first(create, admin.get(), 0);
  std::thread second(create, other.get(), 1);
  first.join();
  second.join();

  std::set<std::string> ids;
  for (const auto& side : replies) {
    for (const std::string& reply : side) {
      ASSERT_EQ(0u, reply.find("OK\n")) << reply;
      ids.insert(reply.substr(3));
    }
  }
  EXPECT_EQ(static_cast<size_t>(2 * perConsole), ids.size());
  EXPECT_EQ(1u, ids.count("1"));
  EXPECT_EQ(1u, ids.count(std::to_string(2 * perConsole)));

  std::vector<ResourceTreeConfig*>* read =
      ConfigStringFormator::MakeResourceTreeConfig(StoreFile("resource_tree_config.cfg"));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(static_cast<size_t>(2 * perConsole), read->size());
  std::set<uint32_t> fileIds;
  for (ResourceTreeConfig* record : *read) {
    fileIds.insert(record->GetId());
    delete record;
  }
  delete read;
  EXPECT_EQ(static_cast<size_t>(2 * perConsole), fileIds.size());
}

TEST_F(ConsoleTreeEditConcurrency, ListingWhileAnotherConsoleFillsAndEmptiesATree) {
  ASSERT_EQ("OK\n1", CreateTree("web", "{G-1}"));
  std::unique_ptr<TestConsole> reader = LoggedIn(2);
  std::atomic<bool> done{false};
  std::atomic<int> listed{0};
  std::atomic<int> badLists{0};
  std::thread listing([&] {
    while (!done.load()) {
      std::string reply = reader->Request("GET_ALL_RESOURCE_TREE", "", 60000);
      if (reply.compare(0, 3, "OK\n") != 0) ++badLists;
      ++listed;
    }
  });
  for (int round = 0; round < 5; ++round) {
    for (int n = 0; n < 2; ++n) {
      EXPECT_EQ("OK\n", Ask("CREATE_RESOURCE", "{G-1}\n5\n999999\n" +
                                                  ResourceLines("c", {"/bin/true", "", "/bin/true", "", "0"})));
    }
    const uint32_t next = Tree("{G-1}")->GetConfig()->GetNextInTreeId();
    EXPECT_EQ("OK\n", Ask("DELETE_RESOURCE", "{G-1}\n" + std::to_string(next - 1)));
    EXPECT_EQ("OK\n", Ask("DELETE_RESOURCE", "{G-1}\n" + std::to_string(next - 2)));
  }
  EXPECT_TRUE(Eventually([&] { return listed.load() > 0; }));
  done = true;
  listing.join();
  EXPECT_EQ(0, badLists.load());
  EXPECT_EQ(0, Tree("{G-1}")->GetResourceCount());
  EXPECT_EQ("OK\n", Ask("DELETE_RESOURCE_TREE", "{G-1}"));
}

}  // namespace
}  // namespace tarrow_test
