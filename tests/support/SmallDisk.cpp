#include "support/SmallDisk.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarrow_test {

int SmallDisk::Run(const std::string& mountPoint, const std::string& size, const std::function<int()>& body) {
  const std::string options = "size=" + size;
  const pid_t pid = ::fork();
  if (pid < 0) return NO_NAMESPACE;
  if (pid == 0) {
    int code = NO_NAMESPACE;
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      try {
        code = body();
      } catch (...) {
        code = 98;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return NO_NAMESPACE;
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tarrow_test
