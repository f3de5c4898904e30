#include "scenario_keys.h"

#include <cstring>

namespace velkor::world {

namespace {

const std::vector<ScenarioKey> kKeys = {
    {"", "name", "\"windy-tuesday\"", "shown in the summary (default: the file's name)"},
    {"", "duration", "\"1d\"", "length of the run (default 1d)"},
    {"", "seed", "1", "seed of the world's randomness (default 1)"},
    {"[chip]", "crystal_ppm", "0.0",
     "deviation of the 32.768 kHz crystal in ppm\n(-1000 to 1000; positive runs fast)"},
    {"[sensor]", "present", "true", "false: no sensor answers on the bus"},
    {"[sensor]", "humidity", "50.0", "%RH (daily mean with a swing)"},
    {"[sensor]", "temperature", "20.0", "degrees C (daily mean with a swing)"},
    {"[sensor]", "humidity_swing", "0.0", "%RH amplitude of the daily curve"},
    {"[sensor]", "temperature_swing", "0.0", "degrees C amplitude of the daily curve"},
    {"[sensor]", "peak", "\"15h\"",
     "time of day (from power-up) of the warmest\nmoment; humidity is lowest then"},
    {"[radio]", "crc_error_rate", "0.0", "share of frames reaching the node with a bad CRC"},
    {"[radio]", "loss_rate", "0.0", "share of frames to the node lost on the way"},
    {"[[sync]]", "at", "\"2m\"", "when the SYNC packet to the node (id 1) is sent"},
    {"[[sync]]", "time", "1420070520",
     "network time it carries: seconds since 1970\nUTC, or a date-time such as "
     "2015-01-01T00:02:00Z"},
    {"[[sync]]", "src", "2", "sender's identifier (default 2)"},
    {"[[neighbour]]", "id", "3",
     "identifier of a node sending one DATA packet\nper minute to the node (0 to 255)"},
    {"[[neighbour]]", "dc", "20",
     "its duty cycle in percent (0 to 100): it sends\nat a random moment of its window "
     "(dc x 60 / 100 s\nfrom the network's minute boundary, less\n1860 ms; at least 360 ms)"},
    {"[[neighbour]]", "start", "\"0s\"", "optional: when it starts sending"},
    {"[[neighbour]]", "stop", "\"6h\"", "optional: when it stops"},
    {"[[neighbour]]", "humidity", "50.0", "optional: the %RH it reports"},
    {"[[neighbour]]", "temperature", "20.0", "optional: the degrees C it reports"},
    {"[[frame]]", "at", "\"35m\"", "when any bytes are put on the air (bad input)"},
    {"[[frame]]", "bytes", "\"01 08 02 01\"", "hex, spaces allowed, 1 to 64 bytes"},
    {"[[frame]]", "crc_ok", "true", "false: the frame arrives with a bad CRC"},
};

}  // namespace

const std::vector<ScenarioKey> &scenarioKeys() { return kKeys; }

std::string scenarioKeysHelp() {
  std::size_t width = 0;
  for (const ScenarioKey &k : kKeys) {
    const std::size_t w = std::strlen(k.key) + 3 + std::strlen(k.example);
    if (w > width) width = w;
  }
  width += 4;  // "  " before, at least two spaces after
  std::string text;
  const char *section = nullptr;
  for (const ScenarioKey &k : kKeys) {
    if (section == nullptr || std::strcmp(section, k.section) != 0) {
      section = k.section;
      if (*section != '\0') text += std::string("  ") + section + "\n";
    }
    std::string line = std::string("  ") + k.key + " = " + k.example;
    line.append(width - line.size(), ' ');
    const char *help = k.help;
    for (;;) {
      const char *newline = std::strchr(help, '\n');
      line.append(help, newline != nullptr ? static_cast<std::size_t>(newline - help)
                                           : std::strlen(help));
      text += line + "\n";
      if (newline == nullptr) break;
      help = newline + 1;
      line.assign(width, ' ');
    }
  }
  return text;
}

}  // namespace velkor::world
