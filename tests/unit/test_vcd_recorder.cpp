// The waveform recorder writes standard VCD: header, initial values, times
// that only increase, changes in time order even when reported late.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vcd_recorder.h"
#include "vcd_test_reader.h"

namespace {

using namespace velkor::world;
using velkor::testing::readVcd;
using velkor::testing::VcdFile;

constexpr Nanos kUs = 1000;

std::string tempPath(const char *name) {
  return ::testing::TempDir() + "/" + name + std::to_string(::getpid()) + ".vcd";
}

TEST(VcdRecorder, HeaderDeclaresEverySignalAndTheInitialValues) {
  const std::string path = tempPath("header");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  vcd.setInitial(VcdSignal::Pf8, 1);
  vcd.setInitial(VcdSignal::RadioState, 3);
  ASSERT_TRUE(vcd.close(10 * kUs));
  const VcdFile file = readVcd(path);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.timescale, "1 us");
  for (unsigned i = 0; i < kVcdSignals; ++i) {
    const VcdSignalInfo &info = vcdSignalInfo(static_cast<VcdSignal>(i));
    ASSERT_EQ(file.width.count(info.name), 1U) << info.name;
    EXPECT_EQ(file.width.at(info.name), info.width);
    ASSERT_EQ(file.initial.count(info.name), 1U) << info.name;
  }
  EXPECT_EQ(file.initial.at("pf8"), 1U);
  EXPECT_EQ(file.initial.at("radio_state"), 3U);
  EXPECT_EQ(file.initial.at("led7"), 0U);
  EXPECT_EQ(file.lastTime, 10);
  std::remove(path.c_str());
}

TEST(VcdRecorder, LateChangesAreWrittenInTimeOrder) {
  const std::string path = tempPath("order");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  vcd.change(VcdSignal::Led7, 1, 1000 * kUs);
  vcd.change(VcdSignal::EnergyMode, 2, 1500 * kUs);
  // A console character reported when it ended, begun before the mode change.
  vcd.change(VcdSignal::ConsoleTx, 0, 1487 * kUs);
  vcd.change(VcdSignal::ConsoleTx, 1, 1400 * kUs);
  vcd.change(VcdSignal::RadioState, 8, 1200 * kUs);
  // Far later changes push the early ones out of the window.
  vcd.change(VcdSignal::Led7, 0, 60'000'000 * kUs);
  ASSERT_TRUE(vcd.close(61'000'000 * kUs));
  const VcdFile file = readVcd(path);
  ASSERT_EQ(file.error, "");
  ASSERT_EQ(file.changes.at("console_tx").size(), 2U);
  EXPECT_EQ(file.changes.at("console_tx")[0].time, 1400);
  EXPECT_EQ(file.changes.at("console_tx")[0].value, 1U);
  EXPECT_EQ(file.changes.at("console_tx")[1].time, 1487);
  EXPECT_EQ(file.changes.at("radio_state")[0].time, 1200);
  EXPECT_EQ(file.changes.at("radio_state")[0].value, 8U);
  EXPECT_EQ(file.changes.at("energy_mode")[0].value, 2U);
  ASSERT_EQ(file.changes.at("led7").size(), 2U);
  EXPECT_EQ(file.changes.at("led7")[1].time, 60'000'000);
  EXPECT_EQ(vcd.changesWritten(), 6U);
  std::remove(path.c_str());
}

TEST(VcdRecorder, UnchangedValuesAndSubMicrosecondPulsesAreNotWritten) {
  const std::string path = tempPath("glitch");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  vcd.change(VcdSignal::Led6, 0, 5 * kUs);              // already 0
  vcd.change(VcdSignal::RadioNirq, 1, 7 * kUs + 100);   // a 300 ns pulse
  vcd.change(VcdSignal::RadioNirq, 0, 7 * kUs + 400);
  vcd.change(VcdSignal::RadioSdn, 1, 20 * kUs + 999);   // rounded down to 20 us
  vcd.change(VcdSignal::RadioSdn, 0, 30 * kUs + 999);
  ASSERT_TRUE(vcd.close(100 * kUs));
  const VcdFile file = readVcd(path);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.changes.count("led6"), 0U);
  EXPECT_EQ(file.changes.count("radio_nirq"), 0U);
  ASSERT_EQ(file.changes.at("radio_sdn").size(), 2U);
  EXPECT_EQ(file.changes.at("radio_sdn")[0].time, 20);
  EXPECT_EQ(file.changes.at("radio_sdn")[1].time, 30);
  std::remove(path.c_str());
}

TEST(VcdRecorder, MultiBitValuesAreBinaryAndMasked) {
  const std::string path = tempPath("bits");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  const uint32_t states[] = {1, 3, 7, 8, 0, 0x1F};
  Nanos t = 10 * kUs;
  for (const uint32_t s : states) vcd.change(VcdSignal::RadioState, s, t += 10 * kUs);
  ASSERT_TRUE(vcd.close(t + kUs));
  const VcdFile file = readVcd(path);
  ASSERT_EQ(file.error, "");
  const auto &changes = file.changes.at("radio_state");
  ASSERT_EQ(changes.size(), 6U);
  const uint32_t expected[] = {1, 3, 7, 8, 0, 0xF};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(changes[i].value, expected[i]) << i;
  // The file spells them as VCD binary vectors.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("b1000 &\n"), std::string::npos);
  EXPECT_NE(text.str().find("b0 &\n"), std::string::npos);
  std::remove(path.c_str());
}

// Every line of the file after $enddefinitions.
std::vector<std::string> bodyLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  bool body = false;
  for (std::string line; std::getline(in, line);) {
    if (body) lines.push_back(line);
    if (line == "$enddefinitions $end") body = true;
  }
  return lines;
}

TEST(VcdRecorder, TimesOfEveryLengthAreWrittenInDecimal) {
  const std::string path = tempPath("times");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  // 9, 10, 99, 100, ... up to 16 digits, the most a time in nanoseconds
  // allows at 1 us per tick.
  std::vector<std::string> expected = {"#0"};
  uint32_t level = 0;
  int64_t power = 10;
  for (int digits = 1; digits <= 15; ++digits, power *= 10) {
    for (const int64_t tick : {power - 1, power}) {
      level ^= 1U;
      vcd.change(VcdSignal::Led6, level, tick * kUs + 999);
      expected.push_back(std::string("#").append(std::to_string(tick)));
    }
  }
  const int64_t endTick = power / 10 * 9 + 12345;
  ASSERT_TRUE(vcd.close(endTick * kUs));
  expected.push_back(std::string("#").append(std::to_string(endTick)));
  std::vector<std::string> times;
  for (const std::string &line : bodyLines(path)) {
    if (!line.empty() && line[0] == '#') times.push_back(line);
  }
  EXPECT_EQ(times, expected);
  std::remove(path.c_str());
}

TEST(VcdRecorder, EveryValueOfAVectorIsItsBinaryWithoutLeadingZeros) {
  const std::string path = tempPath("vectors");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  vcd.setInitial(VcdSignal::RadioState, 15);
  // 0 to 15 and back, one value per microsecond, with energy mode and a
  // scalar changing alongside.
  std::vector<std::string> expected;
  Nanos t = 0;
  for (uint32_t step = 0; step < 32; ++step) {
    const uint32_t value = step < 16 ? step : 31 - step;
    t += kUs;
    vcd.change(VcdSignal::RadioState, value, t);
    vcd.change(VcdSignal::EnergyMode, step % 3, t);
    vcd.change(VcdSignal::ConsoleTx, step % 2, t);
    std::string bits;
    for (uint32_t rest = value; rest != 0; rest >>= 1) bits.push_back(rest & 1U ? '1' : '0');
    if (bits.empty()) bits.push_back('0');
    std::reverse(bits.begin(), bits.end());
    expected.push_back(std::string("b").append(bits).append(" &"));
  }
  ASSERT_TRUE(vcd.close(t + kUs));
  std::vector<std::string> vectors;
  std::vector<std::string> scalars;
  for (const std::string &line : bodyLines(path)) {
    if (line.size() > 2 && line[0] == 'b' && line.back() == '&') vectors.push_back(line);
    if (line.size() == 2 && line[1] == ')') scalars.push_back(line);
  }
  // The initial value first; 15 again at the turn is no change.
  expected.insert(expected.begin(), "b1111 &");
  expected.erase(expected.begin() + 17);
  EXPECT_EQ(vectors, expected);
  // console_tx: initial 0, then 1 and 0 alternately from the second step.
  ASSERT_EQ(scalars.size(), 32U);
  for (size_t i = 0; i < scalars.size(); ++i) EXPECT_EQ(scalars[i], i % 2 == 0 ? "0)" : "1)") << i;
  std::remove(path.c_str());
}

TEST(VcdRecorder, TooLateChangeStillKeepsTimesIncreasing) {
  const std::string path = tempPath("late");
  VcdRecorder vcd;
  ASSERT_TRUE(vcd.open(path));
  vcd.change(VcdSignal::Led7, 1, 1 * kUs);
  vcd.change(VcdSignal::Led7, 0, 100'000 * kUs);  // flushes the first
  vcd.change(VcdSignal::Led7, 1, 200'000 * kUs);  // flushes up to 195 ms
  vcd.change(VcdSignal::Pf8, 1, 2 * kUs);         // far outside the window
  ASSERT_TRUE(vcd.close(300'000 * kUs));
  const VcdFile file = readVcd(path);
  EXPECT_EQ(file.error, "");
  ASSERT_EQ(file.changes.at("pf8").size(), 1U);
  EXPECT_GE(file.changes.at("pf8")[0].time, 100'000);
  std::remove(path.c_str());
}

}  // namespace

namespace {

// A window of the run: the file opens at its start with every value there
// (what the changes before it left), holds the changes inside it only and
// ends at its end.
TEST(VcdRecorder, WindowStartsWithTheValuesThereAndKeepsOnlyItsChanges) {
  const std::string path = tempPath("window");
  VcdRecorder vcd;
  vcd.setWindow(100 * kUs, 200 * kUs);
  ASSERT_TRUE(vcd.open(path));
  vcd.setInitial(VcdSignal::RadioState, 1);
  vcd.change(VcdSignal::Led7, 1, 10 * kUs);          // before: only its value at 100 us
  vcd.change(VcdSignal::RadioState, 3, 50 * kUs);    // before
  vcd.change(VcdSignal::RadioState, 8, 99 * kUs);    // before, the last one counts
  vcd.change(VcdSignal::Pf8, 1, 100 * kUs);          // at the start: inside
  vcd.change(VcdSignal::Led7, 0, 150 * kUs);         // inside
  vcd.change(VcdSignal::Led6, 1, 200 * kUs);         // at the end: outside
  vcd.change(VcdSignal::RadioState, 7, 250 * kUs);   // after
  ASSERT_TRUE(vcd.close(300 * kUs));
  const VcdFile file = readVcd(path);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.initial.at("led7"), 1U);
  EXPECT_EQ(file.initial.at("radio_state"), 8U);
  EXPECT_EQ(file.initial.at("led6"), 0U);
  ASSERT_EQ(file.changes.count("pf8"), 1U);
  EXPECT_EQ(file.changes.at("pf8").front().time, 100);
  ASSERT_EQ(file.changes.count("led7"), 1U);
  ASSERT_EQ(file.changes.at("led7").size(), 1U);
  EXPECT_EQ(file.changes.at("led7")[0].time, 150);
  EXPECT_EQ(file.changes.count("led6"), 0U);
  EXPECT_EQ(file.changes.count("radio_state"), 0U);
  EXPECT_EQ(file.lastTime, 200);
  // The dump is at the window's start, not at 0.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("#100\n$dumpvars\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("#0\n"), std::string::npos);
  std::remove(path.c_str());
}

// A run that ends before the window opens still leaves a whole file: the
// values at its end.
TEST(VcdRecorder, RunEndingBeforeTheWindowLeavesItsLastValues) {
  const std::string path = tempPath("early");
  VcdRecorder vcd;
  vcd.setWindow(1000 * kUs, 2000 * kUs);
  ASSERT_TRUE(vcd.open(path));
  vcd.change(VcdSignal::EnergyMode, 2, 10 * kUs);
  ASSERT_TRUE(vcd.close(500 * kUs));
  const VcdFile file = readVcd(path);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.initial.at("energy_mode"), 2U);
  EXPECT_TRUE(file.changes.empty());
  EXPECT_EQ(file.lastTime, 500);
  std::remove(path.c_str());
}

}  // namespace

namespace {

// The recorder's rules written the plain way, for comparison: changes kept
// sorted by time (a change after every earlier-or-equal one), a flush to
// 5 ms behind the latest change once the held ones span 10 ms, one group
// per microsecond with each signal's last value, a change that comes after
// its time was written moved to the earliest time still open, and each line
// printed with snprintf.
class PlainVcd {
 public:
  PlainVcd(int64_t fromTick, int64_t toTick) : from_(fromTick), to_(toTick) {}
  void setInitial(VcdSignal s, uint32_t v) { current_[static_cast<unsigned>(s)] = mask(s, v); }
  void change(VcdSignal s, uint32_t v, Nanos at) {
    if (at < 0) at = 0;
    std::size_t i = held_.size();
    while (i > 0 && held_[i - 1].at > at) --i;
    held_.insert(held_.begin() + static_cast<std::ptrdiff_t>(i), Held{at, s, mask(s, v)});
    if (at > latest_) latest_ = at;
    if (latest_ - held_.front().at > 2 * VcdRecorder::kReorderWindow) {
      flush(latest_ - VcdRecorder::kReorderWindow);
    }
  }
  // The body after $enddefinitions, as the recorder writes it.
  std::string close(Nanos end) {
    flush(INT64_MAX);
    emit();
    int64_t endTick = std::min(end / 1000, to_);
    if (!dumped_) dump(std::min(from_, endTick));
    if (endTick > lastWritten_) timeLine(endTick);
    return out_;
  }

 private:
  struct Held {
    Nanos at;
    VcdSignal signal;
    uint32_t value;
  };
  static uint32_t mask(VcdSignal s, uint32_t v) {
    return v & ((1U << vcdSignalInfo(s).width) - 1U);
  }
  static std::string line(unsigned i, uint32_t v) {
    char text[64];
    const unsigned width = vcdSignalInfo(static_cast<VcdSignal>(i)).width;
    if (width == 1) {
      std::snprintf(text, sizeof text, "%u%c\n", v, static_cast<char>('!' + i));
    } else {
      std::string bits;
      for (uint32_t rest = v; rest != 0; rest >>= 1) bits.push_back(rest & 1U ? '1' : '0');
      std::reverse(bits.begin(), bits.end());
      std::snprintf(text, sizeof text, "b%s %c\n", bits.empty() ? "0" : bits.c_str(),
                    static_cast<char>('!' + i));
    }
    return text;
  }
  // Appended piece by piece (GCC 12 at -O3 warns falsely about a literal
  // added to a temporary string).
  void timeLine(int64_t tick) {
    out_ += '#';
    out_ += std::to_string(tick);
    out_ += '\n';
  }
  void dump(int64_t tick) {
    timeLine(tick);
    out_ += "$dumpvars\n";
    for (unsigned i = 0; i < kVcdSignals; ++i) out_ += line(i, current_[i]);
    out_ += "$end\n";
    dumped_ = true;
    lastWritten_ = tick;
  }
  void flush(Nanos limit) {
    while (!held_.empty() && held_.front().at <= limit) {
      const Held h = held_.front();
      held_.erase(held_.begin());
      int64_t tick = h.at / 1000;
      const int64_t earliest = groupTime_ >= 0 ? groupTime_ : std::max<int64_t>(lastWritten_, 0);
      tick = std::max(tick, earliest);
      if (tick != groupTime_) {
        emit();
        groupTime_ = tick;
      }
      group_[static_cast<unsigned>(h.signal)] = h.value;
      touched_[static_cast<unsigned>(h.signal)] = true;
    }
  }
  void emit() {
    if (groupTime_ < 0) return;
    const bool inside = groupTime_ >= from_ && groupTime_ < to_;
    if (inside && !dumped_) dump(from_);
    bool timeWritten = false;
    for (unsigned i = 0; i < kVcdSignals; ++i) {
      if (!touched_[i]) continue;
      touched_[i] = false;
      if (!inside) {
        if (groupTime_ < from_) current_[i] = group_[i];
        continue;
      }
      if (group_[i] == current_[i]) continue;
      if (!timeWritten && groupTime_ != lastWritten_) {
        timeLine(groupTime_);
        lastWritten_ = groupTime_;
      }
      timeWritten = true;
      current_[i] = group_[i];
      out_ += line(i, group_[i]);
    }
    groupTime_ = -1;
  }

  int64_t from_;
  int64_t to_;
  std::vector<Held> held_;
  Nanos latest_ = 0;
  uint32_t current_[kVcdSignals] = {};
  uint32_t group_[kVcdSignals] = {};
  bool touched_[kVcdSignals] = {};
  int64_t groupTime_ = -1;
  int64_t lastWritten_ = -1;
  bool dumped_ = false;
  std::string out_;
};

std::string bodyText(const std::string &path) {
  std::string body;
  for (const std::string &line : bodyLines(path)) body += line + "\n";
  return body;
}

// Seeded streams of changes, mostly in order, with what the recorder must
// also get right: changes a little late (inside the window) and far too
// late, several at one moment, pulses shorter than a microsecond, values
// that change nothing, times across the digit boundaries of the time lines
// and a window.
TEST(VcdRecorder, WritesWhatThePlainRulesWriteForSeededStreams) {
  struct Case {
    const char *name;
    Nanos from;
    Nanos to;
    unsigned lateInWindow;   // per mille of changes a little late
    unsigned farTooLate;     // per mille of changes far too late
    Nanos meanGap;           // between changes
    Nanos start;             // time of the first change
  };
  const Case cases[] = {
      {"in order", 0, kForever, 0, 0, 200 * kUs, 0},
      {"late inside the window", 0, kForever, 150, 0, 300 * kUs, 0},
      {"far too late", 0, kForever, 50, 20, 2'000 * kUs, 0},
      {"dense, sub-microsecond", 0, kForever, 30, 0, 400, 0},
      {"across 10^8 us", 0, kForever, 50, 5, 20'000 * kUs, 99'000'000'000},
      {"window", 3'000'000 * kUs, 9'000'000 * kUs, 50, 5, 1'000 * kUs, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("plain");
    VcdRecorder vcd;
    PlainVcd plain(c.from > 0 ? c.from / 1000 : 0, c.to == kForever ? INT64_MAX : (c.to + 999) / 1000);
    vcd.setWindow(c.from, c.to);
    ASSERT_TRUE(vcd.open(path));
    vcd.setInitial(VcdSignal::RadioState, 3);
    plain.setInitial(VcdSignal::RadioState, 3);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state](uint64_t n) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state % n;
    };
    Nanos t = c.start;
    for (unsigned i = 0; i < 20'000; ++i) {
      if (next(10) == 0) {
        // A run of console characters: pulses, some overlapping, some of
        // no width, now and then one a little late.
        Nanos ends[6];
        const std::size_t count = 1 + next(6);
        const Nanos width = next(4) == 0 ? 0 : static_cast<Nanos>(next(200'000));
        Nanos end = t - (next(8) == 0 ? static_cast<Nanos>(next(3'000'000)) : 0);
        for (std::size_t k = 0; k < count; ++k) {
          end += static_cast<Nanos>(next(300'000));
          ends[k] = end;
          plain.change(VcdSignal::ConsoleTx, 1, end - width);
          plain.change(VcdSignal::ConsoleTx, 0, end);
        }
        vcd.pulses(VcdSignal::ConsoleTx, ends, count, width);
        if (end > t) t = end;
        continue;
      }
      const auto signal = static_cast<VcdSignal>(next(kVcdSignals));
      const auto value = static_cast<uint32_t>(next(3) == 0 ? next(32) : next(2));
      const uint64_t roll = next(1000);
      Nanos at = t;
      if (roll < c.farTooLate) {
        at = t - 40'000 * kUs - static_cast<Nanos>(next(100'000)) * kUs;
      } else if (roll < c.farTooLate + c.lateInWindow) {
        at = t - static_cast<Nanos>(next(4'000'000));
      } else if (next(4) != 0) {
        t += static_cast<Nanos>(next(static_cast<uint64_t>(2 * c.meanGap)));
        at = t;
      }
      vcd.change(signal, value, at);
      plain.change(signal, value, at);
    }
    const Nanos end = t + 5'000 * kUs;
    ASSERT_TRUE(vcd.close(end));
    const std::string written = bodyText(path);
    const std::string expected = plain.close(end);
    // On a difference, the lines around the first one.
    const auto first = static_cast<std::size_t>(
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
        written.begin());
    const std::size_t from = first > 80 ? first - 80 : 0;
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(written.substr(from, 160), expected.substr(from, 160)) << "at byte " << first;
    std::remove(path.c_str());
  }
}

}  // namespace

namespace {

// A pulse wider than the reorder window: the queue is flushed between its
// edges exactly as between two changes, so that a change coming a little
// late afterwards lands where it would after the two changes.
TEST(VcdRecorder, PulsesAreWrittenAsTheirTwoChanges) {
  constexpr Nanos kMs = 1'000'000;
  const Nanos ends[] = {30 * kMs, 31 * kMs};
  std::string bodies[2];
  for (int asPulses = 0; asPulses < 2; ++asPulses) {
    const std::string path = tempPath(asPulses != 0 ? "pulses" : "edges");
    VcdRecorder vcd;
    ASSERT_TRUE(vcd.open(path));
    vcd.change(VcdSignal::Led6, 1, 0);
    if (asPulses != 0) {
      vcd.pulses(VcdSignal::ConsoleTx, ends, 2, 8 * kMs);
    } else {
      for (const Nanos end : ends) {
        vcd.change(VcdSignal::ConsoleTx, 1, end - 8 * kMs);
        vcd.change(VcdSignal::ConsoleTx, 0, end);
      }
    }
    vcd.change(VcdSignal::Pf8, 1, 21 * kMs);  // late, inside the window
    ASSERT_TRUE(vcd.close(40 * kMs));
    bodies[asPulses] = bodyText(path);
    std::remove(path.c_str());
  }
  EXPECT_NE(bodies[0].find("#21000\n1#\n"), std::string::npos) << bodies[0];
  EXPECT_EQ(bodies[1], bodies[0]);
}

}  // namespace
