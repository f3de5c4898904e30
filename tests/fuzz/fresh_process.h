// A fresh simulated chip for every input. The chip, its kernel and the
// firmware's module state are one per process and have no reset, so a
// harness that runs any of them runs each input in a child process forked
// for it: the child starts from the state the parent had before its first
// run (the reset values), and nothing it does reaches the next input.
//
// Under libFuzzer the child's coverage counters are copied back into the
// parent's when the child ends, so the fuzzer is guided by what the child
// ran. In builds without coverage counters (the GCC replay) nothing is
// copied.
#pragma once

#include <initializer_list>
#include <string>

namespace velkor::fuzz {

struct ChildEnd {
  bool exited = false;  // false: ended by a signal
  int status = 0;       // exit status, or the signal number
  [[nodiscard]] std::string describe() const;
};

// Exit statuses of a child: the body returned; the kernel ended the run
// (plus the kernel's RunEnd value); the body found a broken invariant.
inline constexpr int kChildReturned = 0;
inline constexpr int kChildKernelEnd = 100;
inline constexpr int kChildViolation = 90;

// Runs body(context) in a child process. The child ends with
// kChildReturned when the body returns, with kChildKernelEnd + RunEnd when
// the simulated kernel ends the run (once the body has called
// leaveChildWhenKernelEnds), or with whatever ends it otherwise (a
// sanitizer report, a signal).
ChildEnd runInFreshProcess(void (*body)(void *context), void *context);

// In the child: when the kernel ends the run, the child ends with
// kChildKernelEnd + RunEnd, after the end hooks registered before this
// call (a world's recorders).
void leaveChildWhenKernelEnds();

// Ends the child at once with `status`, its coverage handed to the parent.
[[noreturn]] void leaveChild(int status);

// Reports a broken invariant and ends the process: in a child with
// kChildViolation, in the parent with abort() (libFuzzer keeps the input).
[[noreturn]] void violation(const std::string &what);

// The parent's verdict on a child that should have ended with one of the
// statuses in `expected` (kChildReturned, kChildKernelEnd + RunEnd, ...):
// anything else is a violation.
void expectChildEnd(const ChildEnd &end, std::initializer_list<int> expected);

}  // namespace velkor::fuzz
