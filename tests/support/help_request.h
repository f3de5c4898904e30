// The helper programs of the build (fixtures, replays, benchmarks, the soak
// driver) answer --help or -h, given as their first argument, with their
// usage on standard output and exit status 0, before any argument is taken
// for a file or folder to write.
#pragma once

#include <cstdio>
#include <cstring>

namespace velkor::helpers {

inline bool helpRequested(int argc, char **argv) {
  return argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

// Prints `usage` (one or more lines, each ending in a line feed) on standard
// output; returns the exit status of an answered --help.
inline int printHelp(const char *usage) {
  std::fputs(usage, stdout);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 74;
}

}  // namespace velkor::helpers
