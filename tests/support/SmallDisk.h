#ifndef TARROW_TESTS_SUPPORT_SMALLDISK_H
#define TARROW_TESTS_SUPPORT_SMALLDISK_H

#include <functional>
#include <string>

namespace tarrow_test {

// A full disk for one piece of a test: body runs in a child process that has
// a mount namespace of its own, where a tmpfs of that size ("64k") covers
// the folder at mountPoint. The host's mounts never change and the small
// disk goes with the child; what body leaves outside mountPoint stays.
class SmallDisk {
 public:
  SmallDisk() = delete;

  // The exit code of body (0 for success by convention), 98 when it threw,
  // -signal when it died of one, NO_NAMESPACE when the child could not make
  // its namespace or mount (needs root).
  static int Run(const std::string& mountPoint, const std::string& size, const std::function<int()>& body);

  static const int NO_NAMESPACE = 77;
};

}  // namespace tarrow_test

#endif
