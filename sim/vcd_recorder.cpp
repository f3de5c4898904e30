#include "vcd_recorder.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "number_text.h"

namespace velkor::world {

namespace {

constexpr VcdSignalInfo kSignals[kVcdSignals] = {
    {"led6", 1},      {"led7", 1},        {"pf8", 1},
    {"radio_sdn", 1}, {"radio_nirq", 1},  {"radio_state", 4},
    {"energy_mode", 2}, {"i2c_busy", 1},  {"console_tx", 1},
};

constexpr Nanos kNanosPerTick = 1000;  // timescale 1 us

char identifier(VcdSignal signal) { return static_cast<char>('!' + static_cast<int>(signal)); }

uint32_t masked(VcdSignal signal, uint32_t value) {
  const unsigned width = kSignals[static_cast<unsigned>(signal)].width;
  return width >= 32 ? value : value & ((1U << width) - 1U);
}

// Time and value lines are formatted by hand, not with snprintf: a
// simulated day writes some 400,000 of each. A time line is '#' and the
// tick in decimal, as "%" PRId64 prints it.

// Longest time line, "#-9223372036854775808\n", and value line,
// "b<32 digits> <id>\n".
constexpr std::size_t kTimeText = 22;
constexpr std::size_t kValueText = 36;

char *putTime(char *out, int64_t tick) {
  *out++ = '#';
  out = text::putSigned(out, tick);
  *out++ = '\n';
  return out;
}

// A scalar as "0<id>" or "1<id>", a vector in binary without leading zeros
// as "b101 <id>".
char *putValue(char *out, VcdSignal signal, uint32_t value) {
  const unsigned width = kSignals[static_cast<unsigned>(signal)].width;
  if (width == 1) {
    *out++ = (value & 1U) != 0 ? '1' : '0';
  } else {
    *out++ = 'b';
    bool seenOne = false;
    for (int b = static_cast<int>(width) - 1; b >= 0; --b) {
      const bool one = ((value >> b) & 1U) != 0;
      if (one) seenOne = true;
      if (seenOne || b == 0) *out++ = one ? '1' : '0';
    }
    *out++ = ' ';
  }
  *out++ = identifier(signal);
  *out++ = '\n';
  return out;
}

}  // namespace

const VcdSignalInfo &vcdSignalInfo(VcdSignal signal) {
  return kSignals[static_cast<unsigned>(signal)];
}

bool VcdRecorder::open(const std::string &path) { return file_.open(path); }

void VcdRecorder::setInitial(VcdSignal signal, uint32_t value) {
  if (headerWritten_) return;
  initial_[static_cast<unsigned>(signal)] = masked(signal, value);
  current_[static_cast<unsigned>(signal)] = initial_[static_cast<unsigned>(signal)];
}

void VcdRecorder::setWindow(Nanos from, Nanos to) {
  fromTick_ = from > 0 ? from / kNanosPerTick : 0;
  // A change in the last, partial microsecond before `to` is still inside.
  toTick_ = to == INT64_MAX ? INT64_MAX : (to + kNanosPerTick - 1) / kNanosPerTick;
}

void VcdRecorder::change(VcdSignal signal, uint32_t value, Nanos at) {
  if (!file_.isOpen()) return;
  if (at < 0) at = 0;
  // Sorted insertion from the back: changes arrive nearly in order.
  const Pending entry{at, sequence_++, signal, masked(signal, value)};
  std::size_t i = pending_.size();
  while (i > head_ && pending_[i - 1].at > at) --i;
  if (i == pending_.size()) {
    pending_.push_back(entry);
  } else {
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(i), entry);
  }
  if (at > latest_) latest_ = at;
  if (latest_ - pending_[head_].at > 2 * kReorderWindow) flushUpTo(latest_ - kReorderWindow);
}

// The header, and every signal's value at startTick: the initial values
// moved on by the changes before the window.
void VcdRecorder::writeHeader(int64_t startTick) {
  char line[160];
  const char *head =
      "$version velkor-sim signals $end\n"
      "$timescale 1 us $end\n"
      "$scope module node $end\n";
  file_.write(head, std::char_traits<char>::length(head));
  for (unsigned i = 0; i < kVcdSignals; ++i) {
    const auto signal = static_cast<VcdSignal>(i);
    int n = 0;
    if (kSignals[i].width == 1) {
      n = std::snprintf(line, sizeof line, "$var wire 1 %c %s $end\n", identifier(signal),
                        kSignals[i].name);
    } else {
      n = std::snprintf(line, sizeof line, "$var reg %u %c %s [%u:0] $end\n", kSignals[i].width,
                        identifier(signal), kSignals[i].name, kSignals[i].width - 1);
    }
    file_.write(line, static_cast<std::size_t>(n));
  }
  const char *tail = "$upscope $end\n$enddefinitions $end\n";
  file_.write(tail, std::char_traits<char>::length(tail));
  char values[kTimeText + kVcdSignals * kValueText];
  char *end = putTime(values, startTick);
  const char *dump = "$dumpvars\n";
  std::memcpy(end, dump, std::char_traits<char>::length(dump));
  end += std::char_traits<char>::length(dump);
  for (unsigned i = 0; i < kVcdSignals; ++i) {
    end = putValue(end, static_cast<VcdSignal>(i), current_[i]);
  }
  file_.write(values, static_cast<std::size_t>(end - values));
  file_.write("$end\n", 5);
  headerWritten_ = true;
  lastWrittenTime_ = startTick;
}

void VcdRecorder::emitGroup() {
  if (groupTime_ < 0) return;
  if (groupTime_ < fromTick_ || groupTime_ >= toTick_) {
    // Outside the window: before it, the values move on unwritten (the
    // header dumps them at the window's start); after it, nothing is kept.
    for (uint32_t touched = groupTouched_; touched != 0; touched &= touched - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctz(touched));
      if (groupTime_ < fromTick_) current_[i] = group_[i];
    }
    groupTouched_ = 0;
    groupTime_ = -1;
    return;
  }
  if (!headerWritten_) writeHeader(fromTick_);
  // The group's time line and value lines, formatted into the file's
  // buffer.
  char *const text = file_.claim(kTimeText + kVcdSignals * kValueText);
  char *end = text;
  bool timeWritten = false;
  for (uint32_t touched = groupTouched_; touched != 0; touched &= touched - 1) {
    const auto i = static_cast<unsigned>(__builtin_ctz(touched));
    if (group_[i] == current_[i]) continue;
    if (!timeWritten && groupTime_ != lastWrittenTime_) {
      end = putTimeLine(end, groupTime_);
      lastWrittenTime_ = groupTime_;
    }
    timeWritten = true;
    current_[i] = group_[i];
    end = putValue(end, static_cast<VcdSignal>(i), group_[i]);
    ++written_;
  }
  groupTouched_ = 0;
  file_.commit(end);
  groupTime_ = -1;
}

char *VcdRecorder::putTimeLine(char *out, int64_t tick) {
  const int64_t delta = tick - timeTick_;
  if (timeTick_ < 0 || delta < 0 || delta >= 1'000'000) {
    char *const digits = out + 1;
    char *const end = putTime(out, tick);
    timeLength_ = static_cast<unsigned>(end - 1 - digits);
    if (tick >= 0 && timeLength_ <= sizeof timeDigits_) {
      std::memcpy(timeDigits_, digits, timeLength_);
      timeTick_ = tick;
    } else {
      timeTick_ = -1;
    }
    return end;
  }
  // Add delta to the decimal digits, from the last one up.
  auto carry = static_cast<uint32_t>(delta);
  for (unsigned i = timeLength_; i > 0 && carry != 0; --i) {
    const uint32_t sum = static_cast<uint32_t>(timeDigits_[i - 1] - '0') + carry;
    timeDigits_[i - 1] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  if (carry != 0) {  // the number grows by digits at the front
    char front[8];
    unsigned n = 0;
    for (; carry != 0; carry /= 10) front[n++] = static_cast<char>('0' + carry % 10);
    std::memmove(timeDigits_ + n, timeDigits_, timeLength_);
    for (unsigned i = 0; i < n; ++i) timeDigits_[i] = front[n - 1 - i];
    timeLength_ += n;
  }
  timeTick_ = tick;
  *out++ = '#';
  std::memcpy(out, timeDigits_, timeLength_);
  out += timeLength_;
  *out++ = '\n';
  return out;
}

void VcdRecorder::flushUpTo(Nanos limit) {
  const std::size_t count = pending_.size();
  while (head_ < count && pending_[head_].at <= limit) {
    const Pending &p = pending_[head_++];
    int64_t tick = p.at / kNanosPerTick;
    // A change that arrives later than the window allows is written at the
    // earliest time still open, so that times never go back.
    const int64_t earliest =
        groupTime_ >= 0 ? groupTime_ : (lastWrittenTime_ >= 0 ? lastWrittenTime_ : 0);
    if (tick < earliest) tick = earliest;
    if (tick != groupTime_) {
      emitGroup();
      groupTime_ = tick;
    }
    const auto i = static_cast<unsigned>(p.signal);
    group_[i] = p.value;
    groupTouched_ |= 1U << i;
  }
  // Written changes leave the queue once they are the larger part of it.
  if (head_ == count) {
    pending_.clear();
    head_ = 0;
  } else if (head_ > count / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

bool VcdRecorder::close(Nanos end) {
  if (!file_.isOpen()) return false;
  flushUpTo(INT64_MAX);
  emitGroup();
  int64_t endTick = end / kNanosPerTick;
  if (endTick > toTick_) endTick = toTick_;
  // A run that ended before the window opened: the values at its end.
  if (!headerWritten_) writeHeader(fromTick_ < endTick ? fromTick_ : endTick);
  if (endTick > lastWrittenTime_) {
    char line[kTimeText];
    file_.write(line, static_cast<std::size_t>(putTime(line, endTick) - line));
  }
  return file_.close();
}

}  // namespace velkor::world
