// Under semihosting there are no processes to write an output through: the
// outputs that need one (signals.fst) cannot be made in the QEMU images.
#include <cerrno>

#include "output_filter.h"

namespace velkor::world {

OutputFilter startOutputFilter(const std::vector<std::string> &) {
  errno = ENOSYS;
  return {};
}

int finishOutputFilter(long) { return -1; }

}  // namespace velkor::world
