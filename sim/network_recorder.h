// The network's recorder: what the air and the nodes did, station by
// station, for the outputs of a network.
//
//   readings.csv         every DATA frame the sink received, decoded:
//                        t_ns,utc,sender,rh_data,humidity,temp_data,
//                        temperature,dc,crc_ok
//   network.txt          per station: passes, frames sent, heard, lost to
//   network.csv          collisions, lost on links, CRC errors, DATA for the
//                        sink and delivered to it, delivery ratio, energy
//   network-hourly.csv   per hour and station: passes, last level and duty
//                        cycle, DATA delivered to the sink (the network
//                        plot, tools/plot.sh)
//   timeline.html        one self-contained page: a lane per station with
//                        its windows, transmissions, receptions, collisions,
//                        CRC errors and console lines
//
// The sink is the station the nodes address: a DATA frame counts as
// delivered when the medium handed it, with a good CRC and its first byte
// still the sink's identifier, to an endpoint of the sink's station. In a
// run of one node that is the scripted sink, id 2 (the node's destination);
// in a network it is the station whose identifier the real nodes carry as
// their destination, a real node or the scripted sink alike.
//
// Feeding it: the stations first (addStation, in the order of the lanes),
// then attach() to the medium, whose endpoints carry their station
// (RadioMedium::setStation); each real node's windows, passes and console
// lines through the on...() calls with its identifier; its energy when the
// run ends. write() at the end writes the files asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "radio_medium.h"
#include "scenario.h"

namespace velkor::world {

enum class StationKind : uint8_t { Node, Sink, Neighbour, SyncSender, RawFrames };
const char *stationKindName(StationKind kind);

class NetworkRecorder;

// The sink of a scenario's network: 2 (the one node's destination), or
// with [[node]] the destination most real nodes carry (a tie: the lower
// identifier), a real node or the scripted sink alike.
uint8_t networkSink(const Scenario &scenario);

// The stations of a scenario as lanes, in this order: the node (or the
// real nodes, in the scenario's order), the scripted sink (2), then every
// other station by identifier; a station that sends under an identifier
// already there (a SYNC from 2) shares that lane. Sets the sink.
void addScenarioStations(NetworkRecorder &recorder, const Scenario &scenario);

class NetworkRecorder {
 public:
  // Receiving stations (the real nodes, the sink) are asked about every
  // frame; the others only send.
  void addStation(uint8_t id, StationKind kind, bool receives);
  void setSink(uint8_t id) { sink_ = id; }
  [[nodiscard]] uint8_t sink() const { return sink_; }
  // Calendar time of power-up in ns since 1970 (readings.csv's utc, the
  // page's clock); 0: unknown.
  void setEpoch(Nanos epoch) { epoch_ = epoch; }
  void attach(RadioMedium &medium);

  // A real node's activity window opened or closed (its LED 7).
  void onWindow(uint8_t id, bool open, Nanos at);
  // A pass of its main cycle began; then its level and duty cycle.
  void onPassBegin(uint8_t id, Nanos at);
  void onPassLevel(uint8_t id, float battery, uint8_t dutyCycle);
  // A console line it finished at `at` (without the line end).
  void onConsoleLine(uint8_t id, Nanos at, const std::string &line);
  void setEnergy(uint8_t id, double microJoules);

  struct Files {
    bool readings = false;  // readings.csv, network.txt, network.csv, network-hourly.csv
    bool timeline = false;  // timeline.html
  };
  // Writes the files into `directory`; false with the file and the reason.
  bool write(const std::string &directory, Files files, Nanos end, std::string &failure) const;

  // The figures of network.txt and network.csv.
  struct StationTotals {
    uint8_t id = 0;
    StationKind kind = StationKind::Node;
    bool receives = false;
    bool real = false;
    uint64_t passes = 0;
    uint64_t sent = 0;          // frames it put on the air
    uint64_t heard = 0;         // frames delivered to it with a good CRC
    uint64_t collided = 0;      // frames lost there to an overlap
    uint64_t lost = 0;          // frames lost on the link to it
    uint64_t crcErrors = 0;     // frames delivered to it with a bad CRC
    uint64_t notListening = 0;  // others' frames while its receiver was off or elsewhere
    uint64_t dataToSink = 0;    // DATA frames it addressed to the sink
    uint64_t delivered = 0;     // of those, received by the sink with a good CRC
    bool energyKnown = false;
    double energyMicroJoules = 0;
  };
  [[nodiscard]] const std::vector<StationTotals> &totals() const { return totals_; }

  struct Reading {
    Nanos at = 0;  // end of the frame
    uint8_t sender = 0;
    uint32_t rhData = 0;
    int32_t tempData = 0;
    uint8_t dc = 0;
    bool crcOk = false;
  };
  [[nodiscard]] const std::vector<Reading> &readings() const { return readings_; }

 private:
  static constexpr int kNoLane = -1;
  struct AirFrame {
    Nanos start = 0;
    Nanos end = 0;
    int lane = kNoLane;
    uint8_t dest = 0;
    uint8_t type = 0xFF;
    uint8_t length = 0;
    uint8_t fate = 0;  // at its destination: see kFate... in the .cpp
  };
  struct Pass {
    Nanos at = 0;
    float battery = 0;
    uint8_t dutyCycle = 0;
    bool levelKnown = false;
  };
  struct Lane {
    std::vector<Nanos> windows;      // open, close, open, close...
    std::vector<uint32_t> tx;        // frame numbers
    std::vector<uint32_t> rx, collided, crc;
    std::vector<Pass> passes;
    std::vector<Nanos> consoleAt;
    std::vector<std::string> consoleText;
  };

  int laneOf(int station) const;
  void onFrameStart(const Frame &frame);
  void onFrameFate(const Frame &frame, const RadioMedium::FrameFate &fate);
  void writeReadings(std::FILE *file) const;
  void writeTotals(std::FILE *text, std::FILE *csv, Nanos end) const;
  void writeHourly(std::FILE *file, Nanos end) const;
  void writeTimeline(std::FILE *file, Nanos end) const;

  RadioMedium *medium_ = nullptr;
  uint8_t sink_ = 2;
  Nanos epoch_ = 0;
  int laneOfStation_[256];
  std::vector<StationTotals> totals_;  // by lane
  std::vector<Lane> lanes_;
  std::vector<AirFrame> frames_;
  std::vector<uint64_t> frameIds_;  // medium's id of each frame, ascending
  std::vector<Reading> readings_;
  // Each DATA frame the sink received with a good CRC: when, from which lane.
  std::vector<Nanos> deliveredAt_;
  std::vector<int> deliveredLane_;

 public:
  NetworkRecorder() {
    for (int &l : laneOfStation_) l = kNoLane;
  }
};

}  // namespace velkor::world
