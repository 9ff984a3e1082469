#include "support/DescriptorFill.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace tarrow_test {

namespace {

int HighestDescriptor() {
  int highest = -1;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd > highest) highest = fd;
  }
  closedir(dir);
  return highest;
}

}  // namespace

DescriptorFill::DescriptorFill() {
  if (getrlimit(RLIMIT_NOFILE, &_old) != 0) return;
  const int highest = HighestDescriptor();
  if (highest < 0) return;
  struct rlimit low = _old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 8;
  if (low.rlim_cur > _old.rlim_cur || setrlimit(RLIMIT_NOFILE, &low) != 0) return;
  _lowered = true;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    _taken.push_back(fd);
  }
}

DescriptorFill::~DescriptorFill() { Release(); }

void DescriptorFill::Release() {
  // The limit first: descriptors are plenty at once, not one by one.
  if (_lowered) setrlimit(RLIMIT_NOFILE, &_old);
  _lowered = false;
  for (int fd : _taken) close(fd);
  _taken.clear();
}

}  // namespace tarrow_test
