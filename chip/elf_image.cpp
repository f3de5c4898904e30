#include "elf_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "virtual_chip.h"

namespace velkor::chip {
namespace {

// ELF32 layout (System V ABI, ARM supplement): the few fields read here.
constexpr uint16_t kTypeRelocatable = 1;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionSymbols = 2;
constexpr uint8_t kSymbolFunction = 2;
constexpr uint8_t kSymbolObject = 1;

uint16_t read16(const std::vector<uint8_t> &f, size_t at) {
  return static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
}
uint32_t read32(const std::vector<uint8_t> &f, size_t at) {
  return static_cast<uint32_t>(f[at]) | (static_cast<uint32_t>(f[at + 1]) << 8) |
         (static_cast<uint32_t>(f[at + 2]) << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}
bool inside(const std::vector<uint8_t> &f, uint64_t offset, uint64_t size) {
  return offset <= f.size() && size <= f.size() - offset;
}

// [address, address + size) lies in flash or in RAM (64-bit sums: no wrap
// past the top of the address space).
bool inMemory(uint32_t address, uint64_t size) {
  const auto within = [&](uint64_t base, uint64_t length) {
    return address >= base && address + size <= base + length;
  };
  return within(kFlashBase, kFlashSize) || within(kRamBase, kRamSize);
}

std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string &path, std::string &error,
                                       LoadError *why) {
  LoadError ignored = LoadError::None;
  LoadError &kind = why != nullptr ? *why : ignored;
  kind = LoadError::CannotOpen;
  // Read with the C library, which reports a read error (a directory, an
  // I/O error) as a result; a stream's buffer throws it as an exception.
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<uint8_t> file;
  uint8_t buffer[64 * 1024];
  std::size_t got = 0;
  // An image is at most the chip's flash and RAM plus its symbols and
  // debug sections: anything far larger is not one, and is not read to its
  // end.
  constexpr std::size_t kLargestFile = 64U << 20;
  while (file.size() <= kLargestFile && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    file.insert(file.end(), buffer, buffer + got);
  }
  const bool readError = std::ferror(in) != 0;
  const int reason = errno;
  std::fclose(in);
  if (readError) {
    error = "cannot read " + path + ": " + std::strerror(reason);
    return std::nullopt;
  }
  kind = LoadError::Refused;
  if (file.size() > kLargestFile) {
    error = path + ": larger than 64 MiB, no image of this chip";
    return std::nullopt;
  }
  auto image = parse(file, error);
  if (!image) {
    error = path + ": " + error;
  } else {
    kind = LoadError::None;
  }
  return image;
}

std::optional<ElfImage> ElfImage::parse(const std::vector<uint8_t> &f, std::string &error) {
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0) {
    error = "not an ELF file";
    return std::nullopt;
  }
  if (f[4] != 1 || f[5] != 1 || read16(f, 18) != kMachineArm) {
    error = "not a 32-bit little-endian ARM executable";
    return std::nullopt;
  }
  const uint16_t fileType = read16(f, 16);
  if (fileType != kTypeExecutable) {
    error = fileType == kTypeRelocatable
                ? "a relocatable object (ET_REL), not an executable: link it first"
                : "not an executable ELF file (type " + std::to_string(fileType) + ")";
    return std::nullopt;
  }
  ElfImage image;
  image.entry_ = read32(f, 24);
  const uint32_t phoff = read32(f, 28);
  const uint32_t shoff = read32(f, 32);
  const uint16_t phentsize = read16(f, 42);
  const uint16_t phnum = read16(f, 44);
  const uint16_t shentsize = read16(f, 46);
  const uint16_t shnum = read16(f, 48);
  if (!inside(f, phoff, static_cast<uint64_t>(phentsize) * phnum) || phentsize < 32) {
    error = "program headers outside the file";
    return std::nullopt;
  }
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t at = phoff + static_cast<size_t>(i) * phentsize;
    if (read32(f, at) != kSegmentLoad) continue;
    const uint32_t offset = read32(f, at + 4);
    const uint32_t paddr = read32(f, at + 12);
    const uint32_t filesz = read32(f, at + 16);
    if (filesz == 0) continue;
    if (!inside(f, offset, filesz)) {
      error = "a loadable segment lies outside the file";
      return std::nullopt;
    }
    // The bytes go where a flash programmer would put them: into flash, or
    // into RAM for a debugger's load. Anywhere else there is nothing to
    // hold them.
    if (!inMemory(paddr, filesz)) {
      error = "the loadable segment at " + hex(paddr) + " (" + std::to_string(filesz) +
              " bytes) lies outside flash and RAM";
      return std::nullopt;
    }
    LoadSegment s;
    s.address = paddr;
    s.bytes.assign(f.begin() + offset, f.begin() + offset + filesz);
    image.segments_.push_back(std::move(s));
  }
  if (shoff != 0 && shentsize >= 40 && inside(f, shoff, static_cast<uint64_t>(shentsize) * shnum)) {
    for (uint16_t i = 0; i < shnum; ++i) {
      const size_t at = shoff + static_cast<size_t>(i) * shentsize;
      if (read32(f, at + 4) != kSectionSymbols) continue;
      const uint32_t offset = read32(f, at + 16);
      const uint32_t size = read32(f, at + 20);
      const uint32_t link = read32(f, at + 24);
      const uint32_t entsize = read32(f, at + 36);
      if (link >= shnum || entsize < 16 || !inside(f, offset, size)) continue;
      const size_t strAt = shoff + static_cast<size_t>(link) * shentsize;
      const uint32_t strOffset = read32(f, strAt + 16);
      const uint32_t strSize = read32(f, strAt + 20);
      if (!inside(f, strOffset, strSize)) continue;
      for (uint32_t s = 0; s + entsize <= size; s += entsize) {
        const size_t sym = offset + s;
        const uint32_t nameOffset = read32(f, sym);
        const uint8_t type = f[sym + 12] & 0xF;
        if ((type != kSymbolFunction && type != kSymbolObject) || nameOffset >= strSize) continue;
        const char *name = reinterpret_cast<const char *>(f.data() + strOffset + nameOffset);
        const size_t length = strnlen(name, strSize - nameOffset);
        ElfSymbol e;
        e.name.assign(name, length);
        e.function = type == kSymbolFunction;
        e.address = read32(f, sym + 4) & (e.function ? ~1U : ~0U);
        e.size = read32(f, sym + 8);
        // A function or variable of the image lives in flash or RAM; a
        // size beyond them is a broken symbol table, which reports and the
        // pass figures would otherwise read from.
        if (e.size != 0 && !inMemory(e.address, e.size)) {
          error = "the symbol " + e.name + " (at " + hex(e.address) + ", size " + hex(e.size) +
                  ") does not fit in flash or RAM";
          return std::nullopt;
        }
        image.symbols_.push_back(std::move(e));
      }
    }
  }
  std::sort(image.symbols_.begin(), image.symbols_.end(),
            [](const ElfSymbol &a, const ElfSymbol &b) {
              return a.address != b.address ? a.address < b.address : a.name < b.name;
            });
  return image;
}

const ElfSymbol *ElfImage::find(const std::string &name) const {
  for (const ElfSymbol &s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string ElfImage::describe(uint32_t address) const {
  const ElfSymbol *best = nullptr;
  for (const ElfSymbol &s : symbols_) {
    if (s.address > address) break;
    if (s.size == 0 || address - s.address >= s.size) continue;
    if (best == nullptr || (s.function && !best->function)) best = &s;
  }
  char text[32];
  if (best == nullptr) {
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
  }
  std::snprintf(text, sizeof text, "+0x%x", address - best->address);
  return best->name + text;
}

}  // namespace velkor::chip
