// Running the virtual chip backwards: checkpoints of the whole run as
// processes, and deterministic re-execution from them.
//
// The chip, the world's models, the radio medium, the peers and the kernel
// all live in one single-threaded process, and a run is the same on every
// execution of a scenario. So a copy of the process (fork) taken at a
// position of the run (instructions executed since power-on) holds the whole
// world at that position, and running the copy forward to a later position
// gives exactly the state the run had there. Going back to position P is:
// take the latest checkpoint at or before P, let a copy of it run forward to
// P, and let that copy carry on as the run, serving the debugger on the same
// connection; the process that asked ends.
//
// Processes:
//   - the anchor: the program's own process. At the first resume under the
//     debugger it forks the first live process and from then on only waits:
//     it exits with the status of whichever process is live when that one
//     ends (the run's status, as without checkpoints), ends the checkpoints
//     then, and passes a SIGINT / SIGTERM sent to it on to the live one.
//   - the live process: the run the debugger talks to.
//   - checkpoints: copies taken every so many instructions (the interval
//     doubles whenever their number would pass kMaxCheckpoints, every other
//     one then ended), each waiting for a command.
//   - a scanner: a copy of a checkpoint that runs forward to a position with
//     every output thrown away, noting the breakpoint and watchpoint hits on
//     the way (reverse-continue's search), and ends.
//
// Outputs: a copy carries the user-space buffers of every open file as
// they were at its checkpoint. Before it carries on as the run, every file
// the run writes is cut back to the length it had at the checkpoint, so
// that what the copy writes from there is what the run wrote (the same
// bytes, since the run is the same): nothing is written twice. The standard
// output and error, which cannot be cut back, are kept away from the
// re-executed stretch (a message printed there is not printed again).
//
// A debugger's writes to memory or registers are not part of the history: a
// re-execution runs the run's own instructions from the checkpoint.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debug_target.h"

namespace velkor::chip {

class VirtualChip;

class Timeline {
 public:
  static constexpr uint64_t kDefaultInterval = 1U << 22;
  static constexpr size_t kMaxCheckpoints = 48;

  explicit Timeline(uint64_t interval = kDefaultInterval) : interval_(interval) {}

  // Called by the chip before each chunk it runs forward for the debugger:
  // takes a checkpoint when one is due. True in a copy that a command woke
  // up: the chip has then been set to run to the command's position
  // (VirtualChip::replay()).
  bool running(VirtualChip &chip);

  // Makes the run continue at `position` (earlier than the current one)
  // with `report` as the stop the debugger sees there: a copy of the latest
  // checkpoint at or before it runs there and carries on, and this process
  // ends (the call does not return). False, with nothing changed, when no
  // checkpoint can serve.
  bool goTo(VirtualChip &chip, uint64_t position, const StopReason &report);
  // The chip of a copy reached the position it was sent to (a scan's copy
  // reports what it found and ends here).
  void arrived(VirtualChip &chip);

  // The latest position before `end` at which one of the chip's breakpoints
  // or watchpoints is hit (a breakpoint hit: the position of the
  // instruction it stops before; a watchpoint hit: the position after the
  // instruction that made the access), and its stop; false when there is
  // none since the first checkpoint.
  bool latestHit(VirtualChip &chip, uint64_t end, uint64_t &position, StopReason &report);

  // Checkpoints now, their positions (for the monitor and the tests).
  [[nodiscard]] std::vector<uint64_t> positions() const;
  [[nodiscard]] uint64_t interval() const { return interval_; }
  // Whether the run has a checkpoint at power-on (position 0).
  [[nodiscard]] bool hasStart() const { return !checkpoints_.empty() && checkpoints_[0].position == 0; }

 private:
  struct Checkpoint {
    uint64_t position;
    pid_t pid;
    int commandFd;  // write end of its command pipe
  };
  struct FileMark {
    int fd;
    off_t length;
    off_t offset;
  };

 public:
  struct Command;

 private:
  void start();
  void take(VirtualChip &chip);
  void apply(VirtualChip &chip, const Command &command);
  static void describeStops(const VirtualChip &chip, Command &command);
  bool send(const Checkpoint &c, const Command &command);
  void thin();
  void tellAnchor(char kind, pid_t pid);
  [[nodiscard]] size_t latestAtOrBefore(uint64_t position) const;
  static std::vector<FileMark> markFiles();
  static void cutFiles(const std::vector<FileMark> &marks);
  static void silenceOutputs();

  uint64_t interval_;
  bool started_ = false;
  std::vector<Checkpoint> checkpoints_;
  uint64_t nextAt_ = 0;
  int anchorFd_ = -1;  // write end of the anchor's pipe
  int replyRead_ = -1;
  int replyWrite_ = -1;
  int lifeline_ = -1;  // read end; closes when the anchor ends
  uint64_t calls_ = 0;
  // In a checkpoint: what the files were at its position.
  std::vector<FileMark> marks_;
  // This copy was just woken by a command (in running()).
  bool woken_ = false;
  int savedOut_ = -1;
  int savedErr_ = -1;
  struct sigaction *interruptAction_ = nullptr;
};

}  // namespace velkor::chip
