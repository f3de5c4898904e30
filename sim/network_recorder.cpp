#include "network_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "recorders.h"
#include "run_summary.h"
#include "timeline_page.h"

namespace velkor::world {

namespace {

// On-air layout of the network's packets (offsets in the bytes written to
// the transmit FIFO; multi-byte fields least significant byte first).
constexpr size_t kDestOffset = 0;
constexpr size_t kSrcOffset = 2;
constexpr size_t kTypeOffset = 3;
constexpr size_t kRhOffset = 4;
constexpr size_t kTempOffset = 8;
constexpr size_t kDcOffset = 12;
constexpr size_t kDataLength = 13;
constexpr uint8_t kDataType = 0;

// What became of a frame at the station it was addressed to.
enum Fate : uint8_t {
  kFateNone = 0,      // no such receiving station, or the frame is still on the air
  kFateReceived = 1,  // delivered with a good CRC
  kFateCollided = 2,
  kFateLost = 3,         // on the link
  kFateDamaged = 4,      // delivered with a bad CRC
  kFateNotHeard = 5,     // its receiver was not listening through it
  kFateCutShort = 6,     // the sender stopped early
};

uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// "44.041", "-0.002": thousandths as a decimal, exactly.
std::string thousandths(int64_t value) {
  char text[32];
  const int64_t whole = value / 1000;
  const int64_t part = value % 1000;
  std::snprintf(text, sizeof text, "%s%" PRId64 ".%03" PRId64, value < 0 ? "-" : "",
                whole < 0 ? -whole : whole, part < 0 ? -part : part);
  return text;
}

// "2015-01-01T00:02:01.234567Z" (microseconds); empty without an epoch.
std::string utcText(Nanos epoch, Nanos at) {
  if (epoch == 0) return {};
  const Nanos t = epoch + at;
  Nanos seconds = t / 1'000'000'000;
  Nanos micros = (t % 1'000'000'000) / 1000;
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  const auto clock = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&clock, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06" PRId64 "Z",
                parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                parts.tm_min, parts.tm_sec, micros);
  return text;
}

std::string ratioText(uint64_t part, uint64_t whole) {
  if (whole == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

const char *stationKindName(StationKind kind) {
  switch (kind) {
    case StationKind::Node: return "node";
    case StationKind::Sink: return "sink";
    case StationKind::Neighbour: return "neighbour";
    case StationKind::SyncSender: return "sync";
    case StationKind::RawFrames: return "frames";
  }
  return "?";
}

uint8_t networkSink(const Scenario &scenario) {
  constexpr uint8_t kSink = 2;  // the destination of the one node's image
  if (scenario.nodes.empty()) return kSink;
  // The destination most nodes carry; a tie goes to the lower identifier.
  unsigned count[256] = {};
  for (const NodeSettings &n : scenario.nodes) ++count[n.dest];
  unsigned best = 0;
  for (unsigned id = 1; id < 256; ++id) {
    if (count[id] > count[best]) best = id;
  }
  return static_cast<uint8_t>(best);
}

void addScenarioStations(NetworkRecorder &net, const Scenario &scenario) {
  constexpr uint8_t kNode = 1;  // the one node of a scenario without [[node]]
  constexpr uint8_t kSink = 2;  // the scripted sink, on the air in every run
  if (scenario.nodes.empty()) {
    net.addStation(kNode, StationKind::Node, true);
  } else {
    for (const NodeSettings &n : scenario.nodes) net.addStation(n.id, StationKind::Node, true);
  }
  net.addStation(kSink, StationKind::Sink, true);
  net.setSink(networkSink(scenario));
  for (const uint8_t id : scenarioStations(scenario)) {
    StationKind kind = StationKind::RawFrames;
    for (const SyncSender &sync : scenario.syncs) {
      if (sync.src == id) kind = StationKind::SyncSender;
    }
    for (const Neighbour &n : scenario.neighbours) {
      if (n.id == id) kind = StationKind::Neighbour;
    }
    net.addStation(id, kind, false);
  }
}

void NetworkRecorder::addStation(uint8_t id, StationKind kind, bool receives) {
  if (laneOfStation_[id] != kNoLane) {
    // One lane per identifier: a station sends and receives through all
    // its endpoints (the sink and the SYNC it sends).
    StationTotals &t = totals_[static_cast<size_t>(laneOfStation_[id])];
    t.receives = t.receives || receives;
    // A real node keeps its kind; the scripted sink names the lane of the
    // stations that send as 2.
    if (t.kind != StationKind::Node && (kind == StationKind::Node || kind == StationKind::Sink)) {
      t.kind = kind;
    }
    t.real = t.real || kind == StationKind::Node;
    return;
  }
  laneOfStation_[id] = static_cast<int>(totals_.size());
  StationTotals t;
  t.id = id;
  t.kind = kind;
  t.receives = receives;
  t.real = kind == StationKind::Node;
  totals_.push_back(t);
  lanes_.emplace_back();
}

int NetworkRecorder::laneOf(int station) const {
  if (station < 0 || station > 255) return kNoLane;
  return laneOfStation_[station];
}

void NetworkRecorder::attach(RadioMedium &medium) {
  medium_ = &medium;
  medium.addListener([this](const Frame &frame) { onFrameStart(frame); });
  medium.addFateListener(
      [this](const Frame &frame, const RadioMedium::FrameFate &fate) { onFrameFate(frame, fate); });
}

void NetworkRecorder::onFrameStart(const Frame &frame) {
  AirFrame f;
  f.start = frame.start;
  f.end = frame.end;
  f.lane = laneOf(medium_->station(frame.sender));
  const std::vector<uint8_t> &b = frame.bytes;
  if (b.size() > kDestOffset) f.dest = b[kDestOffset];
  if (b.size() > kTypeOffset) f.type = b[kTypeOffset];
  f.length = static_cast<uint8_t>(std::min<size_t>(b.size(), 255));
  const auto number = static_cast<uint32_t>(frames_.size());
  frames_.push_back(f);
  frameIds_.push_back(frame.id);
  if (f.lane != kNoLane) {
    const auto lane = static_cast<size_t>(f.lane);
    lanes_[lane].tx.push_back(number);
    StationTotals &t = totals_[lane];
    ++t.sent;
    if (f.dest == sink_ && f.type == kDataType && b.size() >= kDataLength &&
        medium_->station(frame.sender) != sink_) {
      ++t.dataToSink;
    }
  }
}

void NetworkRecorder::onFrameFate(const Frame &frame, const RadioMedium::FrameFate &fate) {
  // Frames end nearly in the order they started: the ids ascend.
  const auto it = std::lower_bound(frameIds_.begin(), frameIds_.end(), frame.id);
  if (it == frameIds_.end() || *it != frame.id) return;
  const auto number = static_cast<uint32_t>(it - frameIds_.begin());
  AirFrame &f = frames_[number];
  f.end = frame.end;
  const int senderStation = medium_->station(frame.sender);
  if (fate.cutShort) {
    f.fate = kFateCutShort;
    return;
  }
  // Which receiving stations listened through it (any of their endpoints).
  std::vector<bool> listened(totals_.size(), false);
  for (const RadioMedium::FrameFate::Receiver &r : fate.receivers) {
    const int station = medium_->station(r.endpoint);
    const int lane = laneOf(station);
    if (lane == kNoLane || station == senderStation) continue;
    const auto l = static_cast<size_t>(lane);
    listened[l] = true;
    StationTotals &t = totals_[l];
    Lane &marks = lanes_[l];
    uint8_t outcome;
    if (r.collided) {
      ++t.collided;
      marks.collided.push_back(number);
      outcome = kFateCollided;
    } else if (r.lost) {
      ++t.lost;
      outcome = kFateLost;
    } else if (r.crcOk) {
      ++t.heard;
      marks.rx.push_back(number);
      outcome = kFateReceived;
    } else {
      ++t.crcErrors;
      marks.crc.push_back(number);
      outcome = kFateDamaged;
    }
    const bool toThisStation = totals_[l].id == f.dest;
    if (toThisStation && f.fate == kFateNone) f.fate = outcome;
    // The sink's readings: DATA frames addressed to it as it received them
    // (with the link's bit error, when there was one).
    if (t.id != sink_ || (outcome != kFateReceived && outcome != kFateDamaged)) continue;
    if (frame.bytes.size() < kDataLength) continue;
    uint8_t bytes[kDataLength];
    std::memcpy(bytes, frame.bytes.data(), kDataLength);
    if (r.flippedBit >= 0 && static_cast<size_t>(r.flippedBit / 8) < kDataLength) {
      bytes[r.flippedBit / 8] ^= static_cast<uint8_t>(1U << (r.flippedBit % 8));
    }
    if (bytes[kDestOffset] != sink_ || bytes[kTypeOffset] != kDataType) continue;
    Reading reading;
    reading.at = frame.end;
    reading.sender = bytes[kSrcOffset];
    reading.rhData = le32(bytes + kRhOffset);
    reading.tempData = static_cast<int32_t>(le32(bytes + kTempOffset));
    reading.dc = bytes[kDcOffset];
    reading.crcOk = outcome == kFateReceived;
    readings_.push_back(reading);
    if (reading.crcOk && f.lane != kNoLane && f.dest == sink_ && f.type == kDataType) {
      ++totals_[static_cast<size_t>(f.lane)].delivered;
      deliveredAt_.push_back(frame.end);
      deliveredLane_.push_back(f.lane);
    }
  }
  for (size_t l = 0; l < totals_.size(); ++l) {
    if (!totals_[l].receives || listened[l] || totals_[l].id == senderStation) continue;
    ++totals_[l].notListening;
    if (totals_[l].id == f.dest && f.fate == kFateNone) f.fate = kFateNotHeard;
  }
}

void NetworkRecorder::onWindow(uint8_t id, bool open, Nanos at) {
  const int lane = laneOf(id);
  if (lane == kNoLane) return;
  std::vector<Nanos> &w = lanes_[static_cast<size_t>(lane)].windows;
  // Opens at even positions, closes at odd ones.
  if (open == (w.size() % 2 == 0)) w.push_back(at);
}

void NetworkRecorder::onPassBegin(uint8_t id, Nanos at) {
  const int lane = laneOf(id);
  if (lane == kNoLane) return;
  lanes_[static_cast<size_t>(lane)].passes.push_back(Pass{at, 0.0F, 0, false});
  ++totals_[static_cast<size_t>(lane)].passes;
}

void NetworkRecorder::onPassLevel(uint8_t id, float battery, uint8_t dutyCycle) {
  const int lane = laneOf(id);
  if (lane == kNoLane) return;
  std::vector<Pass> &p = lanes_[static_cast<size_t>(lane)].passes;
  if (p.empty()) return;
  p.back().battery = battery;
  p.back().dutyCycle = dutyCycle;
  p.back().levelKnown = true;
}

void NetworkRecorder::onConsoleLine(uint8_t id, Nanos at, const std::string &line) {
  const int lane = laneOf(id);
  if (lane == kNoLane) return;
  Lane &l = lanes_[static_cast<size_t>(lane)];
  l.consoleAt.push_back(at);
  l.consoleText.push_back(line);
}

void NetworkRecorder::setEnergy(uint8_t id, double microJoules) {
  const int lane = laneOf(id);
  if (lane == kNoLane) return;
  StationTotals &t = totals_[static_cast<size_t>(lane)];
  t.energyKnown = true;
  t.energyMicroJoules = microJoules;
}

void NetworkRecorder::writeReadings(std::FILE *file) const {
  std::fprintf(file, "t_ns,utc,sender,rh_data,humidity,temp_data,temperature,dc,crc_ok\n");
  for (const Reading &r : readings_) {
    std::fprintf(file, "%" PRId64 ",%s,%u,%" PRIu32 ",%s,%" PRId32 ",%s,%u,%d\n", r.at,
                 utcText(epoch_, r.at).c_str(), r.sender, r.rhData,
                 thousandths(static_cast<int64_t>(r.rhData)).c_str(), r.tempData,
                 thousandths(r.tempData).c_str(), r.dc, r.crcOk ? 1 : 0);
  }
}

void NetworkRecorder::writeTotals(std::FILE *text, std::FILE *csv, Nanos end) const {
  std::fprintf(csv,
               "station,kind,passes,sent,heard,collided,lost,crc_errors,not_listening,"
               "data_to_sink,delivered,delivery_ratio,energy_uj\n");
  std::fprintf(text, "network: %zu stations, the sink is %u, %s of air, %zu frames\n\n",
               totals_.size(), sink_, formatDuration(end).c_str(), frames_.size());
  std::fprintf(text, "%7s  %-9s %7s %7s %7s %8s %7s %7s %7s %7s %9s %7s %12s\n", "station", "kind",
               "passes", "sent", "heard", "collided", "lost", "crc_err", "off_air", "to_sink",
               "delivered", "ratio", "energy");
  for (const StationTotals &t : totals_) {
    const std::string ratio = ratioText(t.delivered, t.dataToSink);
    char energy[32] = "";
    if (t.energyKnown) std::snprintf(energy, sizeof energy, "%.3f", t.energyMicroJoules);
    std::fprintf(csv, "%u,%s,", t.id, stationKindName(t.kind));
    if (t.real) {
      std::fprintf(csv, "%" PRIu64, t.passes);
    }
    std::fprintf(csv, ",%" PRIu64 ",", t.sent);
    if (t.receives) {
      std::fprintf(csv, "%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64, t.heard,
                   t.collided, t.lost, t.crcErrors, t.notListening);
    } else {
      std::fprintf(csv, ",,,,");
    }
    std::fprintf(csv, ",%" PRIu64 ",%" PRIu64 ",%s,%s\n", t.dataToSink, t.delivered, ratio.c_str(),
                 energy);

    const auto count = [](bool known, uint64_t v) {
      return known ? std::to_string(v) : std::string("-");
    };
    std::string energyText = "-";
    if (t.energyKnown) energyText = formatEnergy(t.energyMicroJoules);
    std::fprintf(text, "%7u  %-9s %7s %7" PRIu64 " %7s %8s %7s %7s %7s %7" PRIu64 " %9" PRIu64
                       " %7s %12s\n",
                 t.id, stationKindName(t.kind), count(t.real, t.passes).c_str(), t.sent,
                 count(t.receives, t.heard).c_str(), count(t.receives, t.collided).c_str(),
                 count(t.receives, t.lost).c_str(), count(t.receives, t.crcErrors).c_str(),
                 count(t.receives, t.notListening).c_str(), t.dataToSink, t.delivered,
                 ratio.empty() ? "-" : ratio.c_str(), energyText.c_str());
  }
  uint64_t good = 0;
  for (const Reading &r : readings_) good += r.crcOk ? 1 : 0;
  std::fprintf(text,
               "\nreadings at the sink: %zu DATA frames, %" PRIu64 " with a good CRC "
               "(readings.csv)\n",
               readings_.size(), good);
  std::fprintf(text,
               "heard: delivered with a good CRC; collided: lost there to an overlapping frame;\n"
               "lost: on the link; crc_err: delivered with a bad CRC; off_air: others' frames\n"
               "while its receiver was off; to_sink: DATA addressed to the sink; delivered: of\n"
               "those, received by the sink with a good CRC; ratio: delivered / to_sink.\n");
}

void NetworkRecorder::writeHourly(std::FILE *file, Nanos end) const {
  std::fprintf(file, "hour,station,passes,battery,duty_cycle,delivered\n");
  const Nanos hours = end <= 0 ? 0 : (end + kHour - 1) / kHour;
  for (size_t l = 0; l < totals_.size(); ++l) {
    const StationTotals &t = totals_[l];
    if (!t.real && t.dataToSink == 0) continue;
    const std::vector<Pass> &passes = lanes_[l].passes;
    size_t p = 0;
    std::vector<uint64_t> delivered(static_cast<size_t>(hours), 0);
    for (size_t d = 0; d < deliveredAt_.size(); ++d) {
      if (deliveredLane_[d] != static_cast<int>(l)) continue;
      const auto h = static_cast<size_t>(deliveredAt_[d] / kHour);
      if (h < delivered.size()) ++delivered[h];
    }
    const Pass *last = nullptr;
    for (Nanos h = 0; h < hours; ++h) {
      uint64_t count = 0;
      while (p < passes.size() && passes[p].at < (h + 1) * kHour) {
        if (passes[p].levelKnown) last = &passes[p];
        ++count;
        ++p;
      }
      std::fprintf(file, "%" PRId64 ",%u,%" PRIu64 ",", h, t.id, count);
      if (t.real && last != nullptr) {
        std::fprintf(file, "%.9g,%u", static_cast<double>(last->battery), last->dutyCycle);
      } else {
        std::fprintf(file, ",");
      }
      std::fprintf(file, ",%" PRIu64 "\n", delivered[static_cast<size_t>(h)]);
    }
  }
}

bool NetworkRecorder::write(const std::string &directory, Files files, Nanos end,
                            std::string &failure) const {
  const auto writeOne = [&](const char *name,
                            const std::function<void(std::FILE *)> &body) -> bool {
    const std::string path = joinPath(directory, name);
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
      failure = cannotCreate(path);
      return false;
    }
    body(file);
    const bool written = std::ferror(file) == 0;
    const int reason = errno;
    if (std::fclose(file) != 0 || !written) {
      failure = "writing " + path + " failed: " + std::strerror(written ? errno : reason);
      return false;
    }
    return true;
  };
  if (files.readings) {
    if (!writeOne("readings.csv", [this](std::FILE *f) { writeReadings(f); })) return false;
    std::FILE *csv = nullptr;
    const std::string csvPath = joinPath(directory, "network.csv");
    csv = std::fopen(csvPath.c_str(), "w");
    if (csv == nullptr) {
      failure = cannotCreate(csvPath);
      return false;
    }
    const bool text = writeOne("network.txt", [&](std::FILE *f) { writeTotals(f, csv, end); });
    const bool csvWritten = std::ferror(csv) == 0;
    if (std::fclose(csv) != 0 || !csvWritten) {
      failure = "writing " + csvPath + " failed: " + std::strerror(errno);
      return false;
    }
    if (!text) return false;
    if (!writeOne("network-hourly.csv", [&](std::FILE *f) { writeHourly(f, end); })) return false;
  }
  if (files.timeline) {
    if (!writeOne("timeline.html", [&](std::FILE *f) { writeTimeline(f, end); })) return false;
  }
  return true;
}

namespace {

// Text for a JSON string: quotes, backslashes, control characters and
// everything outside printable ASCII escaped, "<" too (the data sits inside
// a script element).
void putJsonString(std::FILE *file, const std::string &text) {
  std::fputc('"', file);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      std::fputc('\\', file);
      std::fputc(c, file);
    } else if (u < 0x20 || u >= 0x7F || c == '<' || c == '>' || c == '&') {
      std::fprintf(file, "\\u%04x", u);
    } else {
      std::fputc(c, file);
    }
  }
  std::fputc('"', file);
}

// Microseconds since power-up: exact in a JavaScript number for any run.
long long micros(Nanos t) { return static_cast<long long>(t / 1000); }

void putNumbers(std::FILE *file, const std::vector<uint32_t> &list) {
  std::fputc('[', file);
  for (size_t i = 0; i < list.size(); ++i) {
    std::fprintf(file, i == 0 ? "%" PRIu32 : ",%" PRIu32, list[i]);
  }
  std::fputc(']', file);
}

}  // namespace

void NetworkRecorder::writeTimeline(std::FILE *file, Nanos end) const {
  std::fputs(kTimelinePageHead, file);
  // The data: times in microseconds since power-up.
  std::fprintf(file, "{\"end\":%lld,\"epoch\":%lld,\"sink\":%u,", micros(end),
               static_cast<long long>(epoch_ / 1000), sink_);
  // Frames, column by column: start, duration, sender's lane, destination,
  // type, length, fate at the destination.
  const auto column = [&](const char *name, auto value) {
    std::fprintf(file, "\"%s\":[", name);
    for (size_t i = 0; i < frames_.size(); ++i) {
      if (i != 0) std::fputc(',', file);
      std::fprintf(file, "%lld", static_cast<long long>(value(frames_[i])));
    }
    std::fputs("],", file);
  };
  column("fs", [](const AirFrame &f) { return micros(f.start); });
  column("fd", [](const AirFrame &f) { return micros(f.end) - micros(f.start); });
  column("fl", [](const AirFrame &f) { return f.lane; });
  column("fdst", [](const AirFrame &f) { return f.dest; });
  column("ft", [](const AirFrame &f) { return f.type; });
  column("flen", [](const AirFrame &f) { return f.length; });
  column("ff", [](const AirFrame &f) { return f.fate; });
  std::fputs("\"lanes\":[", file);
  for (size_t l = 0; l < lanes_.size(); ++l) {
    const StationTotals &t = totals_[l];
    const Lane &lane = lanes_[l];
    // Marks at a receiver in the order of their frames' starts.
    auto sorted = [](std::vector<uint32_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    std::fprintf(file, "%s{\"id\":%u,\"kind\":\"%s\",\"real\":%d,\"win\":[", l == 0 ? "" : ",",
                 t.id, stationKindName(t.kind), t.real ? 1 : 0);
    // Whole windows only; one still open closes at the end of the run.
    for (size_t i = 0; i < lane.windows.size(); i += 2) {
      const Nanos open = lane.windows[i];
      const Nanos close = i + 1 < lane.windows.size() ? lane.windows[i + 1] : end;
      std::fprintf(file, "%s%lld,%lld", i == 0 ? "" : ",", micros(open),
                   micros(close) - micros(open));
    }
    std::fputs("],\"tx\":", file);
    putNumbers(file, lane.tx);
    std::fputs(",\"rx\":", file);
    putNumbers(file, sorted(lane.rx));
    std::fputs(",\"col\":", file);
    putNumbers(file, sorted(lane.collided));
    std::fputs(",\"crc\":", file);
    putNumbers(file, sorted(lane.crc));
    std::fputs(",\"ct\":[", file);
    for (size_t i = 0; i < lane.consoleAt.size(); ++i) {
      std::fprintf(file, i == 0 ? "%lld" : ",%lld", micros(lane.consoleAt[i]));
    }
    std::fputs("],\"cx\":[", file);
    for (size_t i = 0; i < lane.consoleText.size(); ++i) {
      if (i != 0) std::fputc(',', file);
      putJsonString(file, lane.consoleText[i]);
    }
    std::fputs("]}", file);
  }
  std::fputs("]}", file);
  std::fputs(kTimelinePageTail, file);
}

}  // namespace velkor::world
