// The register facts in the repository and the table generated from them:
// the in-repository copy is the shared one, byte for byte (where the shared
// folder is present, as on the development machines and in CI), and the
// generated lookups find what the table holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ezr32lg_register_table.h"

namespace {

namespace facts = ezr32lg::facts;

std::string readWhole(const std::filesystem::path& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << "cannot read " << path;
  if (file == nullptr) {
    return text;
  }
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  std::fclose(file);
  return text;
}

class RegisterFactsCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(RegisterFactsCopy, EqualsTheSharedTable) {
  const std::filesystem::path shared = VELKOR_SHARED_CHIP_DIR;
  if (!std::filesystem::is_directory(shared)) {
    GTEST_SKIP() << shared << " is not present: nothing to compare the copy with";
  }
  const std::string copy = readWhole(std::filesystem::path(VELKOR_REPO_FACTS_DIR) / GetParam());
  const std::string original = readWhole(shared / GetParam());
  ASSERT_FALSE(original.empty());
  EXPECT_TRUE(copy == original) << "chip/facts/" << GetParam() << " differs from " << shared
                                << "; copy the shared file over it";
}

INSTANTIATE_TEST_SUITE_P(Tables, RegisterFactsCopy,
                         ::testing::Values("ezr32lg-registers.csv", "ezr32lg-interrupts.csv"));

TEST(RegisterTable, EveryRegisterIsFoundAtItsAddressAndNowhereElse) {
  for (const facts::Register& r : facts::registers) {
    EXPECT_EQ(facts::findRegister(r.address), &r) << r.peripheral << "." << r.name;
    EXPECT_EQ(facts::findRegister(r.peripheral, r.name), &r) << r.peripheral << "." << r.name;
    // Registers are words: no other byte of one starts a register.
    for (std::uint32_t byte = 1; byte < 4; ++byte) {
      EXPECT_EQ(facts::findRegister(r.address + byte), nullptr) << r.peripheral << "." << r.name;
    }
    const facts::Peripheral* block = facts::peripheralAt(r.address);
    ASSERT_NE(block, nullptr) << r.peripheral << "." << r.name;
    EXPECT_EQ(block->name, r.peripheral);
    EXPECT_EQ(block->base + r.offset, r.address);
  }
}

TEST(RegisterTable, LookupsMissWhereThereIsNoRegister) {
  EXPECT_EQ(facts::findRegister(0x00000000u), nullptr);
  EXPECT_EQ(facts::findRegister(0xFFFFFFFCu), nullptr);
  EXPECT_EQ(facts::findRegister("I2C0", "TXDOUBLE"), nullptr);
  EXPECT_EQ(facts::findRegister("NOSUCH", "CTRL"), nullptr);
  EXPECT_EQ(facts::peripheralAt(0x20000000u), nullptr);
  EXPECT_EQ(facts::interruptLine("NOSUCH"), -1);
}

TEST(RegisterTable, FieldsBelongToTheirRegisterAndDoNotOverlap) {
  for (const facts::Register& r : facts::registers) {
    std::uint32_t seen = 0;
    for (const facts::Field& f : facts::fieldsOf(r)) {
      EXPECT_EQ(&facts::registerOf(f), &r) << r.name << "." << f.name;
      EXPECT_EQ(facts::findField(r, f.name), &f) << r.name << "." << f.name;
      EXPECT_EQ(seen & f.mask(), 0u) << r.peripheral << "." << r.name << "." << f.name;
      seen |= f.mask();
      for (const facts::NamedValue& v : facts::valuesOf(f)) {
        EXPECT_EQ(facts::findValue(f, v.name), &v);
        EXPECT_EQ((v.value << f.bit) & ~f.mask(), 0u) << r.name << "." << f.name << "=" << v.name;
      }
    }
  }
}

TEST(RegisterTable, InterruptLinesAreFoundByName) {
  for (const facts::InterruptLine& line : facts::interrupt_lines) {
    EXPECT_EQ(facts::interruptLine(line.name), line.irq) << line.name;
  }
}

TEST(RegisterTable, FlagRegistersCarryTheirRole) {
  struct Case {
    const char* name;
    facts::Role role;
  };
  for (const Case& c : {Case{"IF", facts::Role::InterruptFlags},
                        Case{"IFS", facts::Role::InterruptFlagSet},
                        Case{"IFC", facts::Role::InterruptFlagClear},
                        Case{"IEN", facts::Role::Plain}}) {
    const facts::Register* r = facts::findRegister("I2C0", c.name);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->role, c.role) << c.name;
  }
}

}  // namespace
