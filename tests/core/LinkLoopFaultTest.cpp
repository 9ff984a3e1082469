// A heartbeat link's thread rides out a turn that throws (a failed log
// write, no memory, no thread for a connection): the fault is said once and
// the link tries again at its next turn.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/CoreFixture.h"
#include "core/CoreTestSupport.h"
#include "core/IHeartBeatLink.h"
#include "framework/Exception.h"

namespace {

using core_test::CoreFixture;
using core_test::Eventually;
using core_test::Node;
using core_test::NodeSettings;
using Oxbrindale::Velmora::Core::IHeartBeatLink;

enum class Fault { TARROW, NO_MEMORY, NO_THREAD };

// A link whose first connection attempts throw.
class ThrowingLink : public IHeartBeatLink {
 public:
  ThrowingLink(Oxbrindale::Velmora::Config::HeartBeatLinkConfig* config, Fault fault, int throwing)
      : IHeartBeatLink(config), fault_(fault), throwing_(throwing) {}
  ~ThrowingLink() override { StopThread(); }
  void EstablishAConnection() override {
    if (++attempts > throwing_) return;  // no peer: the attempt fails quietly
    switch (fault_) {
      case Fault::TARROW:
        throw new Exception("IO", "无法写入日志");
      case Fault::NO_MEMORY:
        throw std::bad_alloc();
      case Fault::NO_THREAD:
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    }
  }
  std::atomic<int> attempts{0};

 private:
  const Fault fault_;
  const int throwing_;
};

class LinkLoopFaultConcurrency : public CoreFixture {};

TEST_F(LinkLoopFaultConcurrency, ATurnThatThrowsIsSaidOnceAndTheLinkTriesAgain) {
  const struct {
    const char* name;
    Fault fault;
    const char* said;
  } rows[] = {{"Exception*", Fault::TARROW, "无法写入日志"},
              {"std::bad_alloc", Fault::NO_MEMORY, "std::bad_alloc"},
              {"std::system_error", Fault::NO_THREAD, "no thread"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Node node(NodeSettings{});
    // Three attempts throw alike, then the link goes on trying.
    auto link = std::make_shared<ThrowingLink>(node.Record(1, 0, "127.0.0.1", "a", "b"), row.fault, 3);
    node.manager->AdoptLink(link);
    link->Start();
    EXPECT_TRUE(Eventually([&] { return link->attempts.load() >= 6; })) << "the link's turns stopped";
    const std::string said = "心跳连接\"" + link->GetName() + "\"：" + row.said;
    EXPECT_EQ(1, node.alarms.Count(12, said)) << "a run of alike faults is said once";
    EXPECT_NE(Oxbrindale::Velmora::Core::HBL_STATU_EXITED, link->GetStatus());
    link->StopThread();
  }
}

}  // namespace
