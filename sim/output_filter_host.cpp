#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "output_filter.h"

extern char **environ;

namespace velkor::world {

OutputFilter startOutputFilter(const std::vector<std::string> &argv) {
  OutputFilter filter;
  if (argv.empty()) {
    errno = EINVAL;
    return filter;
  }
  int ends[2];
  // Both ends close on exec: the program gets the read end as its standard
  // input through dup2 (which clears the flag on the copy), and no later
  // program inherits the write end, which would keep the pipe from ending.
  if (pipe2(ends, O_CLOEXEC) != 0) return filter;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (spawned != 0) {
    ::close(ends[1]);
    errno = spawned;
    return filter;
  }
  std::signal(SIGPIPE, SIG_IGN);
  filter.input = fdopen(ends[1], "wb");
  if (filter.input == nullptr) {
    const int error = errno;
    ::close(ends[1]);
    (void)finishOutputFilter(pid);
    errno = error;
    return filter;
  }
  filter.process = pid;
  return filter;
}

int finishOutputFilter(long process) {
  if (process <= 0) return -1;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(static_cast<pid_t>(process), &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace velkor::world
