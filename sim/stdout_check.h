// A program whose output cannot reach its standard output (a full disk,
// /dev/full, a closed pipe) must not exit 0 as if it had printed it.
#pragma once

namespace velkor {

// From here on, when the process exits: standard output is flushed, and if
// any write to it failed, "PROGRAM: writing the standard output failed:
// <the system's reason>" goes to stderr and the exit status becomes 74
// (ExitStatus::IoError) whatever it was. Call once, early in main();
// `program` must outlive the process (a string literal).
void installStdoutCheck(const char *program);

// fflush(stdout) that keeps the system's reason of a failure for the
// message at exit (a later flush with nothing left to write cannot tell
// it). True when it went well.
bool flushStdout();

}  // namespace velkor
