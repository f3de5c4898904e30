// Where the image's own code spends its cycles, for the host engine's
// table of plain-code time (platform/sim/code_time.h).
//
// The host engine runs the firmware's modules as host code, which costs no
// virtual time; the chip executes them instruction by instruction. To let
// the host charge what the chip spends, the profile cuts the execution of
// every firmware function into segments: a segment of function F runs from
// F's entry, or from the return of a firmware function F called, up to the
// entry of the next firmware function F calls, or to F's return. Each
// segment is named by F and by what ends it (the callee, or F's return), and
// holds the cycles executed in F itself and in the library code it calls
// (soft-float, formatting, memory copies). Platform code (the register-level
// drivers) is left out: the host's platform models charge their own time.
// The host charges each segment's mean where its end comes, so that every
// later event happens where the chip has it.
//
// Calls are followed on a shadow stack: the entry of a function is its
// first instruction being executed (never reached any other way in this
// image), its return the instruction at the return address with the stack
// pointer back where it was at the entry; an exception opens a context of
// its own, closed by its return, so that the code it interrupted goes on
// with its segment afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkor::chip {

class CodeProfile {
 public:
  enum class Kind : uint8_t { Library = 0, Firmware = 1, Platform = 2 };

  // A function of the image: where it starts, what it is, the name the
  // table knows it by (firmware functions only).
  struct Function {
    uint32_t address = 0;
    Kind kind = Kind::Library;
    std::string key;
  };

  // Reads the classification, one function a line: "ADDRESS KIND KEY" (hex
  // address, kind F or P, the function's name). Functions of the image that are
  // not listed count as library code. False with a reason on a bad line.
  bool load(const std::string &path, std::string &error);
  // The same from functions given directly (tests).
  void setFunctions(const std::vector<Function> &functions);
  // Every function start of the image, so that a library function is
  // followed as a frame too (its cycles go to the firmware caller).
  void addLibraryStart(uint32_t address);

  // A translated block starts at pc (before its first instruction runs):
  // calls and returns are followed there, since a function's entry and the
  // instruction after a call both begin a block. sp() and lr() are read only
  // where the block may begin or end a call.
  template <typename ReadSp, typename ReadLr>
  void block(uint32_t pc, ReadSp &&sp, ReadLr &&lr) {
    while (!frames_.empty() && frames_.back().returnAddress == pc && !frames_.back().exception) {
      if (sp() != frames_.back().sp) break;
      returned();
    }
    const auto it = starts_.find(pc);
    if (it != starts_.end()) entered(it->second, lr(), sp());
  }
  // Cycles the core model charges now (negative: given back, for the
  // instructions of a block that did not run), to the code running.
  void charge(int64_t cycles);
  void exceptionEntered();
  void exceptionReturned();

  // The profile: "F\tE\tCOUNT\tCYCLES" per segment, sorted, with E
  // "<return>" for a segment that ends in F's return, and the segment
  // "<reset>\tmain" of the start-up code before main; then
  // "<platform>\tP\tCOUNT\tCYCLES\tLEAST" per platform function P, the cycles
  // executed in the calls the firmware made of it (an interrupt handler of
  // the platform: in its runs), poll loops among them, and the fewest of
  // one call (its path without waiting).
  void write(std::FILE *out) const;

 private:
  struct Frame {
    int function = -1;  // index into functions_ (-1: an exception's context)
    uint32_t returnAddress = 0;
    uint32_t sp = 0;
    bool exception = false;
    int64_t cycles = 0;  // of the current segment (firmware frames)
  };
  struct Segment {
    uint64_t count = 0;
    uint64_t cycles = 0;
    uint64_t least = UINT64_MAX;  // the fewest of one (platform calls)
  };
  void entered(int function, uint32_t lr, uint32_t sp);
  void returned();
  // The innermost firmware frame of the current context, or -1.
  [[nodiscard]] int firmwareFrame() const;
  void endSegment(Frame &frame, const std::string &end);

  std::vector<Function> functions_;
  std::unordered_map<uint32_t, int> starts_;
  std::vector<Frame> frames_;
  std::unordered_map<std::string, Segment> segments_;
  // Executed cycles of the platform calls the firmware made, by function.
  std::unordered_map<std::string, Segment> platform_;
  bool mainReached_ = false;
  int64_t resetCycles_ = 0;
};

}  // namespace velkor::chip
