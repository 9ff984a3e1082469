#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/AsyncExecutable.h"
#include "framework/AsyncExecutor.h"
#include "framework/Env.h"
#include "framework/Exception.h"
#include "framework/Mutex.h"
#include "framework/MutexGuard.h"
#include "framework/SingleObject.h"
#include "framework/Sleep.h"
#include "support/SkipRule.h"
#include "support/TestEnv.h"

using Oxbrindale::Velmora::Framework::AsyncExecutable;
using Oxbrindale::Velmora::Framework::AsyncExecutor;
using Oxbrindale::Velmora::Framework::Env;
using Oxbrindale::Velmora::Framework::Mutex;
using Oxbrindale::Velmora::Framework::MutexGuard;
using Oxbrindale::Velmora::Framework::SingleObject;

// AddressSanitizer (g++ 12) reports a false stack-buffer-underflow while a
// cancelled thread unwinds; thread cancellation is covered by the
// ThreadSanitizer run of these suites instead.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHEN_CANCELLATION_UNSUPPORTED() TARROW_SKIP_BY_DESIGN("thread cancellation under AddressSanitizer")
#else
#define SKIP_WHEN_CANCELLATION_UNSUPPORTED() (void)0
#endif

namespace {

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A body whose behaviour a test chooses; it never deletes itself.
class ScriptedBody : public AsyncExecutable {
 public:
  enum Mode { RETURN, THROW_EXCEPTION, THROW_STD, IGNORE_STOP, UNTIL_STOPPED, FIRST_RETURNS_THEN_BLOCKS };
  explicit ScriptedBody(Mode mode, int result = 0) : mode_(mode), result_(result) {}

  int Run() override {
    runs.fetch_add(1);
    switch (mode_) {
      case RETURN:
        return result_;
      case THROW_EXCEPTION:
        throw new Exception("FORM_ERR", "bad record");
      case THROW_STD:
        throw std::out_of_range("index 7 out of range");
      case IGNORE_STOP: {
        MutexGuard guard(held);  // held across the cancellation
        for (;;) Sleep(10);
      }
      case UNTIL_STOPPED:
        while (!IsStopping()) Sleep(5);
        return result_;
      case FIRST_RETURNS_THEN_BLOCKS:
        if (runs.load() == 1) return result_;
        while (!release.load()) Sleep(5);
        return result_;
    }
    return -1;
  }
  void _ForceExitCallback() override { forced.store(true); }
  bool IsAutoDelete() override { return false; }

  std::atomic<int> runs{0};
  std::atomic<bool> forced{false};
  std::atomic<bool> release{false};
  Mutex held;

 private:
  Mode mode_;
  int result_;
};

class DeletionProbe : public AsyncExecutable {
 public:
  DeletionProbe(bool autoDelete, bool* deleted) : autoDelete_(autoDelete), deleted_(deleted) {}
  ~DeletionProbe() override { *deleted_ = true; }
  int Run() override { return 0; }
  bool IsAutoDelete() override { return autoDelete_; }

 private:
  bool autoDelete_;
  bool* deleted_;
};

}  // namespace

TEST(AsyncExecutorConcurrency, BodyResultBecomesExitCode) {
  ScriptedBody body(ScriptedBody::RETURN, 7);
  AsyncExecutor executor(&body, "worker");
  EXPECT_EQ(body.GetExecutor(), &executor);
  EXPECT_EQ(executor.Start(), 0);
  EXPECT_TRUE(executor.WaitExited());
  EXPECT_EQ(executor.GetState(), AsyncExecutor::STATE_EXITED);
  EXPECT_EQ(executor.GetExitCode(), 7);
}

TEST(AsyncExecutorConcurrency, ThrownFailuresArePrintedAndTheProcessLives) {
  struct Case {
    ScriptedBody::Mode mode;
    std::string expected;
  } cases[] = {
      {ScriptedBody::THROW_EXCEPTION, "Thread Received a exception,threadname:[线程池线程] Exception is:bad record\n"},
      {ScriptedBody::THROW_STD, "Thread Received a exception,threadname:[线程池线程] Exception is:index 7 out of range\n"},
  };
  for (const Case& c : cases) {
    ScriptedBody body(c.mode);
    AsyncExecutor executor(&body, "线程池线程");
    testing::internal::CaptureStdout();
    executor.Start();
    EXPECT_TRUE(executor.WaitExited());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    EXPECT_EQ(executor.GetState(), AsyncExecutor::STATE_EXITED);
  }
}

TEST(AsyncExecutorConcurrency, BodyIgnoringStopIsCancelledAndReleasesItsLock) {
  SKIP_WHEN_CANCELLATION_UNSUPPORTED();
  ScriptedBody body(ScriptedBody::IGNORE_STOP);
  AsyncExecutor executor(&body, "stubborn");
  executor.Start();
  while (body.runs.load() == 0) Sleep(1);
  auto start = std::chrono::steady_clock::now();
  executor.ExitAndMakeSure(300);
  EXPECT_GE(ElapsedMs(start), 290);
  EXPECT_EQ(executor.GetExitCode(), 5);
  EXPECT_EQ(executor.GetState(), AsyncExecutor::STATE_EXITED);
  EXPECT_TRUE(body.forced.load());
  EXPECT_TRUE(executor.WaitExited(0));
  // The cancelled thread unwound through its guard: the mutex is free again.
  bool locked = false;
  for (int i = 0; i < 500 && !locked; ++i) {
    locked = pthread_mutex_trylock(body.held.Native()) == 0;
    if (!locked) Sleep(10);
  }
  ASSERT_TRUE(locked);
  pthread_mutex_unlock(body.held.Native());
}

TEST(AsyncExecutorConcurrency, StopRequestEndsCooperativeBody) {
  ScriptedBody body(ScriptedBody::UNTIL_STOPPED, 3);
  AsyncExecutor executor(&body, "polite");
  executor.Start();
  EXPECT_FALSE(executor.WaitExited(100));
  executor.ExitAndMakeSure(5000);
  EXPECT_EQ(executor.GetExitCode(), 3);
  EXPECT_FALSE(body.forced.load());
}

TEST(AsyncExecutorConcurrency, WaitOnIdleOrEndedExecutorAnswersAtOnce) {
  ScriptedBody body(ScriptedBody::RETURN);
  AsyncExecutor executor(&body, "idle");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(executor.WaitExited(10000));
  EXPECT_TRUE(executor.WaitExited());
  executor.Start();
  EXPECT_TRUE(executor.WaitExited(10000));
  EXPECT_TRUE(executor.WaitExited(10000));
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(AsyncExecutorConcurrency, RestartAfterExitRunsAgainAndAnUnconsumedEndDoesNotAnswerTheNextWait) {
  ScriptedBody body(ScriptedBody::FIRST_RETURNS_THEN_BLOCKS);
  AsyncExecutor executor(&body, "again");
  executor.Start();
  while (executor.GetState() != AsyncExecutor::STATE_EXITED) Sleep(1);
  // Nobody consumed the end of the first run; the second run blocks and
  // must still be waited for.
  executor.Start();
  EXPECT_FALSE(executor.WaitExited(100));
  EXPECT_EQ(executor.GetState(), AsyncExecutor::STATE_RUNNING);
  body.release = true;
  EXPECT_TRUE(executor.WaitExited());
  EXPECT_EQ(body.runs.load(), 2);
}

TEST(AsyncExecutorConcurrency, SecondStartWhileRunningThrowsAfterFiveSeconds) {
  SKIP_WHEN_CANCELLATION_UNSUPPORTED();
  ScriptedBody body(ScriptedBody::IGNORE_STOP);
  AsyncExecutor executor(&body, "busy");
  executor.Start();
  auto start = std::chrono::steady_clock::now();
  try {
    executor.Start();
    FAIL() << "second start accepted";
  } catch (Exception* e) {
    EXPECT_EQ(e->code, "ASYNC_MANAGE");
    EXPECT_EQ(e->message, "因为该线程管理已经有线程在运行，所以不能运行新的线程!");
    delete e;
  }
  EXPECT_GE(ElapsedMs(start), 4900);
  EXPECT_EQ(executor.GetState(), AsyncExecutor::STATE_RUNNING);
  executor.ExitAndMakeSure(100);
}

TEST(AsyncExecutorConcurrency, DestructorDeletesOnlyAutoDeleteBodies) {
  bool autoDeleted = false, kept = false;
  DeletionProbe* owned = new DeletionProbe(true, &autoDeleted);
  DeletionProbe notOwned(false, &kept);
  {
    AsyncExecutor a(owned, "a");
    AsyncExecutor b(&notOwned, "b");
    a.Start();
    b.Start();
  }
  EXPECT_TRUE(autoDeleted);
  EXPECT_FALSE(kept);
}

TEST(AsyncExecutorConcurrency, DestructorStopsRunningThread) {
  ScriptedBody body(ScriptedBody::UNTIL_STOPPED, 4);
  { AsyncExecutor executor(&body, "scoped"); executor.Start(); }
  EXPECT_TRUE(body.IsStopping());
}

// Thread creation failing must not leave the executor "running" for ever.
TEST(AsyncExecutor, FailedThreadCreationThrowsAndRestoresState) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScriptedBody body(ScriptedBody::RETURN);
    AsyncExecutor executor(&body, "nostack");
    // A stack size far beyond what can be mapped makes pthread_create fail.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, static_cast<size_t>(1) << 46);
    pthread_setattr_default_np(&attr);
    int code = 0;
    try {
      executor.Start();
      code = 10;
    } catch (Exception* e) {
      code = (e->code == "ASYNC_MANAGE" && executor.GetState() == AsyncExecutor::STATE_IDLE) ? 0 : 11;
      delete e;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The environment's thread seam: a refused thread is the executor's
// creation failure, named; other threads are created as before.
TEST(AsyncExecutor, AThreadTheEnvironmentRefusesFailsItsStartByName) {
  tarrow_test::TestEnv env("/nowhere/");
  env.RefuseThreads({"refused"});
  ScriptedBody refusedBody(ScriptedBody::RETURN);
  AsyncExecutor refused(&refusedBody, "refused");
  std::string message;
  try {
    refused.Start();
  } catch (Exception* e) {
    message = e->message;
    delete e;
  }
  EXPECT_EQ(0u, message.find("线程[refused]创建失败:")) << message;
  EXPECT_EQ(AsyncExecutor::STATE_IDLE, refused.GetState());
  EXPECT_EQ(1, env.RefusedThreads());

  ScriptedBody otherBody(ScriptedBody::RETURN, 3);
  AsyncExecutor other(&otherBody, "other");
  other.Start();
  EXPECT_TRUE(other.WaitExited(30000));
  EXPECT_EQ(3, other.GetExitCode());

  env.AllowThreads();
  refused.Start();
  EXPECT_TRUE(refused.WaitExited(30000));
}

TEST(SingleObject, TimedWaitThrowsOnTimeoutAndReturnsWhenPosted) {
  SingleObject object;
  auto start = std::chrono::steady_clock::now();
  try {
    object.Wait(150L);
    FAIL() << "no time-out";
  } catch (Exception* e) {
    EXPECT_EQ(e->code, "SINGLE_OBJ");
    EXPECT_EQ(e->message, "Wait Semaphore Timeout。");
    delete e;
  }
  EXPECT_GE(ElapsedMs(start), 145);
  object.Post();
  object.Wait(10000L);
}

namespace {
void NoteSignal(int) {}
}  // namespace

TEST(SleepConcurrency, SignalsDoNotShortenTheSleep) {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;  // no SA_RESTART: sleeps see EINTR
  struct sigaction old;
  sigaction(SIGUSR1, &action, &old);
  std::atomic<bool> done{false};
  pthread_t sleeper;
  std::atomic<long long> elapsed{0};
  std::thread thread([&] {
    auto start = std::chrono::steady_clock::now();
    Sleep(400);
    elapsed = ElapsedMs(start);
    done = true;
  });
  sleeper = thread.native_handle();
  while (!done.load()) {
    pthread_kill(sleeper, SIGUSR1);
    usleep(20000);
  }
  thread.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(elapsed.load(), 395);
}

TEST(Env, DeadlineCarriesMillisecondsAndHandlesLongWaits) {
  Env* env = Env::Get();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_EQ(env->WaitClock(), CLOCK_MONOTONIC);
  for (long long ms : {0LL, 999LL, 1001LL, 4294968LL, 5000000000LL}) {
    struct timespec deadline = env->DeadlineAfter(ms);
    EXPECT_LT(deadline.tv_nsec, 1000000000L);
    long long diffMs = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
    EXPECT_GE(diffMs, ms) << ms;
    EXPECT_LT(diffMs, ms + 1000) << ms;
  }
}
