#ifndef TARROW_TESTS_SUPPORT_DESCRIPTORFILL_H
#define TARROW_TESTS_SUPPORT_DESCRIPTORFILL_H

#include <sys/resource.h>

#include <cstddef>
#include <vector>

namespace tarrow_test {

// Leaves this process without a free descriptor for its scope: the soft
// descriptor limit goes down to just above the highest open descriptor and
// every free one below it is taken, so the next socket, accept or open
// fails with EMFILE. Release (or the destructor) gives them back and the
// limit is restored.
class DescriptorFill {
 public:
  DescriptorFill();
  ~DescriptorFill();
  void Release();
  // Descriptors taken (0 when the table could not be filled).
  size_t Taken() const { return _taken.size(); }

 private:
  struct rlimit _old;
  bool _lowered = false;
  std::vector<int> _taken;
};

}  // namespace tarrow_test

#endif
