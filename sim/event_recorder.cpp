#include "event_recorder.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number_text.h"
#include "store_model.h"

namespace velkor::world {

bool EventRecorder::open(const std::string &eventsPath, const std::string &energyPath) {
  if (!eventsPath.empty()) {
    if (!events_file_.open(eventsPath)) {
      failedPath_ = eventsPath;
      return false;
    }
    const char *eventsHeader = "t_ns,kind,end_ns,src,dest,type,length\n";
    events_file_.write(eventsHeader, std::char_traits<char>::length(eventsHeader));
  }
  if (!energyPath.empty()) {
    if (!energy_file_.open(energyPath)) {
      failedPath_ = energyPath;
      return false;
    }
    const char *energyHeader = "pass,t_ns,t_h,battery,duty_cycle,harvested\n";
    energy_file_.write(energyHeader, std::char_traits<char>::length(energyHeader));
  }
  return true;
}

std::string EventRecorder::failure() const {
  const std::string events = events_file_.failure();
  return events.empty() ? energy_file_.failure() : events;
}

void EventRecorder::event(Nanos at, std::string_view kind, std::string_view rest) {
  char *const row = events_file_.claim(text::kMaxNumberText + kind.size() + rest.size() + 2);
  if (row == nullptr) return;
  char *end = text::putSigned(row, at);
  *end++ = ',';
  std::memcpy(end, kind.data(), kind.size());
  end += kind.size();
  std::memcpy(end, rest.data(), rest.size());
  end += rest.size();
  *end++ = '\n';
  events_file_.commit(end);
  ++events_;
}

void EventRecorder::onWindow(bool open, Nanos at) {
  event(at, open ? "window_open" : "window_close", ",,,,,");
}

void EventRecorder::onFrame(bool byNode, Nanos start, Nanos end, const uint8_t *bytes,
                            std::size_t length) {
  if (!events_file_.isOpen()) return;
  // ",end,src,dest,type,length": src, dest and type are the frame's bytes
  // 2, 0 and 3, empty where the frame is shorter.
  char rest[4 * text::kMaxNumberText];
  char *r = rest;
  *r++ = ',';
  r = text::putSigned(r, end);
  for (const std::size_t i : {std::size_t{2}, std::size_t{0}, std::size_t{3}}) {
    *r++ = ',';
    if (i < length) r = text::putUnsigned(r, bytes[i]);
  }
  *r++ = ',';
  r = text::putUnsigned(r, length);
  event(start, byNode ? "node_tx" : "air",
        std::string_view(rest, static_cast<std::size_t>(r - rest)));
}

void EventRecorder::onConsoleLine(const std::string &line, Nanos at) {
  if (!events_file_.isOpen()) return;
  const std::size_t rx = line.find(" - DATA RX from: ");
  if (rx != std::string::npos) {
    const long src = std::strtol(line.c_str() + rx + 17, nullptr, 10);
    char rest[text::kMaxNumberText + 8];
    char *r = rest;
    *r++ = ',';
    *r++ = ',';
    r = text::putSigned(r, src);
    std::memcpy(r, ",1,0,", 5);
    r += 5;
    event(at, "rx_logged", std::string_view(rest, static_cast<std::size_t>(r - rest)));
  } else if (line.find(" - init clk RX") != std::string::npos) {
    event(at, "rx_logged", ",,,1,1,");
  } else if (line.find("Pkt rxd - CRC Error") != std::string::npos) {
    event(at, "crc_error", ",,,,,");
  } else if (line.find("NO ENERGY FOR TX - DATA AGGREGATED") != std::string::npos) {
    event(at, "no_energy", ",,,,,");
  }
}

void EventRecorder::onHalt(Nanos at) { event(at, "halt", ",,,,,"); }

void EventRecorder::writePass() {
  if (!passOpen_ || !energy_file_.isOpen()) return;
  // "pass,t_ns,%.6f hours,%.9g battery,duty cycle,%.9g harvested"; the
  // level and duty cycle empty when not known.
  char *const row = energy_file_.claim(6 * (text::kMaxNumberText + 1));
  char *end = text::putUnsigned(row, pass_);
  *end++ = ',';
  end = text::putSigned(end, passStart_);
  *end++ = ',';
  end = text::putFixed(end, static_cast<double>(passStart_) / 3.6e12, 6);
  *end++ = ',';
  if (levelKnown_) {
    end = text::putGeneral(end, static_cast<double>(battery_), 9);
    *end++ = ',';
    end = text::putUnsigned(end, dutyCycle_);
  } else {
    *end++ = ',';
  }
  *end++ = ',';
  end = text::putGeneral(end, static_cast<double>(harvestForPass(pass_)), 9);
  *end++ = '\n';
  energy_file_.commit(end);
  passOpen_ = false;
}

void EventRecorder::onPassBegin(Nanos at) {
  writePass();
  ++pass_;
  passStart_ = at;
  passOpen_ = true;
  levelKnown_ = false;
}

void EventRecorder::onPassLevel(float battery, uint8_t dutyCycle) {
  battery_ = battery;
  dutyCycle_ = dutyCycle;
  levelKnown_ = true;
}

bool EventRecorder::close() {
  writePass();
  const bool events = events_file_.close();
  const bool energy = energy_file_.close();
  return events && energy;
}

}  // namespace velkor::world
