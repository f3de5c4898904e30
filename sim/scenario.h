// A scenario: everything the world around the node does during one run.
// Times are virtual nanoseconds counted from power-up.
//
// A scenario is built in code (the built-in scenarios) or read from a TOML
// file (scenario_toml.cpp, the only user of the TOML library). Either way
// validateScenario() applies the same rules before anything runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::world {

using Nanos = int64_t;
inline constexpr Nanos kMilli = 1'000'000;
inline constexpr Nanos kSecond = 1'000'000'000;
inline constexpr Nanos kMinute = 60 * kSecond;
inline constexpr Nanos kHour = 60 * kMinute;
inline constexpr Nanos kDay = 24 * kHour;
inline constexpr Nanos kForever = INT64_MAX;

// A fault of the sensor from `at` until `until` (exclusive).
enum class SensorFaultKind : uint8_t {
  Nack,             // its address is not acknowledged
  BusError,         // a misplaced START or STOP while a command byte is written
  ArbitrationLost,  // another master wins the bus while the part is addressed
  Hold,             // it holds SCL low before every byte it sends, until `until`
};
struct SensorFault {
  SensorFaultKind kind = SensorFaultKind::Nack;
  Nanos at = 0;
  Nanos until = INT64_MAX;  // never
};

// A fault of the transceiver.
enum class RadioFaultKind : uint8_t {
  NoCts,          // from `at` until `until`, READ_CMD_BUFF never reports CTS
  ConfigRefused,  // from `at` on, the next `count` POWER_UPs (or every one
                  // until `until`) come with a command error
  NirqStuckHigh,  // from `at` until `until`, nIRQ stays high whatever is pending
  NirqStuckLow,   // from `at` until `until`, nIRQ stays low
};
struct RadioFault {
  RadioFaultKind kind = RadioFaultKind::NoCts;
  Nanos at = 0;
  Nanos until = INT64_MAX;  // never
  uint32_t count = 0;       // ConfigRefused: POWER_UPs refused; 0 with `until`
};

// The names the scenario file gives the kinds ("nack", "no_cts", ...), and
// back; nothing for an unknown name.
const char *sensorFaultName(SensorFaultKind kind);
const char *radioFaultName(RadioFaultKind kind);
std::optional<SensorFaultKind> sensorFaultKindNamed(std::string_view name);
std::optional<RadioFaultKind> radioFaultKindNamed(std::string_view name);

// The climate around the sensor. With the swings at 0 it is constant; with
// a swing it follows a cosine over the day: temperature at its highest at
// `peak` (counted from power-up, repeating every 24 h), humidity at its
// lowest then (warm air holds the same water at a lower relative humidity).
struct SensorSettings {
  bool present = true;
  double humidity = 50.0;           // %RH, daily mean
  double temperature = 20.0;        // degrees Celsius, daily mean
  double humidity_swing = 0.0;      // %RH, amplitude of the daily curve
  double temperature_swing = 0.0;   // degrees Celsius, amplitude
  Nanos peak = 15 * kHour;          // time of day of the warmest moment
  std::vector<SensorFault> faults;
};

// Humidity (%RH) and temperature (degrees C) of the curve at time t.
struct Climate {
  double humidity;
  double temperature;
};
Climate climateAt(const SensorSettings &sensor, Nanos t);

// The node's chip.
struct ChipSettings {
  // Deviation of the 32.768 kHz crystal (RTC, clock, slot timers) from
  // nominal, in ppm; positive runs fast.
  double crystal_ppm = 0.0;
  // velkor-chip: the longest the core may stay awake without sleeping
  // (WFI, WFE) or moving a pin (a GPIO output or a USART's transmitter)
  // before the run ends as a hang; 0: no limit.
  Nanos awake_limit = 10'000'000'000;
};
inline constexpr Nanos kLongestAwakeLimit = 86'400'000'000'000;
inline constexpr double kMostCrystalPpm = 1000.0;

// The terminal on the console's TX pin: velkor-chip decodes the line at
// this rate (8 data bits, no parity, one stop bit), as a terminal set to it
// would; velkor-sim passes the console's bytes on as sent.
struct ConsoleSettings {
  int64_t baud = 115200;
};
inline constexpr int64_t kSlowestBaud = 300;
inline constexpr int64_t kFastestBaud = 4'000'000;

// The link from every other station to the node.
struct RadioSettings {
  double crc_error_rate = 0.0;  // share of frames reaching the node with a bad CRC
  double loss_rate = 0.0;       // share of frames that never reach the node
  std::vector<RadioFault> faults;  // of the node's transceiver
};

// A SYNC packet sent to the node (id 1) at `at`, carrying `time`.
struct SyncSender {
  Nanos at = 0;
  int64_t time = 0;  // network time, seconds since 1970-01-01 00:00:00 UTC
  uint8_t src = 2;
};

// A node that sends one DATA packet per minute to the node, at a random
// moment of its own activity window (duty cycle × 60 / 100 s from the
// network's minute boundary), while it is running.
struct Neighbour {
  uint8_t id = 3;
  uint8_t dc = 20;  // duty cycle in percent, carried in each DATA packet
  Nanos start = 0;
  Nanos stop = kForever;
  double humidity = 50.0;     // %RH it reports
  double temperature = 20.0;  // degrees Celsius it reports
};

// Any bytes put on the air at `at` (bad input: short, long, foreign,
// addressed to someone else, or with a bad CRC).
struct RawFrame {
  Nanos at = 0;
  std::vector<uint8_t> bytes;
  bool crc_ok = true;
};

// The radio link from one station to another, one direction: the share of
// the sender's frames that never reach the receiver and the share that
// arrive with a bit error (the receiver's packet handler sees a bad CRC).
// Stations are named by their identifiers: the node (1), the sink (2), a
// neighbour's `id`, a SYNC sender's `src`, a raw frame's sender byte (its
// third). A pair without an entry hears each other without loss, except
// that [radio] sets the links from every other station to the node.
struct Link {
  uint8_t from = 0;
  uint8_t to = 0;
  double loss_rate = 0.0;
  double crc_error_rate = 0.0;
};

// A real node of a network: the firmware image built for its identifier,
// in a virtual chip of its own (velkor-chip), with its own chip, sensor and
// transceiver. Its sensor and radio start from the scenario's [sensor] and
// [radio] and take what the node's own tables set.
struct NodeSettings {
  uint8_t id = 1;
  uint8_t dest = 2;  // the destination its image was built for
  // The image: empty for the one built for the identifier
  // (velkor-node<ID>.elf beside velkor.elf); a relative path is taken from
  // the scenario file's directory.
  std::string image;
  Nanos power_up = 0;  // when its supply comes up
  double crystal_ppm = 0.0;
  SensorSettings sensor;
  RadioSettings radio;
};
inline constexpr std::size_t kMostNodes = 64;

struct Scenario {
  std::string name = "scenario";
  Nanos duration = kDay;
  uint64_t seed = 1;
  ChipSettings chip;
  ConsoleSettings console;
  SensorSettings sensor;
  RadioSettings radio;
  std::vector<SyncSender> syncs;
  std::vector<Neighbour> neighbours;
  std::vector<RawFrame> frames;
  std::vector<Link> links;
  // Real nodes ([[node]]); empty: the one node of velkor.elf with the
  // settings above.
  std::vector<NodeSettings> nodes;
  // Read from a file: its name, and the line of every key it sets
  // ("neighbour[2].id" -> 14), so that a later warning can point at it.
  // Empty for a scenario built in code.
  std::string source;
  std::map<std::string, int> keyLines;
};

// Limits of the values a scenario may hold.
inline constexpr Nanos kLongestRun = 100LL * 366 * kDay;
inline constexpr double kLowestTemperature = -40.0;   // the sensor's range
inline constexpr double kHighestTemperature = 125.0;
inline constexpr std::size_t kLongestFrame = 64;       // the transceiver's FIFO

// One rule a scenario breaks. `key` names the value the way the file names
// it ("duration", "sensor.humidity", "neighbour[2].dc", counted from 1).
struct ScenarioProblem {
  std::string key;
  std::string message;
};

// The identifiers of the stations on the air: the node and the sink, the
// neighbours, the SYNC senders, the senders of the raw frames that have a
// sender byte; in increasing order, each once.
std::vector<uint8_t> scenarioStations(const Scenario &scenario);

// Every rule the scenario breaks; empty when it may run.
std::vector<ScenarioProblem> validateScenario(const Scenario &scenario);

// The calendar time of power-up, in ns since 1970 UTC: the network time
// the scenario's first SYNC carries, less the moment it is sent. Nothing
// when the scenario sends no SYNC.
std::optional<Nanos> scenarioCalendarEpoch(const Scenario &scenario);

// "250ms", "90s", "5m", "2h", "3d", also with a decimal fraction ("1.5s")
// or made of several parts ("1h30m", "5m5s").
// A number without a unit, a negative time or one beyond the longest run is
// refused with a reason in `error`.
std::optional<Nanos> parseDuration(std::string_view text, std::string &error);
// The shortest exact spelling of a time in the units above ("90s", "1500ms").
std::string formatDuration(Nanos t);

// "0d 0B 01 00" or "0d0b0100": bytes in hexadecimal, spaces allowed between
// the bytes.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text, std::string &error);

// What the scenario does that is allowed but most likely not meant (a
// neighbour with the table's empty identifier 0 or the node's own 1, two
// neighbours with one identifier, a frame or SYNC after the end of the run,
// a negative network time, a file that sets nothing). Warned about, not
// refused.
std::vector<ScenarioProblem> scenarioWarnings(const Scenario &scenario);
// "FILE:LINE: key 'KEY': message" for a scenario read from a file (the
// line where the key was set, when it was), "NAME: key 'KEY': message"
// for a built-in one; without "key '...'" for a problem of no key.
std::string describeProblem(const Scenario &scenario, const ScenarioProblem &problem);

// Reads a TOML scenario. On a syntax error, an unknown key, a value of the
// wrong type or range, or a time without a valid unit, returns nothing and
// sets `error` to "FILE:LINE: key 'KEY': reason", one line per problem
// found (every key is checked; a syntax error stops the reading). Defined
// in scenario_toml.cpp; not available in builds without the TOML library.
std::optional<Scenario> loadScenarioFile(const std::string &path, std::string &error);
std::optional<Scenario> parseScenarioText(std::string_view text, const std::string &sourceName,
                                          std::string &error);

// The same with every problem apart, and whether the file could not be
// opened or read at all (then the one problem names the file and the
// system's reason).
struct ScenarioFileResult {
  std::optional<Scenario> scenario;
  std::vector<std::string> problems;
  bool cannotOpen = false;
};
// A file longer than kScenarioFileLimit is refused (bad data) after
// reading that much of it, so that an endless input cannot fill the memory.
inline constexpr std::size_t kScenarioFileLimit = std::size_t{1} << 20;  // 1 MiB
ScenarioFileResult readScenarioFile(const std::string &path);
ScenarioFileResult readScenarioText(std::string_view text, const std::string &sourceName);

}  // namespace velkor::world
