// Limits of the console server: connection caps, login time-out, requests
// before login, slowed and budgeted password guesses, default passwords.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin/AdminTestSupport.h"
#include "config/GlobalConfig.h"

namespace tarrow_test {
namespace {

using Oxbrindale::Velmora::Config::GlobalConfig;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

using ConsoleSecurity = AdminServerTest;

std::vector<std::unique_ptr<TestConsole>> ReadyConsoles(AdminServerTest* test, const std::string& source, int count,
                                                        unsigned short port) {
  std::vector<std::unique_ptr<TestConsole>> consoles;
  for (int i = 0; i < count; ++i) {
    consoles.emplace_back(new TestConsole(port, source));
    EXPECT_TRUE(consoles.back()->WaitReady()) << source << " #" << i;
  }
  (void)test;
  return consoles;
}

TEST_F(ConsoleSecurity, SeventeenthConnectionOfAnAddressIsClosed) {
  std::vector<std::unique_ptr<TestConsole>> first = ReadyConsoles(this, "127.0.0.3", 16, port);
  TestConsole extra(port, "127.0.0.3");
  EXPECT_TRUE(extra.WaitClosed());
  EXPECT_FALSE(extra.WaitReady(0));
  // Other addresses and the sessions already there are not affected.
  EXPECT_TRUE(LoggedIn(0, "127.0.0.4") != nullptr);
  EXPECT_EQ("OK\n", first.front()->Verify().substr(0, 3));
  // A place freed is a place again.
  first.pop_back();
  EXPECT_TRUE(Eventually([&] {
    TestConsole again(port, "127.0.0.3");
    return again.WaitReady(2000);
  }));
}

TEST_F(ConsoleSecurity, SixtyFifthConnectionIsClosedWhenAllHaveLoggedIn) {
  std::vector<std::unique_ptr<TestConsole>> consoles;
  for (int i = 0; i < 64; ++i) consoles.push_back(LoggedIn(i % 3, "127.0.0." + std::to_string(10 + i / 16)));
  ASSERT_TRUE(Eventually([this] { return manager->GetSessionCount() == 64; }));
  TestConsole extra(port, "127.0.0.20");
  EXPECT_TRUE(extra.WaitClosed());
  EXPECT_FALSE(extra.WaitReady(0));
  EXPECT_EQ(64, manager->GetSessionCount());
  for (auto& console : consoles) EXPECT_EQ("OK\n", console->Request("GET_RUNNING_STATUS", "").substr(0, 3));
}

// A full server makes room for a newcomer by closing the oldest console not
// logged in of the address that holds the most of them, never one that has
// logged in; the limit per address still holds.
TEST_F(ConsoleSecurity, FullServerClosesTheOldestWaitingConsoleOfTheBusiestAddress) {
  std::vector<std::unique_ptr<TestConsole>> members;
  for (int i = 0; i < 2; ++i) members.push_back(LoggedIn(2, "127.0.0.10"));
  std::vector<std::unique_ptr<TestConsole>> silent = ReadyConsoles(this, "127.0.0.10", 14, port);
  for (int group = 1; group < 4; ++group) {
    for (auto& console : ReadyConsoles(this, "127.0.0." + std::to_string(10 + group), 16, port)) {
      silent.push_back(std::move(console));
    }
  }
  ASSERT_TRUE(Eventually([this] { return manager->GetSessionCount() == 64; }));

  // The seventeenth of an address is refused and takes no one's place.
  TestConsole seventeenth(port, "127.0.0.11");
  EXPECT_TRUE(seventeenth.WaitClosed());
  EXPECT_FALSE(seventeenth.WaitReady(0));

  // .10 holds 14 waiting consoles (silent[0] first), .11 to .13 hold 16
  // each (silent[14], silent[30] and silent[46] first): newcomers close the
  // oldest of whichever holds the most, the first to come among equals.
  const size_t closedInTurn[] = {14, 30, 46, 15, 31, 47, 0};
  for (size_t n = 0; n < sizeof(closedInTurn) / sizeof(closedInTurn[0]); ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<TestConsole> newcomer = Connect("127.0.0." + std::to_string(20 + n));
    ASSERT_TRUE(newcomer->LogIn(0, Digest(0)));
    EXPECT_TRUE(silent[closedInTurn[n]]->WaitClosed());
    members.push_back(std::move(newcomer));
  }
  for (size_t i : {1, 13, 16, 32, 48}) {
    EXPECT_FALSE(silent[i]->IsClosed()) << i;
    EXPECT_EQ("OK\n", silent[i]->Verify().substr(0, 3)) << i;
  }
  for (auto& member : members) EXPECT_EQ("OK\n", member->Request("GET_RUNNING_STATUS", "").substr(0, 3));
  EXPECT_TRUE(Eventually([this] { return manager->GetSessionCount() == 64; }));
}

// A waiting console that is the only one of its address keeps its place;
// with none other to close, a newcomer is refused.
TEST_F(ConsoleSecurity, TheOnlyConsoleOfAnAddressIsNeverClosedForANewcomer) {
  context.settings.maxSessions = 5;
  std::vector<std::unique_ptr<TestConsole>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Connect("127.0.0." + std::to_string(10 + i)));
  for (auto& console : waiting) ASSERT_TRUE(console->WaitReady());
  // The oldest waiting console is the only one of .10; the second session of
  // .13, beside a logged-in one, is the one to go.
  std::unique_ptr<TestConsole> member = LoggedIn(2, "127.0.0.13");
  std::unique_ptr<TestConsole> second = Connect("127.0.0.13");
  ASSERT_TRUE(second->WaitReady());
  ASSERT_TRUE(Eventually([this] { return manager->GetSessionCount() == 5; }));

  std::unique_ptr<TestConsole> newcomer = Connect("127.0.0.20");
  EXPECT_TRUE(newcomer->WaitReady());
  EXPECT_TRUE(second->WaitClosed());
  ASSERT_TRUE(Eventually([this] { return manager->GetSessionCount() == 5; }));

  TestConsole refused(port, "127.0.0.21");
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_FALSE(refused.WaitReady(0));
  for (auto& console : waiting) EXPECT_EQ("OK\n", console->Verify().substr(0, 3));
  EXPECT_EQ("OK\n", newcomer->Verify().substr(0, 3));
  EXPECT_EQ("OK\n", member->Request("GET_RUNNING_STATUS", "").substr(0, 3));
}

// Sixty-four connections from four addresses (each at its limit), closed
// by newcomers and reopened at once, close only one another: an operator
// from another address who takes his time between version check and login
// logs in.
TEST_F(ConsoleSecurity, FloodFromFewAddressesClosesOnlyItsOwnConsoles) {
  std::atomic<bool> stop{false};
  std::atomic<int> reopened{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 64; ++i) {
    flood.emplace_back([&, i] {
      const std::string source = "127.0.0." + std::to_string(10 + i / 16);
      while (!stop.load()) {
        TestConsole console(port, source);
        console.WaitClosed(300);
        ++reopened;
      }
    });
  }
  ASSERT_TRUE(Eventually([this] { return manager->GetSessionCount() >= 64; }));

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    std::unique_ptr<TestConsole> console;
    ASSERT_TRUE(Eventually([&] {
      console = Connect("127.0.0.20");
      return console->WaitReady(2000);
    }));
    ASSERT_EQ("OK\n", console->Verify().substr(0, 3));
    const int before = reopened.load();
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_GE(reopened.load() - before, 64) << "the flood did not go on";
    EXPECT_EQ("OK\n1\n", console->Login("1", Digest(1)));
    EXPECT_EQ("OK\n", console->Request("GET_RUNNING_STATUS", "").substr(0, 3));
  }
  stop = true;
  for (std::thread& t : flood) t.join();
}

TEST_F(ConsoleSecurity, SessionNotLoggedInInTimeIsClosed) {
  std::unique_ptr<TestConsole> member = LoggedIn(2);
  context.settings.loginTimeoutMs = 300;
  std::unique_ptr<TestConsole> idle = Connect();
  ASSERT_TRUE(idle->WaitReady());
  ASSERT_EQ("OK\n", idle->Verify().substr(0, 3));
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_FALSE(member->IsClosed());
  EXPECT_EQ("OK\n", member->Request("CHAT", "still here"));
}

TEST_F(ConsoleSecurity, SixtyFifthRequestBeforeLoginCloses) {
  std::unique_ptr<TestConsole> console = Connect();
  ASSERT_TRUE(console->WaitReady());
  for (int i = 0; i < 64; ++i) ASSERT_EQ("ERROR\n3.5", console->Request("DoVerifyVersion", "9")) << i;
  const std::string id = console->Send("DoVerifyVersion", "3.5");
  EXPECT_TRUE(console->WaitClosed());
  EXPECT_FALSE(console->WaitReply(id, nullptr, 0));
  // Logged-in sessions have no such limit.
  std::unique_ptr<TestConsole> member = LoggedIn(2);
  for (int i = 0; i < 70; ++i) ASSERT_EQ("OK\n", member->Request("GET_RUNNING_STATUS", "").substr(0, 3)) << i;
}

TEST_F(ConsoleSecurity, WrongPasswordsAreSlowedAndTheFifthCloses) {
  context.settings.loginDelayStepMs = 100;
  context.settings.loginDelayMaxMs = 5000;
  std::unique_ptr<TestConsole> console = Connect();
  ASSERT_TRUE(console->WaitReady());
  ASSERT_EQ("OK\n", console->Verify().substr(0, 3));
  for (int failure = 1; failure <= 4; ++failure) {
    const auto sent = steady_clock::now();
    ASSERT_EQ("ERROR\n登录密码错误！", console->Login("0", Digest(1))) << failure;
    EXPECT_GE(steady_clock::now() - sent, milliseconds(100 * failure - 5)) << failure;
  }
  EXPECT_EQ("ERROR\n登录密码错误！", console->Login("0", Digest(1)));
  EXPECT_TRUE(console->WaitClosed());
}

TEST_F(ConsoleSecurity, GuessingAddressIsLockedOutForAWindow) {
  context.settings.addressFailures = 6;
  // Four failures in one session, two in the next: the sixth locks .3 out.
  std::unique_ptr<TestConsole> first = Connect("127.0.0.3");
  ASSERT_TRUE(first->WaitReady());
  ASSERT_EQ("OK\n", first->Verify().substr(0, 3));
  for (int i = 0; i < 4; ++i) ASSERT_EQ("ERROR\n登录密码错误！", first->Login("2", "guess"));
  std::unique_ptr<TestConsole> second = Connect("127.0.0.3");
  ASSERT_TRUE(second->WaitReady());
  ASSERT_EQ("OK\n", second->Verify().substr(0, 3));
  ASSERT_TRUE(alarms.Raised().empty());
  for (int i = 0; i < 2; ++i) ASSERT_EQ("ERROR\n登录密码错误！", second->Login("2", "guess"));

  const std::vector<std::pair<int, std::string>> raised = alarms.Raised();
  ASSERT_EQ(1u, raised.size());
  EXPECT_EQ(11, raised[0].first);
  EXPECT_NE(std::string::npos, raised[0].second.find("127.0.0.3")) << raised[0].second;
  EXPECT_NE(std::string::npos, dir.Read("log/trace.log").find(raised[0].second));

  // The right password no longer helps from there...
  EXPECT_EQ("ERROR\n登录密码错误！", second->Login("0", Digest(0)));
  std::unique_ptr<TestConsole> third = Connect("127.0.0.3");
  ASSERT_TRUE(third->WaitReady());
  ASSERT_EQ("OK\n", third->Verify().substr(0, 3));
  EXPECT_EQ("ERROR\n登录密码错误！", third->Login("0", Digest(0)));
  // ...while another address logs in as usual.
  EXPECT_TRUE(LoggedIn(0, "127.0.0.2") != nullptr);
  EXPECT_EQ(1u, alarms.Raised().size());

  // Once the window is over the address may log in again.
  context.settings.addressWindowMs = 1;
  std::unique_ptr<TestConsole> later = Connect("127.0.0.3");
  EXPECT_TRUE(later->LogIn(0, Digest(0)));
}

class ConsoleDefaultPassword : public AdminServerTest {
 protected:
  ConsoleDefaultPassword() { startInSetUp = false; }
};

TEST_F(ConsoleDefaultPassword, StartWithABuiltInDigestRaisesAnAlarm) {
  store->GetGC()->SetDigest(1, GlobalConfig::DEFAULT_DIGEST);
  StartServer();
  const std::vector<std::pair<int, std::string>> raised = alarms.Raised();
  ASSERT_EQ(1u, raised.size());
  EXPECT_EQ(11, raised[0].first);
  EXPECT_EQ("管理终端密码仍为默认值，请尽快修改！", raised[0].second);
  EXPECT_NE(std::string::npos, dir.Read("log/trace.log").find("管理终端密码仍为默认值，请尽快修改！"));

  // Changed passwords: no alarm.
  StopServer();
  store->GetGC()->SetDigest(1, Digest(1));
  StartServer();
  EXPECT_EQ(1u, alarms.Raised().size());
}

}  // namespace
}  // namespace tarrow_test
