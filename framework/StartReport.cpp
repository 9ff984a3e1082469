#include "framework/StartReport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "framework/Env.h"

namespace Oxbrindale {
namespace Velmora {
namespace Framework {

namespace {

// The first byte of what the daemon writes: a notice (its text ends with a
// NUL byte), then its word, up or failed (the reason runs to the end).
const char kNotice = 'N';
const char kUp = 'U';
const char kFailed = 'F';

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

StartReport::~StartReport() {
  CloseFd(_read);
  CloseFd(_write);
}

bool StartReport::Open() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  _read = fds[0];
  _write = fds[1];
  return true;
}

bool StartReport::WaitForDaemon(pid_t daemon, long waitMs, std::string* reason, std::vector<std::string>* notices) {
  CloseFd(_write);
  const long long deadline = Env::Get()->WaitClockMs() + waitMs;
  std::string data;
  std::string::size_type at = 0;  // the first byte not taken yet
  bool late = false;
  for (;;) {
    while (at < data.size() && data[at] == kNotice) {
      const std::string::size_type end = data.find('\0', at);
      if (end == std::string::npos) break;  // the rest of it comes later
      notices->push_back(data.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    if (at < data.size() && data[at] == kUp) break;  // up: the daemon keeps running, nothing more comes
    const long long left = deadline - Env::Get()->WaitClockMs();
    if (left <= 0) {
      late = true;
      break;
    }
    struct pollfd p = {_read, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = read(_read, buffer, sizeof(buffer));
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the daemon closed its end (it said why, or it ended)
  }
  const std::string word = data.substr(at);
  CloseFd(_read);
  if (!word.empty() && word[0] == kUp) return true;
  if (!word.empty() && word[0] == kFailed && word.size() > 1) {
    *reason = word.substr(1);
    // The daemon ends after its word: gone before the command ends, so that
    // a start right after finds nothing running (within the same limit).
    while (waitpid(daemon, nullptr, WNOHANG) == 0 && Env::Get()->WaitClockMs() < deadline) {
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }
  if (late) {
    *reason = "the daemon (pid " + std::to_string(daemon) + ") has not reported its start within " +
              std::to_string(waitMs / 1000) + " s; it was left as it is";
    return false;
  }
  // Not a word: the daemon ended on its own before it could say anything.
  int status = 0;
  pid_t done;
  while ((done = waitpid(daemon, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done == daemon && WIFSIGNALED(status)) {
    *reason = "the daemon ended during its start, killed by signal " + std::to_string(WTERMSIG(status));
  } else if (done == daemon && WIFEXITED(status)) {
    *reason = "the daemon ended during its start with status " + std::to_string(WEXITSTATUS(status));
  } else {
    *reason = "the daemon ended during its start";
  }
  return false;
}

void StartReport::BecomeDaemon() { CloseFd(_read); }

void StartReport::_Write(const std::string& bytes) {
  if (_write < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(_write, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the command is gone: nobody to tell
    done += static_cast<size_t>(n);
  }
}

void StartReport::_Say(const std::string& word) {
  _Write(word);
  CloseFd(_write);
}

void StartReport::Notice(const std::string& text) {
  std::string bytes(1, kNotice);
  for (char c : text) bytes += c == '\0' ? ' ' : c;
  bytes += '\0';
  _Write(bytes);
}

void StartReport::Up() { _Say(std::string(1, kUp)); }

void StartReport::Failed(const std::string& reason) { _Say(std::string(1, kFailed) + reason); }

}  // namespace Framework
}  // namespace Velmora
}  // namespace Oxbrindale
