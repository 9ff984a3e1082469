// How tarrowd's start ends as seen by whoever started it: the user it needs,
// how long "start" waits for the daemon's word, what it tells on standard
// error besides (a file replaced by its defaults, a flag it could not
// write), and the backup words, which never leave the node without its
// daemon while a configuration that loads is there. Real processes in a
// sandbox of their own, with the copies of both programs whose waits are
// short; a full configs/ is a small tmpfs in the sandbox's mount namespace.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ConfigManager.h"
#include "config/GlobalConfig.h"
#include "core/TarrowDemo.h"
#include "support/DaemonSandbox.h"
#include "support/SkipRule.h"
#include "support/TestEnv.h"

namespace {

using Oxbrindale::Velmora::Config::ConfigManager;
using Oxbrindale::Velmora::Core::TarrowDemo;
using tarrow_test::DaemonSandbox;
using tarrow_test::WaitUntil;

const char kStarted[] = "系统启动运行！ Build 223";
const char kGoodHb[] = "15538\n3\n2000\n4000\n0\n请设置参考IP \n80";
const char kBadHb[] = "15538\n3\nabc\n4000\n0\n请设置参考IP \n80";
const char kBadHbReason[] = "配置文件 configs/hb.cfg 无法加载：第3行的数值“abc”不是十进制整数！";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  while (at < text.size()) {
    std::string::size_type end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class DaemonStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.reset(new DaemonSandbox(TARROW_DAEMON_GUARD_FAST, TARROW_DAEMON_FAST));
    if (!box->Ready()) TARROW_SKIP_UNLESS_PRIVILEGED("no private namespaces here (root needed)");
  }

  // program (a path inside the sandbox) with words: {status, standard
  // error}. prefix goes before the program on the shell's command line (an
  // environment setting, setpriv and its options).
  DaemonSandbox::Result Errors(const std::string& program, const std::vector<std::string>& words,
                               const std::string& prefix = "", long ms = 60000) {
    const std::string errors = "/tmp/start.err";  // the sandbox's own /tmp
    std::vector<std::string> command = {"-c", "exec " + prefix + " \"$0\" \"$@\" 2>" + errors, program};
    command.insert(command.end(), words.begin(), words.end());
    DaemonSandbox::Result result = box->RunProgram("/bin/sh", command, ms);
    std::ifstream in(box->Inside(errors));
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
  }
  DaemonSandbox::Result Tarrowd(const std::vector<std::string>& words) { return Errors(box->Tarrowd(), words); }

  // A shell line run as root inside the sandbox's namespaces, from the
  // program directory.
  void Shell(const std::string& line) {
    DaemonSandbox::Result done = box->RunProgram("/bin/sh", {"-c", "cd \"$0\" && " + line, box->Dir()});
    ASSERT_EQ(0, done.status) << line << "\n" << done.output;
  }

  // A file of the program directory as the sandbox sees it (through its
  // mounts), "" when missing.
  std::string Read(const std::string& file) {
    std::ifstream in(box->Inside(box->Dir() + file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& file) {
    std::error_code ec;
    return std::filesystem::exists(box->Inside(box->Dir() + file), ec);
  }

  void Write(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(box->Dir() + file).parent_path());
    std::ofstream out(box->Dir() + file, std::ios::binary);
    out << text;
  }

  std::vector<std::string> Alarms(int kind) { return box->AlarmTexts(kind); }
  bool WaitAlarm(int kind, const std::string& part) {
    return WaitUntil([&] {
      for (const std::string& text : Alarms(kind)) {
        if (Contains(text, part)) return true;
      }
      return false;
    });
  }

  int Daemon(const std::string& file) {
    const std::vector<int> daemons = box->Daemons(file);
    return daemons.size() == 1 ? daemons[0] : 0;
  }
  // The running daemon's start delay, as its configs/ holds it.
  std::string StartDelay() {
    const std::vector<std::string> lines = Lines(Read("configs/global_config.cfg"));
    return lines.size() > 6 ? lines[6] : "";
  }

  // configs/ with global settings whose start delay is delay, and hb.cfg.
  void WriteConfigs(unsigned int delay, const std::string& hb) {
    std::filesystem::create_directories(box->Dir() + "configs");
    {
      tarrow_test::TestEnv here(box->Dir());
      ConfigManager store;
      store.GetGC()->SetStartDelay(delay);
      store.SaveCrtGC();
    }
    Write("configs/hb.cfg", hb);
  }
  // A backup of what configs/ holds now.
  void Backup(const std::string& name) {
    tarrow_test::TestEnv here(box->Dir());
    ConfigManager store;
    store.BackupConfig(name);
  }

  void ExpectNothingRuns() {
    EXPECT_TRUE(WaitUntil([&] { return box->Running("tarrowd").empty(); })) << "a daemon stayed";
    EXPECT_TRUE(box->Running("tarrowguard").empty());
  }

  std::unique_ptr<DaemonSandbox> box;
};

// Run by a user other than root, the words that start a daemon say that
// they need root and end with the start's failure status, leaving nothing
// running and nothing written.
TEST_F(DaemonStartTest, WordsThatStartADaemonNeedRoot) {
  for (int status : {0, 253, 254, 255}) ASSERT_NE(status, TarrowDemo::kStartFailedStatus);
  struct Case {
    bool guard;  // tarrowguard, else tarrowd
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {false, {"start"}},
      {false, {}},
      {false, {"-clear_backup", "-nonstop"}},
      {false, {"-just_reboot", "-stop"}},
      {false, {"-resume_backup", "-nonstop", "b"}},
      {true, {"start"}},
      {true, {}},
  };
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  for (const Case& c : cases) {
    std::string line = c.guard ? "tarrowguard" : "tarrowd";
    for (const std::string& word : c.words) line += " " + word;
    SCOPED_TRACE(line);
    DaemonSandbox::Result run = Errors(c.guard ? box->Guard() : box->Tarrowd(), c.words, nobody, 30000);
    EXPECT_EQ(TarrowDemo::kStartFailedStatus, run.status);
    EXPECT_EQ(std::string(c.guard ? "tarrowguard must run as root" : TarrowDemo::kNeedRoot) + "\n", run.output);
    ExpectNothingRuns();
  }
  EXPECT_FALSE(std::filesystem::exists(box->Dir() + "configs"));
  EXPECT_FALSE(std::filesystem::exists(box->Dir() + "log"));
  EXPECT_FALSE(std::filesystem::exists(box->Dir() + "tarrowd.lock"));
}

// A daemon that never says how its start went (stopped during it) keeps
// "start" waiting only so long: it then says so and ends with the failure
// status. The daemon hangs at a known step, reading hb.cfg from a pipe that
// nobody writes, and is stopped there.
TEST_F(DaemonStartTest, StartWaitsForTheDaemonsWordAtMostItsLimit) {
  std::filesystem::create_directories(box->Dir() + "configs");
  ASSERT_EQ(0, mkfifo((box->Dir() + "configs/hb.cfg").c_str(), 0600));
  const pid_t start = box->LaunchProgram(
      "/bin/sh", {"-c", "TARROW_TEST_START_WAIT_MS=3000 exec \"$0\" start 2>/tmp/start.err", box->Tarrowd()}, false);
  int daemon = 0;
  ASSERT_TRUE(WaitUntil([&] { return (daemon = Daemon("tarrowd")) != 0; })) << "no daemon";
  ASSERT_EQ(0, kill(daemon, SIGSTOP));

  DaemonSandbox::Result started = box->Finish(start, 60000);
  EXPECT_EQ(TarrowDemo::kStartFailedStatus, started.status);
  std::ifstream in(box->Inside("/tmp/start.err"));
  const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("the daemon (pid " + std::to_string(daemon) + ") has not reported its start within 3 s; it was left as it is\n",
            errors);
  kill(daemon, SIGKILL);
}

// A global settings file replaced by the defaults is told to whoever started
// the node, on standard error, also when another file refuses the start
// afterwards: the move to .bad happens once, so the start that made it is
// the one to tell it.
TEST_F(DaemonStartTest, ReplacedGlobalSettingsAreToldByTheStartThatReplacedThem) {
  const std::string unusable = "18562\n80\na hand edit gone wrong";
  const std::string notice =
      "配置文件 configs/global_config.cfg 无法使用，已另存为 configs/global_config.cfg.bad "
      "并改用默认全局配置：控制台密码现为内置的默认密码，控制台端口现为 18562，请立即修改！";
  struct Case {
    const char* what;
    const char* hb;
    int status;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"the start goes on", kGoodHb, 0, {notice}},
      {"hb.cfg refuses the start", kBadHb, TarrowDemo::kStartFailedStatus, {notice, kBadHbReason}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.reset(new DaemonSandbox(TARROW_DAEMON_GUARD_FAST, TARROW_DAEMON_FAST));
    ASSERT_TRUE(box->Ready());
    Write("configs/global_config.cfg", unusable);
    Write("configs/hb.cfg", c.hb);

    DaemonSandbox::Result started = Tarrowd({"start"});
    EXPECT_EQ(c.status, started.status);
    EXPECT_EQ(c.errors, Lines(started.output));
    EXPECT_EQ(unusable, box->ReadFile("configs/global_config.cfg.bad"));
    EXPECT_TRUE(Contains(box->ReadFile("log/trace.log"), "]" + notice + "\r\n"));
    EXPECT_TRUE(WaitAlarm(12, notice)) << "no alarm";
    if (c.status == 0) {
      EXPECT_EQ(0, Tarrowd({"stop"}).status);
    } else {
      // The operator mends hb.cfg: the next start has nothing more to say.
      Write("configs/hb.cfg", kGoodHb);
      DaemonSandbox::Result again = Tarrowd({"start"});
      EXPECT_EQ(0, again.status);
      EXPECT_EQ("", again.output);
      EXPECT_EQ(0, Tarrowd({"stop"}).status);
    }
    ExpectNothingRuns();
  }
}

// The started flag is read by nothing: a configs/ that cannot take it (read
// only, full) does not keep a node whose files load from running. The
// start says so and goes on.
TEST_F(DaemonStartTest, StartFlagThatCannotBeWrittenIsToldAndTheStartGoesOn) {
  WriteConfigs(10000, kGoodHb);
  Shell("mount --bind configs configs && mount -o remount,ro,bind configs");
  DaemonSandbox::Result started = Tarrowd({"start"});
  const std::string notice = "启动标志未能保存：无法保存配置文件'" + box->Dir() + "configs/ss_flag.cfg'！ 系统照常启动。";
  EXPECT_EQ(0, started.status);
  EXPECT_EQ(notice + "\n", started.output);
  EXPECT_TRUE(WaitAlarm(11, kStarted));
  EXPECT_TRUE(WaitAlarm(12, notice));
  EXPECT_NE(0, Daemon("tarrowd"));
  EXPECT_EQ(0, Tarrowd({"stop"}).status);
  ExpectNothingRuns();
}

// A restore that cannot be made (configs/ is full) leaves the previous files
// in place, and the daemon runs on them again, with an alarm that says why;
// the word ends with the failure status. Once there is room the same restore
// is made.
TEST_F(DaemonStartTest, RestoreOnAFullDiskKeepsThePreviousFilesAndTheDaemon) {
  WriteConfigs(7000, kGoodHb);
  Backup("b");
  WriteConfigs(8000, kGoodHb);
  // configs/ on a small disk of its own, filled up.
  Shell("cp -a configs /tmp/configs && mount -t tmpfs -o size=128k tmpfs configs && cp -a /tmp/configs/. configs/ && "
        "{ dd if=/dev/zero of=configs/filler bs=4k 2>/dev/null; true; }");
  ASSERT_EQ("8000", StartDelay());

  DaemonSandbox::Result started = Tarrowd({"start"});
  ASSERT_EQ(0, started.status) << started.output;
  const int first = Daemon("tarrowd");
  ASSERT_NE(0, first);

  DaemonSandbox::Result restored = Tarrowd({"-resume_backup", "-nonstop", "b"});
  EXPECT_EQ(TarrowDemo::kStartFailedStatus, restored.status);
  const std::string failure = "无法恢复备份配置 b：无法将备份解包到 " + box->Dir() + "configs（磁盘空间不足或备份文件损坏）！ 系统以原有配置启动。";
  EXPECT_TRUE(Contains(restored.output, failure + "\n")) << restored.output;
  int again = 0;
  EXPECT_TRUE(WaitUntil([&] {
    again = Daemon("tarrowd");
    return again != 0 && again != first && Daemon("tarrowguard") != 0;
  })) << "the node was left without its daemon";
  EXPECT_EQ("8000", StartDelay());
  EXPECT_TRUE(WaitAlarm(12, failure));
  EXPECT_FALSE(Exists("configs/.previous"));

  Shell("rm configs/filler");
  DaemonSandbox::Result made = Tarrowd({"-resume_backup", "-nonstop", "b"});
  EXPECT_EQ(0, made.status) << made.output;
  EXPECT_EQ("", made.output);
  EXPECT_TRUE(WaitUntil([&] {
    const int now = Daemon("tarrowd");
    return now != 0 && now != again;
  }));
  EXPECT_EQ("7000", StartDelay());
  EXPECT_FALSE(Exists("configs/.previous"));
  EXPECT_EQ(0, Tarrowd({"stop"}).status);
  ExpectNothingRuns();
}

// A backup whose files refuse the start is taken out again: the previous
// files are put back and the daemon started on them.
TEST_F(DaemonStartTest, RestoredFilesThatDoNotStartAreReplacedByThePreviousOnes) {
  WriteConfigs(7000, kBadHb);
  Backup("broken");
  WriteConfigs(8000, kGoodHb);
  ASSERT_EQ(0, Tarrowd({"start"}).status);
  const int first = Daemon("tarrowd");
  ASSERT_NE(0, first);

  DaemonSandbox::Result restored = Tarrowd({"-resume_backup", "-nonstop", "broken"});
  EXPECT_EQ(TarrowDemo::kStartFailedStatus, restored.status);
  const std::string putBack = "备份配置 broken 无法启动，已放回原有配置并以其启动。";
  EXPECT_EQ((std::vector<std::string>{kBadHbReason, putBack}), Lines(restored.output));
  EXPECT_TRUE(WaitUntil([&] {
    const int now = Daemon("tarrowd");
    return now != 0 && now != first && Daemon("tarrowguard") != 0;
  })) << "the node was left without its daemon";
  EXPECT_EQ("8000", StartDelay());
  EXPECT_EQ(kGoodHb, Read("configs/hb.cfg"));
  EXPECT_FALSE(Exists("configs/.previous"));
  EXPECT_TRUE(WaitAlarm(12, putBack));
  EXPECT_EQ(0, Tarrowd({"stop"}).status);
  ExpectNothingRuns();
}

// A backup word whose start fails ends with the failure status and says why.
TEST_F(DaemonStartTest, BackupWordsWhoseStartFailsEndWithTheFailureStatus) {
  WriteConfigs(7000, kGoodHb);
  Backup("b");
  Shell("mount --bind . . && mount -o remount,ro,bind .");
  const std::string reason = "cannot lock " + box->Dir() + "tarrowd.lock: Read-only file system";
  const std::vector<std::vector<std::string>> words = {
      {"-clear_backup", "-nonstop"}, {"-just_reboot", "-nonstop"}, {"-resume_backup", "-stop", "b"}};
  for (const std::vector<std::string>& word : words) {
    SCOPED_TRACE(word[0]);
    DaemonSandbox::Result run = Tarrowd(word);
    EXPECT_EQ(TarrowDemo::kStartFailedStatus, run.status);
    EXPECT_TRUE(Contains(run.output, reason + "\n")) << run.output;
    ExpectNothingRuns();
  }
}

}  // namespace
