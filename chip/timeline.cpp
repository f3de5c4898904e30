#include "timeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "virtual_chip.h"

namespace velkor::chip {

namespace {

constexpr size_t kMaxBreakpoints = VirtualChip::kMaxBreakpoints;
constexpr size_t kMaxWatchpoints = VirtualChip::kMaxWatchpoints;
constexpr size_t kMaxTraceBlocks = 256;
constexpr int kLastFd = 1024;
// Calls of running() between looks at the lifeline.
constexpr uint64_t kLifelineEvery = 4096;

// What the anchor is told, one message a write (atomic on a pipe).
struct AnchorMessage {
  char kind;  // 'L' live, 'C' checkpoint, 'K' end it
  pid_t pid;
};

struct Reply {
  char kind;  // 'a' a copy carries on, 's' a scan's result
  bool found;
  uint64_t position;
  StopReason report;
};
static_assert(std::is_trivially_copyable_v<Reply>);

bool writeAll(int fd, const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void *data, size_t size) {
  auto *bytes = static_cast<uint8_t *>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The anchor: waits for the live process to end and ends with its status.
volatile sig_atomic_t forwardSignal = 0;

void noteSignal(int signal, siginfo_t *info, void *) {
  // A signal of the terminal reaches every process of the group, the live
  // one too; only one sent to this process alone is passed on.
  if (info != nullptr && info->si_code == SI_USER) forwardSignal = signal;
}

[[noreturn]] void anchor(int messages, pid_t live) {
  struct sigaction action {};
  action.sa_sigaction = noteSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::vector<pid_t> others;  // checkpoints not yet ended
  const auto drain = [&] {
    AnchorMessage m{};
    for (;;) {
      pollfd p{messages, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
      if (!readAll(messages, &m, sizeof m)) return;
      switch (m.kind) {
        case 'L':
          live = m.pid;
          break;
        case 'C':
          others.push_back(m.pid);
          break;
        case 'K':
          if (std::find(others.begin(), others.end(), m.pid) != others.end()) {
            ::kill(m.pid, SIGKILL);
          }
          break;
        default: break;
      }
    }
  };
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      drain();
      std::erase(others, ended);
      if (ended != live) continue;
      for (const pid_t p : others) ::kill(p, SIGKILL);
      while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (ended < 0 && errno == ECHILD) ::_exit(70);
    if (forwardSignal != 0) {
      ::kill(live, forwardSignal);
      forwardSignal = 0;
    }
    pollfd p{messages, POLLIN, 0};
    ::poll(&p, 1, 20);
    drain();
  }
}

}  // namespace

struct Timeline::Command {
  char kind;  // 'g' go to the position and carry on, 's' scan up to it
  uint64_t position;
  StopReason report;
  uint32_t breakpointCount;
  uint32_t breakpoints[kMaxBreakpoints];
  uint32_t watchpointCount;
  struct {
    WatchKind kind;
    uint32_t address;
    uint32_t length;
  } watchpoints[kMaxWatchpoints];
  bool traceEnabled;
  char traceBlocks[kMaxTraceBlocks];
};
static_assert(std::is_trivially_copyable_v<StopReason>);
static_assert(sizeof(Timeline::Command) <= PIPE_BUF);

void Timeline::start() {
  int toAnchor[2];
  int reply[2];
  int lifeline[2];
  if (::pipe2(toAnchor, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0 ||
      ::pipe2(lifeline, O_CLOEXEC) != 0) {
    return;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::fflush(nullptr);  // nothing of the program's is left for the anchor to write
  const pid_t live = ::fork();
  if (live < 0) return;
  if (live > 0) {
    // The anchor alone holds the lifeline's write end: when it ends, every
    // other process of the run sees the pipe close.
    ::close(toAnchor[1]);
    ::close(lifeline[0]);
    anchor(toAnchor[0], live);
  }
  ::close(toAnchor[0]);
  ::close(lifeline[1]);
  lifeline_ = lifeline[0];
  anchorFd_ = toAnchor[1];
  replyRead_ = reply[0];
  replyWrite_ = reply[1];
  started_ = true;
}

void Timeline::tellAnchor(char kind, pid_t pid) {
  const AnchorMessage m{kind, pid};
  writeAll(anchorFd_, &m, sizeof m);
}

bool Timeline::running(VirtualChip &chip) {
  if (!started_ && anchorFd_ < 0) {
    start();
    if (!started_) return false;
    nextAt_ = chip.position();
  }
  if (!started_) return false;
  if (++calls_ % kLifelineEvery == 0) {
    pollfd p{lifeline_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) ::_exit(0);  // the program was ended under us
  }
  if (chip.position() < nextAt_) return false;
  nextAt_ = chip.position() + interval_;
  take(chip);
  if (woken_) {
    woken_ = false;
    return true;
  }
  return false;
}

void Timeline::take(VirtualChip &chip) {
  const std::vector<FileMark> marks = markFiles();
  int command[2];
  if (::pipe2(command, O_CLOEXEC) != 0) return;
  const uint64_t position = chip.position();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(command[0]);
    ::close(command[1]);
    return;
  }
  if (pid > 0) {
    ::close(command[0]);
    checkpoints_.push_back(Checkpoint{position, pid, command[1]});
    tellAnchor('C', pid);
    thin();
    return;
  }
  // The checkpoint: it is in its own list, so that a copy of it can come
  // back here again.
  marks_ = marks;
  checkpoints_.push_back(Checkpoint{position, ::getpid(), command[1]});
  // Interrupts from the terminal are the live process's; a copy takes the
  // run's own handling back.
  static struct sigaction interrupt {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &interrupt);
  interruptAction_ = &interrupt;
  for (;;) {
    // A command, or the end of the anchor (the program was ended): then
    // this checkpoint ends too.
    pollfd waits[2] = {{command[0], POLLIN, 0}, {lifeline_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(0);
    }
    if (waits[1].revents != 0) ::_exit(0);
    Command c{};
    if (!readAll(command[0], &c, sizeof c)) ::_exit(0);
    if (c.kind == 's') {
      const pid_t scan = ::fork();
      if (scan == 0) {
        ::close(command[0]);
        apply(chip, c);
        woken_ = true;
        return;
      }
      if (scan > 0) ::waitpid(scan, nullptr, 0);
      continue;
    }
    // The copy that carries on becomes the anchor's child (its parent here
    // ends at once), so that the anchor sees it end.
    int handover[2];
    if (::pipe2(handover, O_CLOEXEC) != 0) continue;
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t copy = ::fork();
      if (copy == 0) {
        ::close(command[0]);
        ::close(handover[0]);
        ::close(handover[1]);
        apply(chip, c);
        woken_ = true;
        return;
      }
      writeAll(handover[1], &copy, sizeof copy);
      ::_exit(0);
    }
    pid_t copy = -1;
    if (middle > 0) {
      readAll(handover[0], &copy, sizeof copy);
      ::waitpid(middle, nullptr, 0);
    }
    ::close(handover[0]);
    ::close(handover[1]);
    if (copy <= 0) continue;
    tellAnchor('L', copy);
    const Reply r{'a', true, c.position, c.report};
    writeAll(replyWrite_, &r, sizeof r);
  }
}

void Timeline::apply(VirtualChip &chip, const Command &c) {
  if (interruptAction_ != nullptr) sigaction(SIGINT, interruptAction_, nullptr);
  chip.stopAt_ = c.position;
  chip.positionStop_ = c.report;
  chip.scanning_ = c.kind == 's';
  chip.scanEnd_ = c.position;
  chip.lastHit_ = VirtualChip::kNoPosition;
  chip.resumeFrom_ = UINT32_MAX;
  // The debugger's stops as they are now: kept aside while the copy runs to
  // the position (a scan looks at them on the way).
  std::vector<uint32_t> breakpoints(c.breakpoints, c.breakpoints + c.breakpointCount);
  std::vector<VirtualChip::Watchpoint> watchpoints;
  for (uint32_t i = 0; i < c.watchpointCount; ++i) {
    watchpoints.push_back(VirtualChip::Watchpoint{c.watchpoints[i].kind, c.watchpoints[i].address,
                                                  c.watchpoints[i].length});
  }
  if (chip.scanning_) {
    chip.breakpoints_ = std::move(breakpoints);
    chip.watchpoints_ = std::move(watchpoints);
    silenceOutputs();
  } else {
    chip.breakpoints_.clear();
    chip.watchpoints_.clear();
    chip.pendingBreakpoints_ = std::move(breakpoints);
    chip.pendingWatchpoints_ = std::move(watchpoints);
    cutFiles(marks_);
    // The standard output and error: away while the run is re-executed.
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
    std::string error;
    chip.trace_.setEnabled(c.traceEnabled);
    chip.trace_.setBlocks(std::string_view(c.traceBlocks, strnlen(c.traceBlocks, kMaxTraceBlocks)),
                          error);
  }
  chip.updateDebugStops();
}

void Timeline::arrived(VirtualChip &chip) {
  if (chip.scanning_) {
    const Reply r{'s', chip.lastHit_ != VirtualChip::kNoPosition, chip.lastHit_,
                  chip.lastHitReport_};
    writeAll(replyWrite_, &r, sizeof r);
    ::_exit(0);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  if (savedOut_ >= 0) {
    ::dup2(savedOut_, STDOUT_FILENO);
    ::close(savedOut_);
    savedOut_ = -1;
  }
  if (savedErr_ >= 0) {
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedErr_);
    savedErr_ = -1;
  }
}

bool Timeline::send(const Checkpoint &c, const Command &command) {
  return writeAll(c.commandFd, &command, sizeof command);
}

size_t Timeline::latestAtOrBefore(uint64_t position) const {
  size_t found = checkpoints_.size();
  for (size_t i = 0; i < checkpoints_.size(); ++i) {
    if (checkpoints_[i].position <= position) found = i;
  }
  return found;
}

void Timeline::describeStops(const VirtualChip &chip, Command &c) {
  c.breakpointCount = static_cast<uint32_t>(std::min(chip.breakpoints_.size(), kMaxBreakpoints));
  std::copy_n(chip.breakpoints_.begin(), c.breakpointCount, c.breakpoints);
  c.watchpointCount = static_cast<uint32_t>(std::min(chip.watchpoints_.size(), kMaxWatchpoints));
  for (uint32_t i = 0; i < c.watchpointCount; ++i) {
    c.watchpoints[i].kind = chip.watchpoints_[i].kind;
    c.watchpoints[i].address = chip.watchpoints_[i].address;
    c.watchpoints[i].length = chip.watchpoints_[i].length;
  }
  c.traceEnabled = chip.trace_.enabled();
  const std::string &blocks = chip.trace_.blocks();
  std::memcpy(c.traceBlocks, blocks.data(), std::min(blocks.size(), kMaxTraceBlocks - 1));
}

bool Timeline::goTo(VirtualChip &chip, uint64_t position, const StopReason &report) {
  const size_t i = latestAtOrBefore(position);
  if (i == checkpoints_.size()) return false;
  Command c{};
  c.kind = 'g';
  c.position = position;
  c.report = report;
  describeStops(chip, c);
  if (!send(checkpoints_[i], c)) return false;
  Reply r{};
  if (!readAll(replyRead_, &r, sizeof r) || r.kind != 'a') return false;
  // The copy carries on from checkpoint i: the later checkpoints belong to a
  // future that is no more.
  for (size_t j = i + 1; j < checkpoints_.size(); ++j) tellAnchor('K', checkpoints_[j].pid);
  ::_exit(0);
}

bool Timeline::latestHit(VirtualChip &chip, uint64_t end, uint64_t &position,
                         StopReason &report) {
  for (size_t i = checkpoints_.size(); i-- > 0;) {
    if (checkpoints_[i].position >= end) continue;
    Command c{};
    c.kind = 's';
    c.position = end;
    describeStops(chip, c);
    if (!send(checkpoints_[i], c)) return false;
    Reply r{};
    if (!readAll(replyRead_, &r, sizeof r) || r.kind != 's') return false;
    if (r.found) {
      position = r.position;
      report = r.report;
      return true;
    }
    end = checkpoints_[i].position;
  }
  return false;
}

void Timeline::thin() {
  if (checkpoints_.size() <= kMaxCheckpoints) return;
  std::vector<Checkpoint> kept;
  for (size_t i = 0; i < checkpoints_.size(); ++i) {
    if (i % 2 == 0 || i + 1 == checkpoints_.size()) {
      kept.push_back(checkpoints_[i]);
    } else {
      tellAnchor('K', checkpoints_[i].pid);
      ::close(checkpoints_[i].commandFd);
    }
  }
  checkpoints_ = std::move(kept);
  interval_ *= 2;
  nextAt_ = checkpoints_.back().position + interval_;
}

std::vector<uint64_t> Timeline::positions() const {
  std::vector<uint64_t> p;
  for (const Checkpoint &c : checkpoints_) p.push_back(c.position);
  return p;
}

// Every regular file open for writing, with its length and offset.
std::vector<Timeline::FileMark> Timeline::markFiles() {
  std::vector<FileMark> marks;
  for (int fd = 0; fd < kLastFd; ++fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    marks.push_back(FileMark{fd, st.st_size, ::lseek(fd, 0, SEEK_CUR)});
  }
  return marks;
}

void Timeline::cutFiles(const std::vector<FileMark> &marks) {
  for (const FileMark &m : marks) {
    if (::ftruncate(m.fd, m.length) != 0) continue;
    ::lseek(m.fd, m.offset, SEEK_SET);
  }
}

// A scan's copy writes nothing anywhere: its files, standard output and
// error go to /dev/null (the descriptors are its own; the files are not
// touched).
void Timeline::silenceOutputs() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) ::_exit(0);
  for (int fd = 0; fd < kLastFd; ++fd) {
    if (fd == null) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) continue;
    if (S_ISREG(st.st_mode) || fd == STDOUT_FILENO || fd == STDERR_FILENO) ::dup2(null, fd);
  }
  ::close(null);
}

}  // namespace velkor::chip
