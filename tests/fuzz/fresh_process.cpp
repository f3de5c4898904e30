#include "fresh_process.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_kernel.h"

// libFuzzer's inline 8-bit coverage counters: the linker's bounds of their
// section (absent in a build without them).
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace velkor::fuzz {
namespace {

bool inChild = false;
uint8_t *sharedCounters = nullptr;  // the child's counters, for the parent

size_t counterBytes() {
  if (__start___sancov_cntrs == nullptr || __stop___sancov_cntrs == nullptr) return 0;
  return static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

void onKernelEnd(void *, sim::RunEnd how) { leaveChild(kChildKernelEnd + static_cast<int>(how)); }

}  // namespace

std::string ChildEnd::describe() const {
  if (!exited) return "killed by signal " + std::to_string(status) + " (" + strsignal(status) + ")";
  if (status >= kChildKernelEnd) {
    return "the kernel ended the run with " + std::to_string(status - kChildKernelEnd);
  }
  if (status == kChildViolation) return "broke an invariant";
  return "exited with " + std::to_string(status);
}

ChildEnd runInFreshProcess(void (*body)(void *), void *context) {
  const size_t bytes = counterBytes();
  if (bytes != 0 && sharedCounters == nullptr) {
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) violation("cannot map the coverage exchange");
    sharedCounters = static_cast<uint8_t *>(map);
  }
  if (bytes != 0) std::memcpy(sharedCounters, __start___sancov_cntrs, bytes);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) violation("cannot fork");
  if (child == 0) {
    inChild = true;
    body(context);
    leaveChild(kChildReturned);
  }
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0) {
  }
  if (bytes != 0) std::memcpy(__start___sancov_cntrs, sharedCounters, bytes);
  ChildEnd end;
  end.exited = WIFEXITED(raw);
  end.status = end.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  return end;
}

void leaveChildWhenKernelEnds() { sim::Kernel::instance().addEndHook(onKernelEnd, nullptr); }

void leaveChild(int status) {
  const size_t bytes = counterBytes();
  if (bytes != 0 && sharedCounters != nullptr) {
    std::memcpy(sharedCounters, __start___sancov_cntrs, bytes);
  }
  std::fflush(nullptr);
  _exit(status);
}

void violation(const std::string &what) {
  std::fprintf(stderr, "velkor-fuzz: invariant broken: %s\n", what.c_str());
  if (inChild) leaveChild(kChildViolation);
  std::fflush(nullptr);
  std::abort();
}

void expectChildEnd(const ChildEnd &end, std::initializer_list<int> expected) {
  if (end.exited) {
    for (int status : expected) {
      if (end.status == status) return;
    }
  }
  violation("the run " + end.describe());
}

}  // namespace velkor::fuzz
