#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/CommandRunner.h"
#include "framework/IOXThreadPoolExec.h"
#include "framework/OXThreadPool.h"
#include "framework/Semaphore.h"
#include "resource/NetTest.h"
#include "resource/ResourceTestSupport.h"
#include "support/TestEnv.h"

using Oxbrindale::Velmora::Framework::IOXThreadPoolExec;
using Oxbrindale::Velmora::Framework::NetTest;
using Oxbrindale::Velmora::Framework::OXThreadPool;
using Oxbrindale::Velmora::Framework::Semaphore;

namespace {

// A job that holds its worker until the gate opens.
class HeldJob : public IOXThreadPoolExec {
 public:
  HeldJob(Semaphore* started, Semaphore* gate) : _started(started), _gate(gate) {}
  void Run() override {
    if (_started != nullptr) _started->Post();
    _gate->Wait();
    _gate->Post();  // the next held job goes too
  }

 private:
  Semaphore* _started;
  Semaphore* _gate;
};

// With every worker busy and the job queue full, the pool refuses the ping
// job after its 20 s wait: the address counts as silent, the answer is false
// and nothing is left pending.
TEST(NetTestPool, AJobThePoolRefusesCountsAsASilentAddress) {
  static Semaphore started;
  static Semaphore gate;  // never destroyed: held jobs may outlast the test
  OXThreadPool* pool = OXThreadPool::Instance();
  for (int i = 0; i < OXThreadPool::WORKER_COUNT; ++i) pool->Invoke(new HeldJob(&started, &gate));
  for (int i = 0; i < OXThreadPool::WORKER_COUNT; ++i) ASSERT_TRUE(started.TimedWait(60000));
  for (int i = 0; i < OXThreadPool::JOB_QUEUE_CAPACITY - 1; ++i) pool->Invoke(new HeldJob(nullptr, &gate));

  NetTest test({"192.0.2.1"}, 0);
  EXPECT_FALSE(test.DoTest());
  EXPECT_TRUE(test.CanDelete());
  gate.Post();
}

// Every worker is held (as by jobs waiting for what the caller of the test
// holds): the test does not wait for the pool beyond its bound but pings the
// address itself, and the job, when it finally runs, does nothing.
TEST(NetTestPool, AnUnstartedJobIsPingedByTheCallerAfterTheBound) {
  static Semaphore started;
  static Semaphore gate;  // never destroyed: held jobs may outlast the test
  resource_test::World::Get();  // the fake runner: every ping answers
  NetTest::Timings saved = NetTest::GetTimings();
  NetTest::Timings timings = saved;
  timings.poolWaitMs = 200;
  NetTest::SetTimings(timings);
  OXThreadPool* pool = OXThreadPool::Instance();
  for (int i = 0; i < OXThreadPool::WORKER_COUNT; ++i) pool->Invoke(new HeldJob(&started, &gate));
  for (int i = 0; i < OXThreadPool::WORKER_COUNT; ++i) ASSERT_TRUE(started.TimedWait(60000));

  std::unique_ptr<NetTest> test(new NetTest({"192.0.2.7"}, 0));
  std::future<bool> answer = std::async(std::launch::async, [&] { return test->DoTest(); });
  const bool answered = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate.Post();
  EXPECT_TRUE(answered) << "the test waited for the held pool";
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(test->CanDelete());
  test.reset();
  // The job, run now, pings nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> commands = resource_test::World::Get().Runner().Commands();
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "ping -c 1 192.0.2.7"));
  NetTest::SetTimings(saved);
}

// Pings that wait until as many are running at once as the test expects
// (or a bound passed), then count as no answer.
class GatheringRunner : public Oxbrindale::Velmora::Framework::CommandRunner {
 public:
  explicit GatheringRunner(int expected) : _expected(expected) {}
  int System(const std::string&) override { return 1; }
  Oxbrindale::Velmora::Framework::CommandResult Run(const std::vector<std::string>&, long, bool) override {
    std::unique_lock<std::mutex> lock(_lock);
    ++_running;
    _most = std::max(_most, _running);
    _changed.notify_all();
    _changed.wait_for(lock, std::chrono::seconds(3), [this] { return _most >= _expected; });
    --_running;
    Oxbrindale::Velmora::Framework::CommandResult result;
    result.status = 1;
    return result;
  }
  int Most() {
    std::lock_guard<std::mutex> lock(_lock);
    return _most;
  }

 private:
  const int _expected;
  std::mutex _lock;
  std::condition_variable _changed;
  int _running = 0;
  int _most = 0;
};

class GatheringEnv : public tarrow_test::TestEnv {
 public:
  GatheringEnv(const std::string& appPath, int expected) : TestEnv(appPath), runner(expected) {}
  ~GatheringEnv() override { Leave(); }
  Oxbrindale::Velmora::Framework::CommandRunner* Runner() override { return &runner; }
  GatheringRunner runner;
};

// The addresses the caller took back from a held pool are pinged at once,
// not one ping wait after another.
TEST(NetTestPool, AddressesTakenBackFromThePoolArePingedAtOnce) {
  static Semaphore started;
  static Semaphore gate;  // never destroyed: held jobs may outlast the test
  const int addresses = 4;
  GatheringEnv env(resource_test::World::Get().AppPath(), addresses);
  NetTest::Timings saved = NetTest::GetTimings();
  NetTest::Timings timings = saved;
  timings.poolWaitMs = 200;
  NetTest::SetTimings(timings);
  OXThreadPool* pool = OXThreadPool::Instance();
  for (int i = 0; i < OXThreadPool::WORKER_COUNT; ++i) pool->Invoke(new HeldJob(&started, &gate));
  for (int i = 0; i < OXThreadPool::WORKER_COUNT; ++i) ASSERT_TRUE(started.TimedWait(60000));

  NetTest test({"192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"}, 0);
  EXPECT_FALSE(test.DoTest());
  gate.Post();
  EXPECT_EQ(addresses, env.runner.Most());
  EXPECT_TRUE(test.CanDelete());
  NetTest::SetTimings(saved);
}

}  // namespace

namespace {

// A pool that cannot get a thread refuses the job: the address is pinged by
// the caller (it answers here) and the shortage is said.
TEST(NetTestPool, AnAddressThePoolHasNoThreadForIsPingedByTheCaller) {
  resource_test::World& world = resource_test::World::Get();  // the fake runner: every ping answers
  if (OXThreadPool::Instance()->IsStarted()) GTEST_SKIP() << "the pool of this process has its threads already";
  world.Env().RefuseThreads({"线程池线程"});
  NetTest test({"192.0.2.9"}, 0);
  const bool answered = test.DoTest();
  world.Env().AllowThreads();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(test.CanDelete());
  const std::vector<std::string> commands = world.Runner().Commands();
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "ping -c 1 192.0.2.9"));
  EXPECT_TRUE(world.Alarms().WaitFor(12, "线程[线程池线程]创建失败:"));
}

// A ping that cannot be run at all is said once for a run of them; the
// address counts as silent.
TEST(NetTestPool, APingThatCannotRunIsSaid) {
  resource_test::World& world = resource_test::World::Get();
  world.Runner().unrunnable = true;
  const bool first = NetTest::SendARPTest("192.0.2.10");
  const bool second = NetTest::SendARPTest("192.0.2.11");
  world.Runner().unrunnable = false;
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(world.Alarms().WaitFor(12, "ping 192.0.2.10：无法运行"));
  world.Alarms().Flush();
  EXPECT_EQ(0, world.Alarms().Count(12, "ping 192.0.2.11"));
  EXPECT_TRUE(NetTest::SendARPTest("192.0.2.12"));
}

}  // namespace
