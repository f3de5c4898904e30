// Small Cortex-M3 programs for the virtual chip's tests: a few Thumb-2
// encodings and an ELF executable around the code (a vector table at 0,
// the code, one handler on the RTC line, a symbol table naming them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "elf_image.h"
#include "virtual_chip.h"

namespace velkor::chip::program {

inline constexpr uint32_t kCodeAddress = 0xC0;     // after the vector table (16 + 32 lines)
inline constexpr uint32_t kHandlerAddress = 0x400;  // the code may take 832 bytes
inline constexpr int kRtcLine = 30;

// Thumb-2 encodings of the few instructions the probes need.
inline void put16(std::vector<uint8_t> &code, uint16_t op) {
  code.push_back(static_cast<uint8_t>(op));
  code.push_back(static_cast<uint8_t>(op >> 8));
}
inline void moveWide(std::vector<uint8_t> &code, uint16_t first, unsigned rd, uint16_t imm) {
  put16(code, static_cast<uint16_t>(first | ((imm >> 11) & 1U) << 10 | (imm >> 12)));
  put16(code, static_cast<uint16_t>(((imm >> 8) & 7U) << 12 | rd << 8 | (imm & 0xFFU)));
}
// rd = value (MOVW, MOVT).
inline void load(std::vector<uint8_t> &code, unsigned rd, uint32_t value) {
  moveWide(code, 0xF240, rd, static_cast<uint16_t>(value));
  moveWide(code, 0xF2C0, rd, static_cast<uint16_t>(value >> 16));
}
inline constexpr uint16_t kLdrR1FromR0 = 0x6801;   // ldr r1, [r0]
inline constexpr uint16_t kStrR1ToR0 = 0x6001;     // str r1, [r0]
inline constexpr uint16_t kLdrbR1FromR0 = 0x7801;  // ldrb r1, [r0]
inline constexpr uint16_t kUdf = 0xDE00;           // udf #0
inline constexpr uint16_t kBranchSelf = 0xE7FE;    // b .
inline constexpr uint16_t kBxLr = 0x4770;          // bx lr

// An ELF executable with a vector table at 0 (stack at the top of RAM,
// reset at the code, the RTC line at the handler), the code and the
// handler, and a symbol table naming them "probe" and "handler" (sized, or
// of size 0 as a symbol table may have them).
inline std::vector<uint8_t> buildImage(const std::vector<uint8_t> &code,
                                       const std::vector<uint8_t> &handler,
                                       bool sizedSymbols = true) {
  if (code.size() > kHandlerAddress - kCodeAddress) {
    ADD_FAILURE() << "a program of " << code.size() << " bytes does not fit before the handler";
    return {};
  }
  std::vector<uint8_t> flash(kHandlerAddress + handler.size(), 0);
  const auto word = [&](uint32_t at, uint32_t v) { std::memcpy(&flash[at], &v, 4); };
  word(0, kRamBase + kRamSize);
  word(4, kCodeAddress | 1U);
  word(4 * (16 + kRtcLine), kHandlerAddress | 1U);
  std::memcpy(&flash[kCodeAddress], code.data(), code.size());
  std::memcpy(&flash[kHandlerAddress], handler.data(), handler.size());

  const std::string strtab = std::string("\0probe\0handler\0", 15);
  const std::string shstrtab = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
  std::vector<uint8_t> symtab(16 * 3, 0);
  const auto symbol = [&](size_t index, uint32_t name, uint32_t value, uint32_t size) {
    std::memcpy(&symtab[16 * index], &name, 4);
    std::memcpy(&symtab[16 * index + 4], &value, 4);
    std::memcpy(&symtab[16 * index + 8], &size, 4);
    symtab[16 * index + 12] = 0x12;  // global function
  };
  symbol(1, 1, kCodeAddress | 1U, sizedSymbols ? static_cast<uint32_t>(code.size()) : 0U);
  symbol(2, 7, kHandlerAddress | 1U, sizedSymbols ? static_cast<uint32_t>(handler.size()) : 0U);

  std::vector<uint8_t> f(52 + 32, 0);
  f.reserve(f.size() + flash.size() + symtab.size() + strtab.size() + shstrtab.size() + 4 +
            40 * 4);
  const uint32_t flashAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), flash.begin(), flash.end());
  const uint32_t symAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), symtab.begin(), symtab.end());
  const uint32_t strAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), strtab.begin(), strtab.end());
  const uint32_t shstrAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), shstrtab.begin(), shstrtab.end());
  while (f.size() % 4 != 0) f.push_back(0);
  const uint32_t shAt = static_cast<uint32_t>(f.size());
  f.resize(f.size() + 40 * 4, 0);
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  const auto put16at = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
  put16at(16, 2);   // executable
  put16at(18, 40);  // ARM
  put32(20, 1);
  put32(24, kCodeAddress | 1U);
  put32(28, 52);    // program headers
  put32(32, shAt);  // section headers
  put16at(40, 52);
  put16at(42, 32);
  put16at(44, 1);
  put16at(46, 40);
  put16at(48, 4);
  put16at(50, 3);
  put32(52, 1);  // PT_LOAD
  put32(56, flashAt);
  put32(60, 0);
  put32(64, 0);
  put32(68, static_cast<uint32_t>(flash.size()));
  put32(72, static_cast<uint32_t>(flash.size()));
  put32(76, 5);
  const auto section = [&](int index, uint32_t name, uint32_t type, uint32_t offset,
                           uint32_t size, uint32_t link, uint32_t entsize) {
    const size_t at = shAt + 40 * static_cast<size_t>(index);
    put32(at, name);
    put32(at + 4, type);
    put32(at + 16, offset);
    put32(at + 20, size);
    put32(at + 24, link);
    put32(at + 36, entsize);
  };
  section(1, 1, 2, symAt, static_cast<uint32_t>(symtab.size()), 2, 16);
  section(2, 9, 3, strAt, static_cast<uint32_t>(strtab.size()), 0, 0);
  section(3, 17, 3, shstrAt, static_cast<uint32_t>(shstrtab.size()), 0, 0);
  return f;
}

inline ElfImage parseImage(const std::vector<uint8_t> &code, const std::vector<uint8_t> &handler = {},
                           bool sizedSymbols = true) {
  std::string error;
  auto image = ElfImage::parse(buildImage(code, handler.empty() ? std::vector<uint8_t>{0x70, 0x47}
                                                                : handler,
                                          sizedSymbols),
                               error);
  EXPECT_TRUE(image.has_value()) << error;
  return image ? *image : ElfImage{};
}

}  // namespace velkor::chip::program
