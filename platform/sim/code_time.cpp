// The firmware's own execution time on the host engine (code_time.h).
//
// The hooks of -finstrument-functions name a function by its address. The
// names come from the program's own symbol table (read once when charging
// is turned on, from a 32- or 64-bit little-endian ELF file: the host
// program, or the QEMU image): each instrumented function's address is
// mapped to its index in the table, or to "none" (transparent) when the
// image never calls it. A position-independent host program is found at
// its load address by one symbol whose address it knows (this file's
// setCodeTimeCharged).
#include "code_time.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim_chip.h"
#include "sim_kernel.h"

namespace velkor::sim {

namespace {

constexpr int kNone = -1;
constexpr uint64_t kNanosPerSecond = 1'000'000'000ULL;

struct Frame {
  int function;  // index into State::names
  bool handler;  // entered in an interrupt handler's context
};

struct State {
  bool on = false;
  bool mapped = false;
  // Names of the functions the table knows (as functions or as ends).
  std::vector<std::string> names;
  // Each name's index (by a pointer: the state is constant-initialised,
  // so that the hooks reach it without a guard; built with the table).
  std::unordered_map<std::string, int> *index = nullptr;
  // Cycles of the segment (function, end) by function * (names + 1) + end;
  // end == names.size() is "<return>".
  std::vector<uint32_t> cycles;
  // The known functions by address: a direct map over the span of their
  // addresses (from codeTimeHot.base, one entry per address: the hooks
  // look a function up at every call, with no hashing), kNone elsewhere.
  std::vector<int16_t> byAddress;
  // 32-bit Arm images run Thumb code: a function's address has bit 0 set.
  bool thumb = false;
  [[nodiscard]] uintptr_t addressMask() const { return thumb ? ~uintptr_t{1} : ~uintptr_t{0}; }
  // The known functions entered and not yet returned from.
  std::vector<Frame> frames;
  uint64_t charged = 0;
};

constinit State theState{};

[[gnu::always_inline]] inline State &state() { return theState; }

}  // namespace

namespace detail {
constinit CodeTimeHot codeTimeHot{};
}  // namespace detail

namespace {

// The name a function is known by in the table: demangled, without its
// parameter list and without a compiler's clone or LTO suffix.
std::string keyOf(const char *mangled) {
  std::string base(mangled);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  int status = 0;
  char *demangled = abi::__cxa_demangle(base.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : base;
  std::free(demangled);
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        name.resize(i);
        break;
      }
    }
  }
  return name;
}

int addName(State &s, const std::string &name) {
  const auto it = s.index->find(name);
  if (it != s.index->end()) return it->second;
  const int i = static_cast<int>(s.names.size());
  s.index->emplace(name, i);
  s.names.push_back(name);
  return i;
}

void buildTable(State &s) {
  static std::unordered_map<std::string, int> names;
  s.index = &names;
  for (unsigned i = 0; i < kCodeTimeSegmentCount; ++i) {
    const CodeTimeSegment &seg = kCodeTimeSegments[i];
    if (std::strcmp(seg.function, "<reset>") == 0) continue;
    addName(s, seg.function);
    if (std::strcmp(seg.end, "<return>") != 0) addName(s, seg.end);
  }
  const size_t n = s.names.size();
  s.cycles.assign(n * (n + 1), 0);
  for (unsigned i = 0; i < kCodeTimeSegmentCount; ++i) {
    const CodeTimeSegment &seg = kCodeTimeSegments[i];
    if (std::strcmp(seg.function, "<reset>") == 0) continue;
    const size_t f = static_cast<size_t>(s.index->at(seg.function));
    const size_t e = std::strcmp(seg.end, "<return>") == 0
                         ? n
                         : static_cast<size_t>(s.index->at(seg.end));
    s.cycles[f * (n + 1) + e] = seg.cycles;
  }
}

// Whether a symbol can be one the table names, without demangling it (a
// host program has tens of thousands of function symbols, and demangling
// them all was most of a short run's start-up). A mangled name spells each
// identifier of its qualified name as <length><identifier>, so a symbol
// whose demangled name ends in the identifier F holds F in that form; one
// that holds none of the table's last identifiers cannot be in the table.
// A plain C name is compared whole. Only when the table holds a name whose
// last part is no identifier (an operator) is every symbol demangled.
struct SymbolFilter {
  std::unordered_set<std::string> lastParts;
  bool everySymbol = false;
};

SymbolFilter symbolFilter(const State &s) {
  SymbolFilter filter;
  for (const std::string &name : s.names) {
    const size_t colon = name.rfind("::");
    std::string last = colon == std::string::npos ? name : name.substr(colon + 2);
    const bool identifier =
        !last.empty() && last.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                             std::string::npos;
    if (!identifier) filter.everySymbol = true;
    filter.lastParts.insert(std::move(last));
  }
  filter.lastParts.insert("setCodeTimeCharged");  // the anchor of the addresses
  return filter;
}

bool mayName(const SymbolFilter &filter, const char *symbol) {
  if (filter.everySymbol) return true;
  if (symbol[0] != '_' || symbol[1] != 'Z') {
    std::string_view base(symbol);
    base = base.substr(0, base.find('.'));
    return filter.lastParts.count(std::string(base)) != 0;
  }
  // Each <length><identifier> in the mangled text, read two ways: as the
  // grammar lays them end to end (a digit run after an identifier starts
  // the next one), and at every digit run (a template's literal, Li42E,
  // would put the first reading out of step). A false hit costs only a
  // demangling.
  const size_t size = std::strlen(symbol);
  auto holds = [&](size_t at, size_t length) {
    return length != 0 && length <= size - at &&
           filter.lastParts.count(std::string(symbol + at, length)) != 0;
  };
  for (size_t at = 2; at < size;) {
    if (symbol[at] < '0' || symbol[at] > '9') {
      ++at;
      continue;
    }
    size_t length = 0;
    while (at < size && symbol[at] >= '0' && symbol[at] <= '9')
      length = length * 10 + static_cast<size_t>(symbol[at++] - '0');
    if (holds(at, length)) return true;
    if (length <= size - at) at += length;
  }
  for (size_t at = 2; at < size; ++at) {
    if (symbol[at] < '0' || symbol[at] > '9' || (symbol[at - 1] >= '0' && symbol[at - 1] <= '9'))
      continue;
    size_t length = 0;
    size_t end = at;
    while (end < size && symbol[end] >= '0' && symbol[end] <= '9')
      length = length * 10 + static_cast<size_t>(symbol[end++] - '0');
    if (holds(end, length)) return true;
  }
  return false;
}

// Reads length bytes at offset of the file (false when it cannot).
bool readPart(std::FILE *f, uint64_t offset, size_t length, std::vector<char> &out) {
  out.resize(length);
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fread(out.data(), 1, length, f) == length;
}

template <typename T>
T readAt(const std::vector<char> &bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// Maps the program's function symbols that the table names to their index.
// Only the headers, the symbol tables and their strings are read (a QEMU
// image with its debug information is tens of megabytes).
void mapAddresses(State &s, const char *programPath) {
  s.mapped = true;
  std::FILE *f = std::fopen(programPath != nullptr ? programPath : "/proc/self/exe", "rb");
  if (f == nullptr) return;
  std::vector<char> header;
  if (!readPart(f, 0, 64, header) || std::memcmp(header.data(), "\x7f" "ELF", 4) != 0 ||
      header[5] != 1) {
    std::fclose(f);
    return;
  }
  const bool wide = header[4] == 2;  // ELFCLASS64
  const uint64_t shoff = wide ? readAt<uint64_t>(header, 0x28) : readAt<uint32_t>(header, 0x20);
  const uint16_t shentsize = readAt<uint16_t>(header, wide ? 0x3A : 0x2E);
  const uint16_t shnum = readAt<uint16_t>(header, wide ? 0x3C : 0x30);
  std::vector<char> sections;
  if (shoff == 0 || !readPart(f, shoff, static_cast<size_t>(shnum) * shentsize, sections)) {
    std::fclose(f);
    return;
  }
  struct Section {
    uint32_t type, link;
    uint64_t offset, size;
  };
  auto section = [&](unsigned i) {
    const size_t at = static_cast<size_t>(i) * shentsize;
    return Section{readAt<uint32_t>(sections, at + 4),
                   readAt<uint32_t>(sections, at + (wide ? 0x28 : 0x18)),
                   wide ? readAt<uint64_t>(sections, at + 0x18) : readAt<uint32_t>(sections, at + 0x10),
                   wide ? readAt<uint64_t>(sections, at + 0x20) : readAt<uint32_t>(sections, at + 0x14)};
  };
  constexpr uint32_t kSymtab = 2;
  constexpr unsigned kFunc = 2;
  const SymbolFilter filter = symbolFilter(s);
  std::vector<std::pair<uint64_t, int>> found;
  uint64_t anchor = 0;  // setCodeTimeCharged in the file
  std::vector<char> symbols;
  std::vector<char> strings;
  for (unsigned i = 0; i < shnum; ++i) {
    const Section symtab = section(i);
    if (symtab.type != kSymtab || symtab.link >= shnum) continue;
    const Section strtab = section(symtab.link);
    if (!readPart(f, symtab.offset, symtab.size, symbols) ||
        !readPart(f, strtab.offset, strtab.size, strings))
      continue;
    const size_t entry = wide ? 24 : 16;
    for (size_t at = 0; at + entry <= symbols.size(); at += entry) {
      const uint32_t name = readAt<uint32_t>(symbols, at);
      const auto info = static_cast<uint8_t>(symbols[at + (wide ? 4 : 12)]);
      const uint64_t value = wide ? readAt<uint64_t>(symbols, at + 8) : readAt<uint32_t>(symbols, at + 4);
      if ((info & 0xF) != kFunc || name >= strings.size()) continue;
      const char *text = strings.data() + name;
      if (std::memchr(text, 0, strings.size() - name) == nullptr) continue;
      if (!mayName(filter, text)) continue;
      const std::string key = keyOf(text);
      if (key == "velkor::sim::setCodeTimeCharged") anchor = value;
      const auto it = s.index->find(key);
      // Thumb code: the symbol's address has bit 0 set, the function's not.
      if (it != s.index->end()) found.emplace_back(wide ? value : value & ~uint64_t{1}, it->second);
    }
  }
  std::fclose(f);
  if (anchor == 0) return;
  s.thumb = !wide;
  void (*self)(bool, const char *) = &setCodeTimeCharged;
  const uint64_t bias = (reinterpret_cast<uintptr_t>(self) & s.addressMask()) -
                        (wide ? anchor : anchor & ~uint64_t{1});
  if (found.empty()) return;
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (const auto &entry : found) {
    low = std::min(low, entry.first);
    high = std::max(high, entry.first);
  }
  s.byAddress.assign(static_cast<size_t>(high - low + 1), static_cast<int16_t>(kNone));
  for (const auto &[value, index] : found)
    s.byAddress[static_cast<size_t>(value - low)] = static_cast<int16_t>(index);
  detail::CodeTimeHot &h = detail::codeTimeHot;
  h.base = static_cast<uintptr_t>(low + bias);
  h.mask = s.addressMask();
  h.map = s.byAddress.data();
  h.mapSize = s.byAddress.size();
}

[[gnu::always_inline]] inline int lookup(void *fn) {
  const detail::CodeTimeHot &h = detail::codeTimeHot;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(fn) & h.mask) - h.base;
  return at < h.mapSize ? h.map[at] : kNone;
}

void charge(State &s, uint32_t cycles) {
  if (cycles == 0) return;
  s.charged += cycles;
  // Whole cycles, each charge converted on its own to the nearest
  // nanosecond at the clock in force: the same code costs the same every
  // time it runs (no remainder carried from one charge to the next, which
  // would let a periodic pass drift by a nanosecond now and then).
  const uint64_t hz = hfperClockHz();
  Kernel::instance().spend(
      static_cast<Nanos>((static_cast<uint64_t>(cycles) * kNanosPerSecond + hz / 2) / hz));
}

// The segment of the innermost known function of this context ends at end
// (an index, or names.size() for its return).
void endSegment(State &s, size_t end, bool handler) {
  for (size_t i = s.frames.size(); i-- > 0;) {
    const Frame &f = s.frames[i];
    if (f.handler != handler) return;
    const size_t n = s.names.size();
    charge(s, s.cycles[static_cast<size_t>(f.function) * (n + 1) + end]);
    return;
  }
}

}  // namespace

void setCodeTimeCharged(bool on, const char *programPath) {
  State &s = state();
  if (on && s.names.empty()) buildTable(s);
  if (on && !s.mapped) mapAddresses(s, programPath);
  s.on = on;
  detail::codeTimeHot.on = on;
}

bool codeTimeCharged() { return state().on; }

void chargeStartUp() {
  State &s = state();
  if (!s.on) return;
  for (unsigned i = 0; i < kCodeTimeSegmentCount; ++i)
    if (std::strcmp(kCodeTimeSegments[i].function, "<reset>") == 0)
      charge(s, kCodeTimeSegments[i].cycles);
}

uint64_t codeTimeCyclesCharged() { return state().charged; }

uint32_t platformCycles(const char *name) {
  if (name == nullptr) return 0;
  for (unsigned i = 0; i < kCodeTimePlatformCount; ++i)
    if (std::strcmp(kCodeTimePlatform[i].function, name) == 0) return kCodeTimePlatform[i].cycles;
  return 0;
}

void detail::chargePlatform(uint32_t cycles) { charge(state(), cycles); }

}  // namespace velkor::sim

using velkor::sim::Frame;
using velkor::sim::state;

extern "C" {

[[gnu::no_instrument_function]] void __cyg_profile_func_enter(void *fn, void *) {
  velkor::sim::detail::CodeTimeHot &h = velkor::sim::detail::codeTimeHot;
  ++h.depth;
  if (!h.on) return;
  const int function = velkor::sim::lookup(fn);
  // A function the image never calls is transparent: no frame of its own.
  if (function == velkor::sim::kNone) return;
  auto &s = state();
  const bool handler = velkor::sim::Kernel::instance().inHandler();
  // Time spent on the charge may deliver an interrupt: its handler's calls
  // stack above the caller's frame and are gone when the charge returns.
  velkor::sim::endSegment(s, static_cast<size_t>(function), handler);
  s.frames.push_back(Frame{function, handler});
}

[[gnu::no_instrument_function]] void __cyg_profile_func_exit(void *fn, void *) {
  velkor::sim::detail::CodeTimeHot &h = velkor::sim::detail::codeTimeHot;
  --h.depth;
  if (!h.on || velkor::sim::lookup(fn) == velkor::sim::kNone) return;
  auto &s = state();
  if (s.frames.empty()) return;
  const Frame top = s.frames.back();
  const size_t n = s.names.size();
  velkor::sim::charge(s, s.cycles[static_cast<size_t>(top.function) * (n + 1) + n]);
  s.frames.pop_back();
}

}  // extern "C"
