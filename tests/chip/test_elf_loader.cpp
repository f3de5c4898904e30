// The ELF loader refuses what no EZR32LG could run, with the reason: no ELF
// at all, a relocatable object, bytes that would land outside flash and RAM,
// a symbol no function or variable of this chip can have.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cortex_m3_program.h"
#include "elf_image.h"

namespace velkor::chip {
namespace {

using namespace program;  // NOLINT(google-build-using-namespace)

// Offsets in the file buildImage makes (ELF32 header and program header,
// System V ABI).
constexpr size_t kType = 16;
constexpr size_t kSegmentAddress = 52 + 8;   // p_vaddr
constexpr size_t kSegmentPhysical = 52 + 12;  // p_paddr
constexpr size_t kSegmentFileSize = 52 + 16;

uint32_t get32(const std::vector<uint8_t> &f, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, &f[at], 4);
  return v;
}
void set32(std::vector<uint8_t> &f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); }

// The size field of symbol 1 ("probe"): the symbol table is section 1.
size_t probeSymbolSize(const std::vector<uint8_t> &f) {
  const uint32_t shoff = get32(f, 32);
  const uint32_t symtab = get32(f, shoff + 40 + 16);
  return symtab + 16 + 8;
}

std::vector<uint8_t> goodFile() {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  return buildImage(code, {0x70, 0x47});
}

struct LoaderCase {
  const char *name;
  void (*damage)(std::vector<uint8_t> &file);
  const char *error;  // "" where the file is accepted
};

void moveSegment(std::vector<uint8_t> &f, uint32_t address) {
  set32(f, kSegmentAddress, address);
  set32(f, kSegmentPhysical, address);
}

class Loader : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(Loader, RefusesWithTheReason) {
  const LoaderCase &c = GetParam();
  std::vector<uint8_t> file = goodFile();
  c.damage(file);
  std::string error;
  const auto image = ElfImage::parse(file, error);
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(image.has_value()) << error;
  } else {
    EXPECT_FALSE(image.has_value());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, Loader,
    ::testing::Values(
        LoaderCase{"Good", [](std::vector<uint8_t> &) {}, ""},
        LoaderCase{"NotElf", [](std::vector<uint8_t> &f) { f[1] = 'X'; }, "not an ELF file"},
        LoaderCase{"Relocatable", [](std::vector<uint8_t> &f) { f[kType] = 1; },
                   "a relocatable object (ET_REL)"},
        LoaderCase{"SharedObject", [](std::vector<uint8_t> &f) { f[kType] = 3; },
                   "not an executable ELF file (type 3)"},
        LoaderCase{"SegmentInRam", [](std::vector<uint8_t> &f) { moveSegment(f, 0x20000000); },
                   ""},
        // The segment (0x402 bytes) ends on the last byte of flash: still in.
        LoaderCase{"SegmentToTheEndOfFlash",
                   [](std::vector<uint8_t> &f) { moveSegment(f, 0x40000 - get32(f, kSegmentFileSize)); },
                   ""},
        LoaderCase{"SegmentAcrossTheEndOfFlash",
                   [](std::vector<uint8_t> &f) { moveSegment(f, 0x3FFF0); },
                   "the loadable segment at 0x0003fff0 (1026 bytes) lies outside flash and RAM"},
        LoaderCase{"SegmentAtTheGap", [](std::vector<uint8_t> &f) { moveSegment(f, 0x10000000); },
                   "at 0x10000000 (1026 bytes) lies outside flash and RAM"},
        LoaderCase{"SegmentOnPeripherals",
                   [](std::vector<uint8_t> &f) { moveSegment(f, 0x40000000); },
                   "at 0x40000000 (1026 bytes) lies outside flash and RAM"},
        LoaderCase{"SegmentOnTheSystemControlSpace",
                   [](std::vector<uint8_t> &f) { moveSegment(f, 0xE000E000); },
                   "at 0xe000e000 (1026 bytes) lies outside flash and RAM"},
        LoaderCase{"SegmentWrappingTheAddressSpace",
                   [](std::vector<uint8_t> &f) { moveSegment(f, 0xFFFFFF00); },
                   "at 0xffffff00 (1026 bytes) lies outside flash and RAM"},
        LoaderCase{"SegmentAcrossTheEndOfRam",
                   [](std::vector<uint8_t> &f) { moveSegment(f, 0x20008000 - 0x80); },
                   "lies outside flash and RAM"},
        LoaderCase{"SymbolOfAbsurdSize",
                   [](std::vector<uint8_t> &f) { set32(f, probeSymbolSize(f), 0xFFFFFFFF); },
                   "the symbol probe (at 0x000000c0, size 0xffffffff) does not fit in flash or RAM"}),
    [](const ::testing::TestParamInfo<LoaderCase> &param) { return std::string(param.param.name); });

TEST(Loader, TellsAnUnreadableFileFromARefusedOne) {
  std::string error;
  LoadError why = LoadError::None;
  EXPECT_FALSE(ElfImage::load("/nonexistent/velkor.elf", error, &why).has_value());
  EXPECT_EQ(why, LoadError::CannotOpen);
  EXPECT_EQ(error, "cannot open /nonexistent/velkor.elf: No such file or directory");
  // A directory opens but cannot be read: said as such, not thrown.
  EXPECT_FALSE(ElfImage::load("/", error, &why).has_value());
  EXPECT_EQ(why, LoadError::CannotOpen);
  EXPECT_EQ(error, "cannot read /: Is a directory");
  EXPECT_FALSE(ElfImage::load(__FILE__, error, &why).has_value());
  EXPECT_EQ(why, LoadError::Refused);
  EXPECT_EQ(error, std::string(__FILE__) + ": not an ELF file");
}

}  // namespace
}  // namespace velkor::chip
