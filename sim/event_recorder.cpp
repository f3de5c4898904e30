#include "event_recorder.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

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

void EventRecorder::event(Nanos at, const char *kind, const std::string &rest) {
  if (!events_file_.isOpen()) return;
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%" PRId64 ",%s,%s\n", at, kind, rest.c_str());
  events_file_.write(line, static_cast<std::size_t>(n));
  ++events_;
}

void EventRecorder::onWindow(bool open, Nanos at) {
  event(at, open ? "window_open" : "window_close", ",,,,");
}

void EventRecorder::onFrame(bool byNode, Nanos start, Nanos end, const uint8_t *bytes,
                            std::size_t length) {
  if (!events_file_.isOpen()) return;
  char rest[96];
  auto byteAt = [&](std::size_t i) -> std::string {
    return i < length ? std::to_string(bytes[i]) : std::string();
  };
  std::snprintf(rest, sizeof rest, "%" PRId64 ",%s,%s,%s,%zu", end, byteAt(2).c_str(),
                byteAt(0).c_str(), byteAt(3).c_str(), length);
  event(start, byNode ? "node_tx" : "air", rest);
}

void EventRecorder::onConsoleLine(const std::string &line, Nanos at) {
  if (!events_file_.isOpen()) return;
  const std::size_t rx = line.find(" - DATA RX from: ");
  if (rx != std::string::npos) {
    const long src = std::strtol(line.c_str() + rx + 17, nullptr, 10);
    event(at, "rx_logged", "," + std::to_string(src) + ",1,0,");
  } else if (line.find(" - init clk RX") != std::string::npos) {
    event(at, "rx_logged", ",,1,1,");
  } else if (line.find("Pkt rxd - CRC Error") != std::string::npos) {
    event(at, "crc_error", ",,,,");
  } else if (line.find("NO ENERGY FOR TX - DATA AGGREGATED") != std::string::npos) {
    event(at, "no_energy", ",,,,");
  }
}

void EventRecorder::onHalt(Nanos at) { event(at, "halt", ",,,,"); }

void EventRecorder::writePass() {
  if (!passOpen_ || !energy_file_.isOpen()) return;
  char line[160];
  int n = 0;
  const double hours = static_cast<double>(passStart_) / 3.6e12;
  if (levelKnown_) {
    n = std::snprintf(line, sizeof line, "%" PRIu64 ",%" PRId64 ",%.6f,%.9g,%u,%.9g\n", pass_,
                      passStart_, hours, static_cast<double>(battery_), dutyCycle_,
                      static_cast<double>(harvestForPass(pass_)));
  } else {
    n = std::snprintf(line, sizeof line, "%" PRIu64 ",%" PRId64 ",%.6f,,,%.9g\n", pass_,
                      passStart_, hours, static_cast<double>(harvestForPass(pass_)));
  }
  energy_file_.write(line, static_cast<std::size_t>(n));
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
