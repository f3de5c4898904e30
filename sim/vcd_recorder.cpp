#include "vcd_recorder.h"

#include <algorithm>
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

// Every value line of every signal, made once: a change then copies its
// line instead of formatting it. Indexed by signal and masked value.
constexpr unsigned kMaxTableWidth = 4;
constexpr unsigned kTableValues = 1U << kMaxTableWidth;
struct alignas(16) ValueLine {  // 16 bytes: an entry's place is a shift away
  char text[8];  // "b1000 &\n" is the longest
  uint8_t length;
};
struct ValueLines {
  ValueLine line[kVcdSignals][kTableValues];
  constexpr ValueLines() : line{} {
    for (unsigned s = 0; s < kVcdSignals; ++s) {
      const unsigned width = kSignals[s].width;
      for (uint32_t value = 0; value < (1U << width); ++value) {
        ValueLine &l = line[s][value];
        unsigned n = 0;
        if (width == 1) {
          l.text[n++] = value != 0 ? '1' : '0';
        } else {
          l.text[n++] = 'b';
          bool seenOne = false;
          for (int b = static_cast<int>(width) - 1; b >= 0; --b) {
            const bool one = ((value >> b) & 1U) != 0;
            if (one) seenOne = true;
            if (seenOne || b == 0) l.text[n++] = one ? '1' : '0';
          }
          l.text[n++] = ' ';
        }
        l.text[n++] = static_cast<char>('!' + s);
        l.text[n++] = '\n';
        l.length = static_cast<uint8_t>(n);
      }
    }
  }
};
constexpr bool widthsFitTheTable() {
  for (const VcdSignalInfo &info : kSignals) {
    if (info.width > kMaxTableWidth) return false;
  }
  return true;
}
static_assert(widthsFitTheTable(), "a wider signal needs a larger table of value lines");
constexpr ValueLines kValueLines{};

constexpr bool masksFollowTheWidths() {
  for (unsigned i = 0; i < kVcdSignals; ++i) {
    if (kVcdValueMasks[i] != (1U << kSignals[i].width) - 1U) return false;
  }
  return true;
}
static_assert(masksFollowTheWidths(), "kVcdValueMasks holds each signal's width");

// The most a group writes: its time line and a line per signal.
constexpr std::size_t kGroupText = kTimeText + kVcdSignals * kValueText;
// What a flush claims of the file's buffer at a time.
constexpr std::size_t kFlushRoom = 64 * 1024;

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

void VcdRecorder::pulses(VcdSignal signal, const Nanos *ends, std::size_t count, Nanos width) {
  if (!file_.isOpen()) return;
  const uint32_t high = 1U & kVcdValueMasks[static_cast<unsigned>(signal)];
  for (std::size_t i = 0; i < count; ++i) {
    const Nanos end = ends[i] < 0 ? 0 : ends[i];
    const Nanos start = ends[i] - width < 0 ? 0 : ends[i] - width;
    // Both changes after every held one, neither taking another's place,
    // room for both: appended here with change()'s two window checks.
    if (start < end && tail_ + 2 <= queue_.size() &&
        (head_ == tail_ || queue_[tail_ - 1].at < start)) {
      // In locals: the stores into the queue could otherwise alias them.
      Pending *const queue = queue_.data();
      std::size_t tail = tail_;
      Nanos latest = latest_ > start ? latest_ : start;
      queue[tail++] = Pending{start, high, signal};
      if (latest - queue[head_].at > 2 * kReorderWindow) {
        tail_ = tail;
        latest_ = latest;
        flushUpTo(latest - kReorderWindow);
        tail = tail_;  // a flush only takes changes out: the room is still there
      }
      if (end > latest) latest = end;
      queue[tail++] = Pending{end, 0, signal};
      tail_ = tail;
      latest_ = latest;
      if (latest - queue[head_].at > 2 * kReorderWindow) flushUpTo(latest - kReorderWindow);
    } else {
      change(signal, 1, ends[i] - width);
      change(signal, 0, ends[i]);
    }
  }
}

// A late change goes after every held change of its time or earlier.
void VcdRecorder::changeLate(const Pending &entry) {
  if (tail_ == queue_.size()) makeRoom();
  std::size_t i = tail_ - 1;
  while (i > head_ && queue_[i - 1].at > entry.at) --i;
  std::copy_backward(queue_.begin() + static_cast<std::ptrdiff_t>(i),
                     queue_.begin() + static_cast<std::ptrdiff_t>(tail_),
                     queue_.begin() + static_cast<std::ptrdiff_t>(tail_ + 1));
  queue_[i] = entry;
  ++tail_;
  if (latest_ - queue_[head_].at > 2 * kReorderWindow) flushUpTo(latest_ - kReorderWindow);
}

// Room for one more change at the tail: the written ones leave the queue,
// or it grows.
void VcdRecorder::makeRoom() {
  if (head_ > 0) {
    std::copy(queue_.begin() + static_cast<std::ptrdiff_t>(head_),
              queue_.begin() + static_cast<std::ptrdiff_t>(tail_), queue_.begin());
    tail_ -= head_;
    head_ = 0;
  }
  if (tail_ == queue_.size()) queue_.resize(queue_.empty() ? 1024 : 2 * queue_.size());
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

[[gnu::always_inline]] inline char *VcdRecorder::putTimeLine(char *out, int64_t tick) {
  constexpr uint64_t kLow = 100'000'000;  // the last eight digits
  constexpr uint64_t kLast = 10'000;      // the last four
  const auto t = static_cast<uint64_t>(tick);
  *out++ = '#';
  if (t >= midBase_ && t - midBase_ < kLast) {
    // Only the last four digits differ from the cached ones.
    std::memcpy(out, highDigits_, 16);
    out += highLength_;
    std::memcpy(out, midDigits_, 4);
    out = text::putFourDigits(out + 4, static_cast<uint32_t>(t - midBase_));
  } else {
    if (t < highBase_ || t - highBase_ >= kLow) {
      const uint64_t high = t / kLow;
      highBase_ = high * kLow;
      highLength_ = high == 0 ? 0U
                              : static_cast<unsigned>(text::putUnsigned(highDigits_, high) -
                                                      highDigits_);
    }
    if (highLength_ == 0) {
      out = text::putUnsigned(out, t);
      midBase_ = UINT64_MAX;
    } else {
      std::memcpy(out, highDigits_, 16);
      out += highLength_;
      const auto low = static_cast<uint32_t>(t - highBase_);
      out = text::putEightDigits(out, low);
      std::memcpy(midDigits_, out - 8, 4);
      midBase_ = t - low % kLast;
    }
  }
  *out++ = '\n';
  return out;
}

void VcdRecorder::claim(Cursor &cursor) {
  if (cursor.at != nullptr) file_.commit(cursor.at);
  cursor.at = file_.claim(kFlushRoom);
  cursor.last = cursor.at + (kFlushRoom - kGroupText);
}

// Writes the group of `time` (the signals in `touched` set to group_'s
// values): the time line and a line per signal whose value it changes, in
// signal order.
[[gnu::always_inline]] inline void VcdRecorder::emitGroup(Cursor &cursor, int64_t time,
                                                          uint32_t touched) {
  // The window's ends come with the cursor: the lines written through it
  // could alias any member, so these are not read back after each.
  if (time < cursor.fromTick || time >= cursor.toTick) [[unlikely]] {
    // Outside the window: before it, the values move on unwritten (the
    // header dumps them at the window's start); after it, nothing is kept.
    if (time < fromTick_) {
      for (; touched != 0; touched &= touched - 1) {
        const auto i = static_cast<unsigned>(__builtin_ctz(touched));
        current_[i] = group_[i];
      }
    }
    return;
  }
  if (!headerWritten_) [[unlikely]] {
    // The header goes before what the cursor holds: none of it is written
    // before the header.
    if (cursor.at != nullptr) file_.commit(cursor.at);
    writeHeader(fromTick_);
    cursor.at = nullptr;
  }
  uint32_t changed = 0;
  for (; touched != 0; touched &= touched - 1) {
    const auto i = static_cast<unsigned>(__builtin_ctz(touched));
    if (group_[i] != current_[i]) changed |= 1U << i;
  }
  if (changed == 0) return;
  if (cursor.at == nullptr || cursor.at > cursor.last) [[unlikely]] claim(cursor);
  char *end = cursor.at;
  if (time != lastWrittenTime_) {
    end = putTimeLine(end, time);
    lastWrittenTime_ = time;
  }
  for (; changed != 0; changed &= changed - 1) {
    const auto i = static_cast<unsigned>(__builtin_ctz(changed));
    const uint32_t value = group_[i];
    current_[i] = value;
    const ValueLine &line = kValueLines.line[i][value];
    std::memcpy(end, line.text, sizeof line.text);
    end += line.length;
    ++written_;
  }
  cursor.at = end;
}

void VcdRecorder::flushUpTo(Nanos limit) {
  const Pending *const queue = queue_.data();
  const std::size_t tail = tail_;
  std::size_t next = head_;
  // The group being assembled (time -1: none yet).
  int64_t time = groupTime_;
  uint32_t touched = groupTouched_;
  Cursor cursor{nullptr, nullptr, fromTick_, toTick_};
  for (; next < tail && queue[next].at <= limit; ++next) {
    const Pending &p = queue[next];
    int64_t tick = p.at / kNanosPerTick;
    if (tick != time) {
      // A change that arrives later than the window allows is written at
      // the earliest time still open, so that times never go back.
      const int64_t earliest = time >= 0 ? time : (lastWrittenTime_ >= 0 ? lastWrittenTime_ : 0);
      if (tick < earliest) tick = earliest;
      if (tick != time) {
        if (time >= 0) emitGroup(cursor, time, touched);
        time = tick;
        touched = 0;
      }
    }
    const auto i = static_cast<unsigned>(p.signal);
    group_[i] = p.value;
    touched |= 1U << i;
  }
  if (cursor.at != nullptr) file_.commit(cursor.at);
  groupTime_ = time;
  groupTouched_ = touched;
  head_ = next;
  if (next == tail) head_ = tail_ = 0;
}

bool VcdRecorder::close(Nanos end) {
  if (!file_.isOpen()) return false;
  flushUpTo(INT64_MAX);
  if (groupTime_ >= 0) {
    Cursor cursor{nullptr, nullptr, fromTick_, toTick_};
    emitGroup(cursor, groupTime_, groupTouched_);
    if (cursor.at != nullptr) file_.commit(cursor.at);
  }
  groupTime_ = -1;
  groupTouched_ = 0;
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
