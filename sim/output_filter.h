// An output written through a program: its bytes go down a pipe into the
// standard input of a converter (vcd2fst for signals.fst), which writes the
// file itself. Host builds start the program with posix_spawnp; a build
// without processes (the QEMU images, under semihosting) has none and says
// so.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velkor::world {

struct OutputFilter {
  std::FILE *input = nullptr;  // the pipe into the program's standard input
  long process = -1;           // the program's process id
};

// Starts argv[0] (looked up on PATH) with its standard input on a pipe, its
// standard output on /dev/null and its standard error on ours (what it has
// to say about a failure reaches the user as it says it). Null input, and errno set, when
// the pipe or the program cannot be started. While a filter runs, a write
// into a pipe the program has closed fails with EPIPE instead of ending the
// process (SIGPIPE is ignored).
OutputFilter startOutputFilter(const std::vector<std::string> &argv);

// Waits for the program to end (after its input was closed): its exit
// status, 0 for success; -1 when it could not be waited for or ended on a
// signal.
int finishOutputFilter(long process);

}  // namespace velkor::world
