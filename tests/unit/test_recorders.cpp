// Recorders: the exact bytes of console.log, frames.pcap and passes.csv.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "recorders.h"
#include "temp_file_support.h"

using namespace velkor::world;

namespace {

using temp_file::readAll;
using temp_file::readText;
using temp_file::tempPath;

TEST(ConsoleRecorder, KeepsTheBytesAndTheLastLine) {
  const std::string path = tempPath("console.log");
  ConsoleRecorder console;
  ASSERT_TRUE(console.open(path));
  for (char c : std::string("\fClock set\r\nFailed to detect sensor!!")) {
    console.onByte(static_cast<uint8_t>(c));
  }
  EXPECT_EQ(console.lastLine(), "Failed to detect sensor!!");
  ASSERT_TRUE(console.close());
  EXPECT_EQ(readText(path), "\fClock set\r\nFailed to detect sensor!!");
  std::remove(path.c_str());
}

TEST(ConsoleRecorder, LastLineIsTheLastCompleteOneAfterALineEnd) {
  ConsoleRecorder console;
  for (char c : std::string("a\r\nbc\r\n")) console.onByte(static_cast<uint8_t>(c));
  EXPECT_EQ(console.lastLine(), "bc");
}

// Runs of bytes, split anywhere (inside a CR LF, around a form feed, empty
// runs), give the file and the last line that byte by byte gives.
TEST(ConsoleRecorder, RunsMatchByteByByte) {
  const std::string text = "\fClock set\r\nab\r\n\r\nlast line\fx\r\ny";
  const std::string bytePath = tempPath("console-bytes.log");
  ConsoleRecorder oneByOne;
  ASSERT_TRUE(oneByOne.open(bytePath));
  std::vector<std::string> lastLines;
  for (char c : text) {
    oneByOne.onByte(static_cast<uint8_t>(c));
    lastLines.push_back(oneByOne.lastLine());
  }
  ASSERT_TRUE(oneByOne.close());
  for (size_t split = 0; split <= text.size(); ++split) {
    const std::string runPath = tempPath("console-runs.log");
    ConsoleRecorder runs;
    ASSERT_TRUE(runs.open(runPath));
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    runs.onBytes(bytes, split);
    if (split > 0) {
      EXPECT_EQ(runs.lastLine(), lastLines[split - 1]) << "split " << split;
    }
    runs.onBytes(bytes + split, 0);
    runs.onBytes(bytes + split, text.size() - split);
    EXPECT_EQ(runs.lastLine(), lastLines.back()) << "split " << split;
    EXPECT_EQ(runs.bytes(), text.size());
    ASSERT_TRUE(runs.close());
    EXPECT_EQ(readText(runPath), readText(bytePath)) << "split " << split;
    std::remove(runPath.c_str());
  }
  std::remove(bytePath.c_str());
}

TEST(PcapRecorder, WritesTheClassicNanosecondFormat) {
  const std::string path = tempPath("frames.pcap");
  PcapRecorder pcap;
  ASSERT_TRUE(pcap.open(path));
  const uint8_t sync[] = {0x02, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x5A};
  pcap.onFrame(3 * kSecond + 360 * kMilli + 7, sync, sizeof sync);
  ASSERT_TRUE(pcap.close());
  const std::vector<uint8_t> expected = {
      0x4D, 0x3C, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00,  // magic, version 2.4
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // zone, accuracy
      0xFF, 0xFF, 0x00, 0x00, 0x93, 0x00, 0x00, 0x00,  // snap length, USER0
      0x03, 0x00, 0x00, 0x00,                          // 3 s
      0x07, 0x2A, 0x75, 0x15,                          // 360000007 ns
      0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // lengths
      0x02, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x5A};
  EXPECT_EQ(readAll(path), expected);
  EXPECT_EQ(pcap.frames(), 1U);
  std::remove(path.c_str());
}

TEST(PassRecorder, OneRowPerPassWithTheFloatBitsThatReadBack) {
  const std::string path = tempPath("passes.csv");
  PassRecorder passes;
  ASSERT_TRUE(passes.open(path));
  passes.onBegin(1'850'123'456'789);
  passes.onLevel(0.65F, 45, 27);
  passes.onOutcome(true, false);
  passes.onBegin(1'910'000'000'000);
  passes.onLevel(0.0F, 0, 0);
  passes.onOutcome(false, false);
  passes.onBegin(1'970'000'000'000);  // the run ends in this pass
  passes.onLevel(0.1F, 4, 2);
  ASSERT_TRUE(passes.close());
  EXPECT_EQ(readText(path),
            "pass,t_ns,battery_bits,battery,duty_cycle,active_period,sent,aggregated\n"
            "1,1850123456789,3f266666,0.649999976,45,27,1,0\n"
            "2,1910000000000,00000000,0,0,0,0,0\n"
            "3,1970000000000,3dcccccd,0.100000001,4,2,,\n");
  EXPECT_EQ(std::strtof("0.649999976", nullptr), 0.65F);
  std::remove(path.c_str());
}

TEST(OutputFile, ReportsAFileItCannotCreate) {
  OutputFile f;
  EXPECT_FALSE(f.open("/nonexistent-dir/x/console.log"));
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(cannotCreate("/nonexistent-dir/x/console.log"),
            "cannot create /nonexistent-dir/x/console.log: No such file or directory");
}

// A full disk: the failure names the file and the system's reason.
TEST(OutputFile, AFullDiskNamesTheFile) {
  OutputFile f;
  ASSERT_TRUE(f.open("/dev/full"));
  const std::vector<char> block(3U << 20, 'x');  // beyond the buffer: written on the way
  f.write(block.data(), block.size());
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.failure(),
            "writing /dev/full failed: No space left on device (the file is incomplete)");
}

// A CSV file that a limit on file sizes (as a full disk) cuts in the middle
// of a row: closed, it ends at its last whole row, and says so.
TEST(OutputFile, ATextFileCutShortEndsAtItsLastWholeLine) {
  const std::string path = tempPath("cut.csv");
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 10'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  OutputFile f;
  ASSERT_TRUE(f.open(path));
  const std::string row = "1234,5678901234,3dcccccd,0.100000001\n";  // 37 bytes
  for (int i = 0; i < 100'000; ++i) f.write(row.data(), row.size());
  const bool closed = f.close();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_FALSE(closed);
  EXPECT_EQ(f.failure(), "writing " + path +
                             " failed: File too large (the file ends at its last whole line)");
  const std::string text = readText(path);
  EXPECT_EQ(text.size(), 10'000 / row.size() * row.size());
  EXPECT_EQ(text.substr(text.size() - row.size()), row);
  std::remove(path.c_str());
}

TEST(OutputFile, CutToTheLastWholeLine) {
  const std::string path = tempPath("lines.txt");
  const std::pair<std::string, std::string> cases[] = {
      {"a,b\nc,d\n", "a,b\nc,d\n"},  // whole: unchanged
      {"a,b\nc,", "a,b\n"},
      {"no line end", ""},
      {"", ""},
  };
  for (const auto &[written, kept] : cases) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(written.c_str(), file);
    std::fclose(file);
    EXPECT_TRUE(cutToLastWholeLine(path)) << written;
    EXPECT_EQ(readText(path), kept) << written;
  }
  // A file that is not there cannot be cut.
  std::remove(path.c_str());
  EXPECT_FALSE(cutToLastWholeLine(path));
}

TEST(OutputFile, NoFailureWhenEveryByteArrived) {
  const std::string path = tempPath("whole");
  OutputFile f;
  ASSERT_TRUE(f.open(path));
  f.write("abc", 3);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(f.failure(), "");
  EXPECT_EQ(readText(path), "abc");
  std::remove(path.c_str());
}

}  // namespace
