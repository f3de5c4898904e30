#include "stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_status.h"

namespace velkor {

namespace {

const char *checkedProgram = nullptr;

void checkStdout() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && std::ferror(stdout) == 0) return;
  if (!flushed && reason != 0) {
    std::fprintf(stderr, "%s: writing the standard output failed: %s\n", checkedProgram,
                 std::strerror(reason));
  } else {
    std::fprintf(stderr, "%s: writing the standard output failed\n", checkedProgram);
  }
  std::fflush(stderr);
  std::_Exit(code(ExitStatus::IoError));
}

}  // namespace

void installStdoutCheck(const char *program) {
  const bool first = checkedProgram == nullptr;
  checkedProgram = program;
  if (first) std::atexit(checkStdout);
}

}  // namespace velkor
