// events.csv and energy.csv: the two tables the plots are drawn from.
//
// events.csv   t_ns,kind,end_ns,src,dest,type,length
//   window_open / window_close   LED 7 on / off
//   node_tx                      a frame the node put on the air (end_ns: its end)
//   air                          a frame of another station (end_ns: its end)
//   rx_logged                    the node printed a reception ("DATA RX from",
//                                "init clk RX"); src is the sender's id
//   crc_error                    the node printed "Pkt rxd - CRC Error"
//   no_energy                    the node printed "NO ENERGY FOR TX - DATA AGGREGATED"
//   halt                         the node stopped in a fatal halt
// energy.csv   pass,t_ns,t_h,battery,duty_cycle,harvested
//   one row per pass: its start, the level and duty cycle, and the harvested
//   power that the firmware's model added for the pass (power units).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recorders.h"
#include "scenario.h"

namespace velkor::world {

class EventRecorder {
 public:
  // An empty path leaves that file out. False when one cannot be created
  // (failedPath() names it).
  bool open(const std::string &eventsPath, const std::string &energyPath);
  [[nodiscard]] const std::string &failedPath() const { return failedPath_; }
  void onWindow(bool open, Nanos at);
  void onFrame(bool byNode, Nanos start, Nanos end, const uint8_t *bytes, std::size_t length);
  void onConsoleLine(const std::string &line, Nanos at);
  void onHalt(Nanos at);
  void onPassBegin(Nanos at);
  void onPassLevel(float battery, uint8_t dutyCycle);
  bool close();
  // After a failed close: which file and why.
  [[nodiscard]] std::string failure() const;
  [[nodiscard]] uint64_t events() const { return events_; }

 private:
  // A row: the time, the kind and the rest of the fields as given (each
  // field with the comma before it).
  void event(Nanos at, std::string_view kind, std::string_view rest);
  void writePass();

  OutputFile events_file_;
  OutputFile energy_file_;
  std::string failedPath_;
  uint64_t events_ = 0;
  uint64_t pass_ = 0;
  Nanos passStart_ = 0;
  bool passOpen_ = false;
  bool levelKnown_ = false;
  float battery_ = 0;
  uint8_t dutyCycle_ = 0;
};

}  // namespace velkor::world
