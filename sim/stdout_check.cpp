#include "stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_status.h"

namespace velkor {

namespace {

const char *checkedProgram = nullptr;
int firstReason = 0;  // errno of the first failed flush

void checkStdout() {
  const bool flushed = flushStdout();
  const int reason = firstReason;
  if (flushed && std::ferror(stdout) == 0) return;
  if (reason != 0) {
    std::fprintf(stderr, "%s: writing the standard output failed: %s\n", checkedProgram,
                 std::strerror(reason));
  } else {
    std::fprintf(stderr, "%s: writing the standard output failed\n", checkedProgram);
  }
  std::fflush(stderr);
  std::_Exit(code(ExitStatus::IoError));
}

}  // namespace

bool flushStdout() {
  errno = 0;
  if (std::fflush(stdout) == 0) return true;
  if (firstReason == 0) firstReason = errno;
  return false;
}

void installStdoutCheck(const char *program) {
  const bool first = checkedProgram == nullptr;
  checkedProgram = program;
  if (first) std::atexit(checkStdout);
}

}  // namespace velkor
