#ifndef TARROW_CORE_TARROWDEMO_H
#define TARROW_CORE_TARROWDEMO_H

#include <signal.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/HaTimings.h"
#include "framework/NonCopyable.h"
#include "framework/ServiceProtector.h"

class ConsolePrinter;

namespace Oxbrindale {
namespace Velmora {
namespace Framework {
class InstanceLock;
class StartReport;
}
namespace Core {

class DrbdBSWatcher;
class HAMachine;

// The program tarrowd. The first word of the command line chooses, compared
// exactly:
//
//   (none)                           run in the foreground until signal 15 or 56
//   start                            become the daemon; -2 when one runs already
//   stop [nostoptree]                stop the running daemon with signal 56, or
//                                    15 with exactly "stop nostoptree"; -3 when
//                                    none runs
//   gentle_stop                      nothing
//   -clear_backup <mode>             restart around a change of configs/ (the
//   -resume_backup <mode> <name>     console's backup commands run these):
//   -just_reboot <mode>              stop ("-stop": signal 56, else 15), clear
//                                    or restore configs/, start again
//   test                             the split-brain pipe reader alone
//   anything else                    nothing, 0
//
// The words that start a daemon (start, none, the backup words) need root:
// run by another user they say so on standard error and end with
// kStartFailedStatus before anything else.
//
// A running daemon keeps signals 15 and 56 blocked in every thread and takes
// them on its main thread with sigwaitinfo. Signal 56 hands the trees to the
// peer, 15 leaves them running; either way the process then ends with 0.
// While it runs, the daemon guards tarrowguard (and tarrowguard guards it).
class TarrowDemo : Framework::NonCopyable {
 public:
  // Every wait of the program, in milliseconds; the defaults are the
  // program's own.
  struct Timing {
    HaTimings machine;                          // the HA machine and its links
    Framework::ServiceProtector::Timing guard;  // the guard of tarrowguard
    long startWaitMs = 120000;                  // "start" waits this long for the daemon's word
    long guardStartWaitMs = 10000;              // "tarrowguard start" gets this long
    long guardStopWaitMs = 25000;               // "tarrowguard stop" gets this long
    long guardExitWaitMs = 2000;                // the guard thread, at the shutdown
    long guardRetryMs = 300000;                 // after the guard gave up, a new one then
    long guardCheckMs = 5000;                   // the main thread looks at the guard this often (as
                                                // often as the guard looks at tarrowguard)
    int stopLooks = 60;                         // "stop": looks for the stopped daemon,
    long stopLookMs = 1000;                     // this far apart, then SIGKILL
    long killWaitMs = 5000;                     // "stop": how long to see the killed ones go
    long backupPauseMs = 3000;                  // -clear_backup, -resume_backup: before the stop
    long rebootPauseMs = 1000;                  // -just_reboot: before and after the stop
    long shutdownPauseMs = 500;                 // the last pause before the process ends
    long testSleepMs = 50000000;                // "test"
  };

  static const char kGuardFile[];  // "tarrowguard", in the program directory
  static const char kLockFile[];   // "tarrowd.lock", in the program directory
  static const char kBuild[];      // "223"
  static constexpr int kStopTreeSignal = 56;       // stop, the trees go to the peer
  static constexpr int kKeepTreeSignal = SIGTERM;  // stop, the trees keep running
  // The exit status of a start that failed: a word that starts a daemon
  // run by a user other than root; "start" when the daemon ended during its
  // start, could not take its lock or said nothing within startWaitMs; a
  // foreground run whose start failed; a backup word whose change or start
  // failed. The reason goes to standard error.
  static constexpr int kStartFailedStatus = 1;
  static const char kNeedRoot[];  // "tarrowd must run as root"

  TarrowDemo();
  explicit TarrowDemo(const Timing& timing);

  // What opens the console listener once the machine's start is queued (the
  // console service lives beside this library; the program binds it).
  void SetConsoleListener(std::function<void()> open) { _openConsole = std::move(open); }

  // The whole program; the result is the exit status. Ignores SIGPIPE first.
  int Main(int argc, char** argv);

  // No word: prints the install hint, starts the machine here (no fork, no
  // guard) with every event printed, and shuts down at signal 15 or 56.
  // A start that fails ends the run with kStartFailedStatus.
  int ForegroundRun();
  // "start": -2 when another process of this executable runs (or holds the
  // lock), -1 when fork fails, kStartFailedStatus when the lock cannot be
  // taken. The launching process waits (at most startWaitMs) until the
  // daemon has loaded its configuration and started its machine and
  // watcher; it writes the daemon's notices (a file replaced by its
  // defaults, a flag it could not write) to standard error, and returns 0
  // when the daemon is up, or writes the reason and returns
  // kStartFailedStatus when the daemon's start failed (the daemon records
  // the reason in the trace log and as an alarm, and ends) or it said
  // nothing in time (it is left as it is). The daemon ends with 0 after its
  // signal.
  int StartTarrowDeamon(int argc, char** argv);
  // The foreground start: every configuration file, the started flag, the
  // machine, the started alarm. An Exception* on the way is recorded (trace
  // log, alarm), written to standard error and dropped; false then.
  bool StartTarrowTest();
  // "stop": signal 15 for exactly "stop nostoptree", else 56; with no
  // daemon running, -3 and a line to standard error.
  int StopTarrowDeamon(int argc, char** argv);
  // Sends signal to every other process of this executable and waits for
  // them to go; those still there after the looks get SIGKILL. 0, or -3
  // when none ran.
  int DoStopTarrowDeamon(int signal);
  // The shutdown of a running daemon; ends the process with status 0.
  [[noreturn]] void StopTarrowService(bool stopTree);
  // The backup words. A missing word or a backup name that the store
  // refuses gives -1 before anything is stopped. Otherwise 0 when the
  // change was made and the daemon started again, else kStartFailedStatus
  // with the reason on standard error. A restore keeps the node's daemon:
  // when the backup cannot be put in place, or its files do not start, the
  // previous files are kept (or put back) and the daemon started on them,
  // with an alarm that says why.
  int ClearBackup(int argc, char** argv);
  int ResumeBack(int argc, char** argv);
  int JustReboot(int argc, char** argv);
  // "test": the split-brain pipe reader, then a long sleep.
  int Test(int argc, char** argv);
  // Does nothing.
  void GentleStopTarrowService() {}

 private:
  // After the wait: notes which shutdown the signal asks for and says so.
  void term_handler(int signal);
  // The started flag, every configuration file and the machine's start,
  // with their trace-log lines; what the loads replaced by defaults, and a
  // started flag that could not be written, are told (_Tell) once the files
  // are loaded, also when one of them stops the start.
  void _StartSteps();
  // A notice of the start: in the trace log, as an alarm, and on the
  // standard error of the command that started the daemon (of the
  // foreground run).
  void _Tell(const std::string& notice);
  // The notices of the configuration store, told.
  void _TellStoreNotices();
  // true when the process runs as root; otherwise kNeedRoot on standard
  // error and false.
  static bool _IsRoot();
  // A restore of backup name around a stopped daemon (see ResumeBack).
  int _RestoreAndStart(int argc, char** argv, const std::string& name);
  // A failed start in the trace log and as an alarm.
  void _RecordStartFailure(const std::string& reason);
  // The daemon's machine, built with this program's waits and hooks.
  HAMachine* _Machine();
  // Starts tarrowguard and the guard thread that keeps it running.
  void _GuardWatcher();
  // On the guard thread when it gave up: alarm, trace log, a new guard later.
  void _OnGuardGaveUp();
  // On the main thread: a new guard once the retry time has passed.
  void _RetryGuardWhenDue();
  // Waits on the main thread for signal 15 or 56: its number, -1 when the
  // wait failed.
  int _WaitTermSignal();
  int _RefuseBackupWord(const std::string& usage, const std::string& reason);
  static int _ModeSignal(const std::string& mode);
  static void _BlockTermSignals(sigset_t* previous);
  static void _Print(const std::string& line);
  // line and a line end on standard error.
  static void _PrintError(const std::string& line);
  // Disposes of the alarm manager (its log gets what is queued), flushes and
  // leaves the process without running static destructors under the threads.
  [[noreturn]] static void _End(int status);

  Timing _timing;
  std::function<void()> _openConsole;
  HAMachine* _machine = nullptr;
  bool IsStopTree = false;
  bool _machineBegun = false;  // InitMachine was called (the alarms run)
  // The guard of tarrowguard, created by "start"; replaced by a retry, never
  // deleted while it may be in use.
  Framework::ServiceProtector* pProtectorOfWatcherService = nullptr;
  // The split-brain watcher of the "test" word.
  DrbdBSWatcher* pWatcher = nullptr;
  ConsolePrinter* _printer = nullptr;
  Framework::InstanceLock* _lock = nullptr;
  // The daemon's report to its "start" command, during the start only.
  Framework::StartReport* _report = nullptr;
  // Told by the next daemon this process starts (what a backup word could
  // not do).
  std::vector<std::string> _carried;
  // Wait-clock time (ms) at which the guard gave up; 0 while it guards.
  std::atomic<long long> _guardGaveUpAt{0};
};

}  // namespace Core
}  // namespace Velmora
}  // namespace Oxbrindale

#endif
