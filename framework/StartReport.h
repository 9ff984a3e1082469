#ifndef TARROW_FRAMEWORK_STARTREPORT_H
#define TARROW_FRAMEWORK_STARTREPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "framework/NonCopyable.h"

namespace Oxbrindale {
namespace Velmora {
namespace Framework {

// How a daemon tells the command that forked it how its start went, so that
// a start that fails at once is reported as a failure and not as success.
// A pipe made before the fork: the command keeps the reading end and waits
// until the daemon says it is up, says why its start failed, or ends; the
// daemon keeps the writing end (close-on-exec: the programs it starts never
// hold it) until it has said one or the other.
class StartReport : NonCopyable {
 public:
  StartReport() = default;
  // Closes whatever end is still open.
  ~StartReport();

  // Makes the pipe before the fork; false (errno set) when that fails.
  bool Open();

  // In the command after the fork (daemon: the forked child's pid): closes
  // the writing end and waits at most waitMs (wait clock) for the daemon's
  // word. true when it is up; false when it failed, with its reason in
  // *reason (once the daemon has ended, within the same limit), when it
  // ended without a word, with how it ended, or when no word came in time,
  // saying so (the daemon is left as it is). The notices the daemon sent
  // before its word are in *notices, in order, whatever the outcome.
  bool WaitForDaemon(pid_t daemon, long waitMs, std::string* reason, std::vector<std::string>* notices);

  // In the daemon after the fork: closes the reading end.
  void BecomeDaemon();
  // The daemon's writing end (to keep open while it detaches), -1 once it
  // has spoken.
  int DaemonFd() const { return _write; }
  // Something the command prints on standard error whatever the outcome of
  // the start (a file replaced by its defaults); any number, before the word.
  void Notice(const std::string& text);
  // The daemon's word, once: up, or failed with its reason. Closes the end.
  void Up();
  void Failed(const std::string& reason);

 private:
  void _Write(const std::string& bytes);
  void _Say(const std::string& word);

  int _read = -1;
  int _write = -1;
};

}  // namespace Framework
}  // namespace Velmora
}  // namespace Oxbrindale

#endif
