// Faults the check and tree threads ride out: an exception out of a check
// (a save the disk refused, no memory) and a thread that cannot be created
// (refused through the environment's thread seam).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <set>
#include <string>

#include "config/ConfigManager.h"
#include "framework/Exception.h"
#include "resource/ResourceTestSupport.h"

namespace resource_test {
namespace {

using Oxbrindale::Velmora::Resource::RES_OP_DETEST;
using Oxbrindale::Velmora::Resource::RES_OP_END;
using Oxbrindale::Velmora::Resource::RES_OP_NONE;
using Oxbrindale::Velmora::Resource::RES_OP_TEST;
using Oxbrindale::Velmora::Resource::RES_TREE_STOPPED;
using Oxbrindale::Velmora::Resource::RES_TREE_UNINIT;

const char* const kRecoveringText = "在日常运行检测中发生了失败，正在尝试恢复..";

// A fake resource whose next check throws.
class FaultyResource : public FakeResource {
 public:
  enum Fault { NONE, TARROW, STD };
  FaultyResource(int id, const std::string& name) : FakeResource(id, name) {}
  bool TestRes() override {
    const int fault = nextFault.exchange(NONE);
    if (fault == TARROW) throw new Exception("IO", faultText);
    if (fault == STD) throw std::bad_alloc();
    return FakeResource::TestRes();
  }
  std::atomic<int> nextFault{NONE};
  std::string faultText;
};

struct FaultRow {
  const char* what;
  FaultyResource::Fault fault;
  const char* said;  // part of the alarm kind 12
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.what; }

class ResourceLoopFaultConcurrency : public ::testing::TestWithParam<FaultRow> {};

// The check that threw is said; the next checks run as before and a
// failure found afterwards is recovered.
TEST_P(ResourceLoopFaultConcurrency, AFaultOfACheckIsSaidAndTheChecksGoOn) {
  const FaultRow row = GetParam();
  const std::string name = UniqueName("faulty");
  FaultyResource resource(1, name);
  resource.method = FakeResource::DIRECT;
  resource.faultText = "无法保存配置文件'" + name + "'！";
  resource.running = true;
  resource.InitTestThread(RES_OP_TEST);
  ASSERT_TRUE(WaitUntil([&] { return resource.testResCalls.load() >= 1; }));

  resource.nextFault = row.fault;
  AlarmRecorder& alarms = World::Get().Alarms();
  const std::string said = row.fault == FaultyResource::TARROW ? resource.faultText : row.said;
  EXPECT_TRUE(alarms.WaitFor(12, said));
  const int checks = resource.testResCalls.load();
  ASSERT_TRUE(WaitUntil([&] { return resource.testResCalls.load() >= checks + 2; })) << "the checks stopped";

  resource.running = false;
  EXPECT_TRUE(alarms.WaitFor(7, "\"" + name + "\"" + kRecoveringText));
  EXPECT_TRUE(WaitUntil([&] { return resource.running.load() && resource.GetMode() == RES_OP_TEST; }));
  resource.ShutdownTestThread();
}

INSTANTIATE_TEST_SUITE_P(Faults, ResourceLoopFaultConcurrency,
                         ::testing::Values(FaultRow{"a failed save", FaultyResource::TARROW, ""},
                                           FaultRow{"no memory", FaultyResource::STD, "std::bad_alloc"}),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return RowName(info.param.what); });

// Threads refused while a test runs; allowed again at its end.
class ThreadsRefused {
 public:
  explicit ThreadsRefused(const std::set<std::string>& names) { World::Get().Env().RefuseThreads(names); }
  ~ThreadsRefused() { Allow(); }
  void Allow() { World::Get().Env().AllowThreads(); }
};

const char* const kNoCheckThread = "线程[RES_TEST_THREAD]创建失败:";

// A check thread that cannot be created is said, keeps what it is asked to
// do meanwhile, and does it once a later try creates it.
TEST(ResourceThreadStartConcurrency, ACheckThreadThatCannotBeCreatedIsSaidAndTriedAgain) {
  const std::string name = UniqueName("threadless");
  FakeResource resource(1, name);
  resource.method = FakeResource::DIRECT;
  ThreadsRefused refused({"RES_TEST_THREAD"});
  EXPECT_FALSE(resource.InitTestThread(RES_OP_NONE));
  EXPECT_TRUE(resource.IsTestThreadMissing());
  EXPECT_NE(std::string::npos, resource.GetThreadFault().find(kNoCheckThread));
  AlarmRecorder& alarms = World::Get().Alarms();
  EXPECT_TRUE(alarms.WaitFor(12, "资源\"" + name + "\"：" + kNoCheckThread));
  resource.TrunTestMode();
  EXPECT_EQ(RES_OP_TEST, resource.GetMode()) << "the mode is kept for the thread to come";
  EXPECT_FALSE(resource.RetryTestThread());
  alarms.Flush();
  EXPECT_EQ(1, alarms.Count(12, "资源\"" + name + "\"：")) << "a run of failed tries is said once";

  refused.Allow();
  EXPECT_TRUE(resource.RetryTestThread());
  EXPECT_FALSE(resource.IsTestThreadMissing());
  resource.running = false;
  EXPECT_TRUE(alarms.WaitFor(7, "\"" + name + "\"" + kRecoveringText));
  EXPECT_TRUE(WaitUntil([&] { return resource.running.load(); })) << "the check thread does not run";
  resource.ShutdownTestThread();
  EXPECT_EQ(RES_OP_END, resource.GetMode());
  EXPECT_TRUE(resource.RetryTestThread()) << "no thread is wanted after a shutdown";
}

// A start or stop whose worker thread cannot be created: each attempt
// without its worker is said and counts as failed; once threads come back
// the operation works.
TEST(ResourceThreadStartConcurrency, AnAttemptWithoutItsWorkerIsSaidAndFails) {
  for (const bool start : {true, false}) {
    const std::string worker = start ? "ResStarter" : "ResStopper";
    SCOPED_TRACE(worker);
    const std::string name = UniqueName("workerless");
    FakeResource resource(1, name);
    resource.method = FakeResource::THREAD;
    resource.GetIResConfig()->SetMaxTry(1);
    resource.running = !start;
    std::string message;
    {
      ThreadsRefused refused({worker});
      try {
        if (start)
          resource.Start();
        else
          resource.Stop();
      } catch (Exception* e) {
        message = e->message;
        delete e;
      }
    }
    EXPECT_EQ(start ? "启动失败！超过重试次数" : "停止失败！超过重试次数", message);
    EXPECT_EQ(0, start ? resource.startResCalls.load() : resource.stopResCalls.load());
    AlarmRecorder& alarms = World::Get().Alarms();
    EXPECT_TRUE(alarms.WaitFor(12, "资源\"" + name + "\"：线程[" + worker + "]创建失败:"));
    alarms.Flush();
    EXPECT_EQ(2, alarms.Count(12, "资源\"" + name + "\"：")) << "two attempts (maximum tries 1)";

    if (start)
      resource.Start();
    else
      resource.Stop();
    EXPECT_EQ(start, resource.running.load());
  }
}

// A tree whose threads cannot all be had is not activated: the daemon's
// start (or the console) is told, and nothing of it is left running.
TEST(ResourceThreadStartConcurrency, ATreeWhoseThreadsCannotBeCreatedIsNotActivated) {
  for (const char* thread : {"RES_TEST_THREAD", "ResourceTree"}) {
    SCOPED_TRACE(thread);
    std::atomic<bool> firstGone{false};
    std::atomic<bool> secondGone{false};
    std::string code;
    std::string message;
    {
      TreeRig rig("refused");
      rig.Add(1)->destroyed = &firstGone;
      rig.Add(2, {1})->destroyed = &secondGone;
      ThreadsRefused refused({thread});
      try {
        rig.Activate(RES_OP_NONE);
      } catch (Exception* e) {
        code = e->code;
        message = e->message;
        delete e;
      }
      EXPECT_EQ(RES_TREE_UNINIT, rig.tree->GetStatu());
      EXPECT_EQ(0, rig.tree->GetResourceCount());
      EXPECT_TRUE(WaitUntil([&] { return firstGone.load(); })) << "a resource made is left behind";
    }
    EXPECT_TRUE(secondGone.load());
    EXPECT_EQ("ASYNC_MANAGE", code);
    EXPECT_EQ(0u, message.find(std::string("线程[") + thread + "]创建失败:")) << message;
  }
}

// A resource of a running tree that lost its check thread gets it back
// from the tree's thread.
TEST(ResourceThreadStartConcurrency, TheTreeThreadTriesAMissingCheckThreadAgain) {
  TreeRig rig("retry");
  FakeResource* first = rig.Add(1);
  rig.Activate(RES_OP_NONE);
  ASSERT_TRUE(rig.WaitStatu(RES_TREE_STOPPED));
  first->ShutdownTestThread();
  {
    ThreadsRefused refused({"RES_TEST_THREAD"});
    EXPECT_FALSE(first->InitTestThread(RES_OP_DETEST));
  }
  ASSERT_TRUE(first->IsTestThreadMissing());
  rig.tree->MakesureStop();  // wakes the tree's thread
  EXPECT_TRUE(WaitUntil([&] { return !first->IsTestThreadMissing(); }));
  const int checks = first->testResCalls.load();
  EXPECT_TRUE(WaitUntil([&] { return first->testResCalls.load() > checks; })) << "the new thread does not check";
}

// A running flag the disk refused is said (once) and saved by the tree's
// thread once the disk takes it.
TEST(ResourceTreeSaveConcurrency, ARunningFlagThatCouldNotBeSavedIsSaidAndSavedLater) {
  const std::string file = World::Get().AppPath() + "configs/resource_tree_config.cfg";
  const std::string blocker = file + ".pending";  // a directory in the way fails the file's saves
  Oxbrindale::Velmora::Config::ConfigManager::Instance()->GetResourceTreeConfig();  // loaded, so saved
  unlink(file.c_str());
  TreeRig rig("unsaved");
  rig.Add(1)->method = FakeResource::DIRECT;
  rig.Activate(RES_OP_NONE);
  ASSERT_TRUE(rig.WaitStatu(RES_TREE_STOPPED));
  ASSERT_EQ(0, mkdir(blocker.c_str(), 0700));
  rig.tree->StartTree();
  const bool running = rig.WaitStatu(Oxbrindale::Velmora::Resource::RES_TREE_RUNNING);
  AlarmRecorder& alarms = World::Get().Alarms();
  const bool said = alarms.WaitFor(12, "无法保存配置文件'" + file);
  const bool savedMeanwhile = access(file.c_str(), F_OK) == 0;
  rmdir(blocker.c_str());
  ASSERT_TRUE(running);
  EXPECT_TRUE(said);
  EXPECT_FALSE(savedMeanwhile);
  EXPECT_TRUE(WaitUntil([&] { return access(file.c_str(), F_OK) == 0; })) << "the flag was never saved";
  alarms.Flush();
  EXPECT_EQ(1, alarms.Count(12, "无法保存配置文件'" + file));
}

}  // namespace
}  // namespace resource_test
