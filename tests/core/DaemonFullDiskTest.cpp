// tarrowd on a bad day: its configs/ folder on a small disk of its own that
// fills up while a tree runs. The program of the tree is killed while no
// file can be saved; the check brings it back, the alarms say what
// happened, and the program's new id reaches its file once the disk has
// room again. The same with the daemon out of descriptors.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ConfigManager.h"
#include "config/ProgramResConfig.h"
#include "core/CoreTestSupport.h"
#include "support/DaemonSandbox.h"
#include "support/SkipRule.h"
#include "support/TestEnv.h"

namespace {

using Oxbrindale::Velmora::Config::ConfigManager;
using Oxbrindale::Velmora::Config::ProgramResConfig;
using tarrow_test::DaemonSandbox;
using tarrow_test::WaitUntil;

const char kTreeStarted[] = "资源树：\"tree\"，启动完成。";
const char kFailed[] = "资源\"program\"在日常运行检测中发生了失败，正在尝试恢复..";
const char kRecovered[] = "资源\"program\"在日常运行检测中发生了失败，但已经成功从失败中恢复！";
const char kSaveFailed[] = "无法保存配置文件'";

class DaemonFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.reset(new DaemonSandbox(TARROW_DAEMON_GUARD_FAST, TARROW_DAEMON_FAST));
    if (!box->Ready()) TARROW_SKIP_UNLESS_PRIVILEGED("no private namespaces here (root needed)");
  }

  // The alarm texts of kind in the monthly logs, in order.
  std::vector<std::string> Alarms(int kind) { return box->AlarmTexts(kind); }
  bool HasAlarm(int kind, const std::string& part) {
    const std::vector<std::string> texts = Alarms(kind);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
  }
  int IndexOf(const std::vector<std::string>& texts, const std::string& part) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].find(part) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  // The one running copy of the tree's program, 0 when none or more.
  int Program() {
    const std::vector<int> pids = box->Running("app");
    return pids.size() == 1 ? pids[0] : 0;
  }

  // A file of the program directory as the daemon sees it (its configs/ is
  // the small disk).
  std::string Read(const std::string& file) {
    return box->RunProgram("/bin/cat", {box->Dir() + file}).output;
  }

  // One TCP link to the scripted peer, and one tree at home here with one
  // program resource: a copy of sleep in the program directory.
  void Configure(unsigned short port) {
    std::filesystem::copy_file("/bin/sleep", box->Dir() + "app", std::filesystem::copy_options::overwrite_existing);
    chmod((box->Dir() + "app").c_str(), 0755);
    tarrow_test::TestEnv here(box->Dir());
    ConfigManager store;
    core_test::SavePeerLink(store, port);
    {
      // Common lines (id, name, check interval, failures before restart,
      // tries, id, start and stop time-outs, own test, test program and
      // arguments, test time-out, failure reset, managed), then the
      // program lines (process line, program, arguments).
      std::vector<std::string> lines = {"1", "program", "100", "3", "1", "1", "20000", "20000", "0", "",
                                        "",  "20000",   "3600000", "1", "0|0", box->Dir() + "app", "1000"};
      unsigned int index = 0;
      auto resources = store.EditProgramConfig();
      resources->push_back(new ProgramResConfig(&lines, &index));
      resources.Save();
    }
    core_test::SaveHomeTree(store, "{7C1D2E33-4B55-4E66-8F77-1A2B3C4D5E6F}", 4);
  }

  bool FileHolds(int pid) {
    return pid != 0 && Read("configs/program_config.cfg").find("\n" + std::to_string(pid) + "|0") != std::string::npos;
  }

  // The daemon with its tree running and the program's id saved: the
  // node's pid; the program's in first.
  pid_t StartTreeNode(int* first) {
    const pid_t node = box->LaunchProgram(box->Tarrowd(), {}, true);
    EXPECT_TRUE(WaitUntil([&] { return HasAlarm(11, kTreeStarted); }, 60000)) << "the tree never ran";
    EXPECT_TRUE(WaitUntil([&] {
      *first = Program();
      return *first != 0 && FileHolds(*first);
    })) << "the program's id was not saved";
    return node;
  }

  // The peer up and the node configured beside it.
  void ConfigureBesidePeer() {
    box->LaunchProgram(TARROW_DAEMON_PEER, {box->Dir()}, false);
    ASSERT_TRUE(WaitUntil([&] { return !box->ReadFile("peer.port").empty(); })) << "the peer did not come up";
    Configure(static_cast<unsigned short>(std::atoi(box->ReadFile("peer.port").c_str())));
  }

  std::unique_ptr<DaemonSandbox> box;
};

TEST_F(DaemonFullDiskTest, AProgramKilledWhileConfigsIsFullRunsAgainAndItsIdIsSavedOnceThereIsRoom) {
  ConfigureBesidePeer();
  // configs/ on a small disk of its own, inside the sandbox only.
  const std::string configs = box->Dir() + "configs";
  DaemonSandbox::Result mounted =
      box->RunProgram("/bin/sh", {"-c",
                                  "set -e; cp -a \"$0\" /tmp/configs-copy; mount -t tmpfs -o size=256k tmpfs \"$0\"; "
                                  "cp -a /tmp/configs-copy/. \"$0\"/",
                                  configs});
  ASSERT_EQ(0, mounted.status) << mounted.output;
  int first = 0;
  const pid_t node = StartTreeNode(&first);
  ASSERT_NE(0, first);

  // The disk fills up; then the program dies.
  DaemonSandbox::Result filled = box->RunProgram(
      "/bin/sh", {"-c", "dd if=/dev/zero of=\"$0\"/filler bs=4k 2>/dev/null; [ -s \"$0\"/filler ]", configs});
  ASSERT_EQ(0, filled.status) << "the disk could not be filled";
  ASSERT_EQ(0, kill(first, SIGKILL));

  int second = 0;
  EXPECT_TRUE(WaitUntil([&] {
    second = Program();
    return second != 0 && second != first;
  }, 60000)) << "the program was not started again";
  EXPECT_TRUE(WaitUntil([&] { return HasAlarm(7, kRecovered); }, 60000));
  const std::vector<std::string> system = Alarms(12);
  const int said = IndexOf(system, kSaveFailed);
  ASSERT_NE(-1, said) << "no alarm of the failed save";
  EXPECT_NE(std::string::npos, system[said].find("configs/program_config.cfg"));
  const std::vector<std::string> resource = Alarms(7);
  EXPECT_LT(IndexOf(resource, kFailed), IndexOf(resource, kRecovered));
  EXPECT_FALSE(FileHolds(second));

  // Room again: the id in memory reaches the file.
  ASSERT_EQ(0, box->RunProgram("/bin/rm", {"-f", configs + "/filler"}).status);
  EXPECT_TRUE(WaitUntil([&] { return FileHolds(second); })) << Read("configs/program_config.cfg");
  EXPECT_EQ(second, Program()) << "a second copy runs";

  ASSERT_EQ(0, kill(node, SIGTERM));
  EXPECT_EQ(0, box->Finish(node).status);
}

// The lowest descriptor number the process does not use: a limit there
// leaves it no descriptor to open.
int LowestFreeDescriptor(int pid) {
  std::vector<int> used;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    used.push_back(std::atoi(entry.path().filename().c_str()));
  std::sort(used.begin(), used.end());
  int free = 0;
  for (int fd : used) {
    if (fd == free) ++free;
    if (fd > free) break;
  }
  return free;
}

// "soft:hard" of the process's descriptor limit, "" when unknown.
std::string OpenFilesLimits(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 14, "Max open files") != 0) continue;
    std::istringstream words(line.substr(14));
    std::string soft;
    std::string hard;
    if (words >> soft >> hard) return soft + ":" + hard;
  }
  return "";
}

// The same with the daemon out of descriptors instead of disk.
TEST_F(DaemonFullDiskTest, AProgramKilledWhileTheDaemonHasNoDescriptorLeftRunsAgainAndItsIdIsSavedLater) {
  ConfigureBesidePeer();
  int first = 0;
  const pid_t node = StartTreeNode(&first);
  ASSERT_NE(0, first);

  const std::string limits = OpenFilesLimits(node);
  ASSERT_FALSE(limits.empty());
  const std::string hard = limits.substr(limits.find(':') + 1);
  const std::string limited = std::to_string(LowestFreeDescriptor(node));
  const std::string pid = std::to_string(node);
  ASSERT_EQ(0, box->RunProgram("/usr/bin/prlimit", {"--pid", pid, "--nofile=" + limited + ":" + hard}).status);
  ASSERT_EQ(0, kill(first, SIGKILL));
  int second = 0;
  EXPECT_TRUE(WaitUntil([&] {
    second = Program();
    return second != 0 && second != first;
  }, 60000)) << "the program was not started again";

  ASSERT_EQ(0, box->RunProgram("/usr/bin/prlimit", {"--pid", pid, "--nofile=" + limits}).status);
  EXPECT_TRUE(WaitUntil([&] { return FileHolds(second); })) << Read("configs/program_config.cfg");
  EXPECT_EQ(second, Program()) << "a second copy runs";
  EXPECT_TRUE(WaitUntil([&] { return HasAlarm(7, kRecovered); }, 60000));

  ASSERT_EQ(0, kill(node, SIGTERM));
  EXPECT_EQ(0, box->Finish(node).status);
}

}  // namespace
