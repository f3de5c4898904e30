// A 32-bit little-endian ARM executable as the virtual chip loads it: the
// bytes of its loadable segments at their load (physical) addresses, the
// entry point, and its symbol table, so that a run can name the function
// and offset of an address and find a variable by name, as a debugger does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor::chip {

struct LoadSegment {
  uint32_t address = 0;        // where the bytes go (the segment's physical address)
  std::vector<uint8_t> bytes;  // file contents; memory beyond them reads as set up by the start-up code
};

struct ElfSymbol {
  std::string name;
  uint32_t address = 0;  // Thumb bit cleared for functions
  uint32_t size = 0;
  bool function = false;
};

// Why an image was not loaded.
enum class LoadError : uint8_t {
  None,
  CannotOpen,  // the file cannot be read
  Refused,     // the file is no image this chip can run (the reason says why)
};

class ElfImage {
 public:
  // Reads path; nullopt with the reason in error (and its kind in why) when
  // the file cannot be read or is refused: not a 32-bit little-endian ARM
  // executable (ET_EXEC; a relocatable object is not one), a segment
  // outside the file, a loadable segment whose bytes do not lie in flash or
  // RAM, or a symbol that does not fit in flash or RAM (a size no function
  // or variable of this chip can have).
  static std::optional<ElfImage> load(const std::string &path, std::string &error,
                                      LoadError *why = nullptr);
  // The same from bytes in memory (a refusal only).
  static std::optional<ElfImage> parse(const std::vector<uint8_t> &file, std::string &error);

  [[nodiscard]] const std::vector<LoadSegment> &segments() const { return segments_; }
  [[nodiscard]] uint32_t entry() const { return entry_; }
  [[nodiscard]] const std::vector<ElfSymbol> &symbols() const { return symbols_; }

  // The symbol named name, or nullptr.
  [[nodiscard]] const ElfSymbol *find(const std::string &name) const;
  // "function+0x1c" for an address inside a sized symbol (functions first),
  // otherwise the address in hex.
  [[nodiscard]] std::string describe(uint32_t address) const;

 private:
  std::vector<LoadSegment> segments_;
  std::vector<ElfSymbol> symbols_;  // sorted by address
  uint32_t entry_ = 0;
};

}  // namespace velkor::chip
