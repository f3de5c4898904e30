#include "code_profile.h"

#include <algorithm>
#include <cinttypes>
#include <fstream>
#include <map>
#include <sstream>

namespace velkor::chip {

namespace {
constexpr const char *kReturn = "<return>";
}  // namespace

bool CodeProfile::load(const std::string &path, std::string &error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<Function> functions;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string address;
    std::string kind;
    Function f;
    fields >> address >> kind;
    std::getline(fields >> std::ws, f.key);
    char *end = nullptr;
    const unsigned long value = std::strtoul(address.c_str(), &end, 16);
    if (address.empty() || *end != '\0' || (kind != "F" && kind != "P") ||
        (f.key.empty())) {
      error = path + ":" + std::to_string(number) + ": not ADDRESS F|P KEY";
      return false;
    }
    f.address = static_cast<uint32_t>(value) & ~1U;
    f.kind = kind == "F" ? Kind::Firmware : Kind::Platform;
    functions.push_back(f);
  }
  setFunctions(functions);
  return true;
}

void CodeProfile::setFunctions(const std::vector<Function> &functions) {
  for (const Function &f : functions) {
    const auto it = starts_.find(f.address);
    if (it != starts_.end()) {
      functions_[static_cast<size_t>(it->second)] = f;
      continue;
    }
    starts_[f.address] = static_cast<int>(functions_.size());
    functions_.push_back(f);
  }
}

void CodeProfile::addLibraryStart(uint32_t address) {
  address &= ~1U;
  if (starts_.count(address) != 0) return;
  starts_[address] = static_cast<int>(functions_.size());
  functions_.push_back(Function{address, Kind::Library, {}});
}

int CodeProfile::firmwareFrame() const {
  for (size_t i = frames_.size(); i-- > 0;) {
    const Frame &f = frames_[i];
    if (f.exception) return -1;
    if (functions_[static_cast<size_t>(f.function)].kind == Kind::Firmware)
      return static_cast<int>(i);
  }
  return -1;
}

void CodeProfile::endSegment(Frame &frame, const std::string &end) {
  Segment &s = segments_[functions_[static_cast<size_t>(frame.function)].key + "\t" + end];
  ++s.count;
  s.cycles += static_cast<uint64_t>(frame.cycles);
  frame.cycles = 0;
}

void CodeProfile::entered(int function, uint32_t lr, uint32_t sp) {
  const Function &f = functions_[static_cast<size_t>(function)];
  // A branch back to a function's first instruction from inside it (a loop
  // at its very start) is no new call.
  if (!frames_.empty() && frames_.back().function == function && frames_.back().sp == sp &&
      frames_.back().returnAddress == (lr & ~1U))
    return;
  if (f.kind == Kind::Firmware) {
    if (!mainReached_ && f.key == "main") mainReached_ = true;
    const int caller = firmwareFrame();
    if (caller >= 0) endSegment(frames_[static_cast<size_t>(caller)], f.key);
  }
  frames_.push_back(Frame{function, lr & ~1U, sp, false, 0});
}

void CodeProfile::returned() {
  Frame &top = frames_.back();
  const Kind kind = functions_[static_cast<size_t>(top.function)].kind;
  if (kind == Kind::Firmware) endSegment(top, kReturn);
  if (kind == Kind::Platform && top.cycles > 0) {
    Segment &p = platform_[functions_[static_cast<size_t>(top.function)].key];
    ++p.count;
    p.cycles += static_cast<uint64_t>(top.cycles);
    p.least = std::min(p.least, static_cast<uint64_t>(top.cycles));
  }
  frames_.pop_back();
}

void CodeProfile::charge(int64_t cycles) {
  if (!mainReached_) {
    resetCycles_ += cycles;
    return;
  }
  // Firmware code and the library code it calls; not platform code, nor
  // library code that platform code calls.
  for (size_t i = frames_.size(); i-- > 0;) {
    Frame &f = frames_[i];
    if (f.exception) return;
    const Kind kind = functions_[static_cast<size_t>(f.function)].kind;
    if (kind == Kind::Platform) {
      // The platform call the firmware made (the outermost of this
      // context), for the report of platform time.
      size_t outer = i;
      for (size_t j = i; j-- > 0;) {
        const Frame &g = frames_[j];
        if (g.exception) break;
        const Kind below = functions_[static_cast<size_t>(g.function)].kind;
        if (below == Kind::Firmware) break;
        if (below == Kind::Platform) outer = j;
      }
      frames_[outer].cycles += cycles;
      return;
    }
    if (kind == Kind::Firmware) {
      f.cycles += cycles;
      return;
    }
  }
}

void CodeProfile::exceptionEntered() { frames_.push_back(Frame{-1, 0, 0, true, 0}); }

void CodeProfile::exceptionReturned() {
  // Whatever the handler left open (its own frame returns through
  // EXC_RETURN, which no instruction executes) closes with it.
  while (!frames_.empty()) {
    const bool exception = frames_.back().exception;
    if (exception) {
      frames_.pop_back();
      return;
    }
    returned();
  }
}

void CodeProfile::write(std::FILE *out) const {
  std::map<std::string, Segment> sorted(segments_.begin(), segments_.end());
  std::fprintf(out, "<reset>\tmain\t1\t%" PRId64 "\n", resetCycles_);
  for (const auto &[name, s] : sorted)
    std::fprintf(out, "%s\t%" PRIu64 "\t%" PRIu64 "\n", name.c_str(), s.count, s.cycles);
  std::map<std::string, Segment> calls(platform_.begin(), platform_.end());
  for (const auto &[name, s] : calls)
    std::fprintf(out, "<platform>\t%s\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", name.c_str(),
                 s.count, s.cycles, s.least);
}

}  // namespace velkor::chip
