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
    {"[chip]", "awake_limit", "\"10s\"",
     "velkor-chip: the longest the core may stay awake\nwithout sleeping or moving a pin before the run\n"
     "ends as a hang (exit 7; \"0s\": no limit; at most 1d)"},
    {"[console]", "baud", "115200",
     "the terminal on the console's TX pin (velkor-chip\ndecodes the line at it, 8N1; 300 to 4000000)"},
    {"[sensor]", "present", "true", "false: no sensor answers on the bus"},
    {"[sensor]", "humidity", "50.0", "%RH (daily mean with a swing)"},
    {"[sensor]", "temperature", "20.0", "degrees C (daily mean with a swing)"},
    {"[sensor]", "humidity_swing", "0.0", "%RH amplitude of the daily curve"},
    {"[sensor]", "temperature_swing", "0.0", "degrees C amplitude of the daily curve"},
    {"[sensor]", "peak", "\"15h\"",
     "time of day (from power-up) of the warmest\nmoment; humidity is lowest then"},
    {"[[sensor.fault]]", "kind", "\"hold\"",
     "a fault of the sensor for a while (any number):\nnack: its address is not acknowledged;\n"
     "bus_error: a bus error while a command byte is\nwritten; arbitration_lost: another master "
     "wins\nthe bus while it is addressed; hold: it holds\nSCL low before every byte it sends"},
    {"[[sensor.fault]]", "at", "\"5m\"", "from when (default 0s)"},
    {"[[sensor.fault]]", "until", "\"10m\"",
     "until when (default: for ever); a hold holds\nthe bus until then"},
    {"[radio]", "crc_error_rate", "0.0", "share of frames reaching the node with a bad CRC"},
    {"[radio]", "loss_rate", "0.0", "share of frames to the node lost on the way"},
    {"[[radio.fault]]", "kind", "\"no_cts\"",
     "a fault of the node's transceiver (any number):\nno_cts: it never reports clear-to-send;\n"
     "config_refused: its POWER_UPs come with a\ncommand error (the configuration fails and is\n"
     "retried); nirq_stuck_high, nirq_stuck_low:\nwhile powered, its nIRQ line stays at that "
     "level"},
    {"[[radio.fault]]", "at", "\"5m\"", "from when (default 0s)"},
    {"[[radio.fault]]", "until", "\"5m1s\"", "until when (default: for ever)"},
    {"[[radio.fault]]", "count", "3",
     "config_refused only, instead of until: the\nnumber of POWER_UPs refused (default 1)"},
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
    {"[[link]]", "from", "3",
     "the sending station's identifier: the node 1,\nthe sink 2, a neighbour, a SYNC sender, a raw\n"
     "frame's sender byte (one entry per direction)"},
    {"[[link]]", "to", "2", "the receiving station's identifier"},
    {"[[link]]", "loss_rate", "0.0",
     "0..1: share of its frames that never arrive;\n1: it is out of range (its frames cannot\n"
     "collide with others there either)"},
    {"[[link]]", "crc_error_rate", "0.0",
     "0..1: share arriving with a bit error (the\nreceiver's packet handler sees a bad CRC)"},
    {"[[node]]", "id", "3",
     "a real node (velkor-chip): its identifier, 1 to\n255, the image built for it "
     "(make nodes)"},
    {"[[node]]", "dest", "1",
     "the destination its image was built for\n(default 2; node 2: 1)"},
    {"[[node]]", "image", "\"velkor-node3.elf\"",
     "optional: its image; default velkor-node<ID>.elf\nbeside velkor.elf; a relative "
     "path is taken\nfrom the scenario file's directory"},
    {"[[node]]", "power_up", "\"10m\"", "optional: when its supply comes up (default 0s)"},
    {"[[node]]", "crystal_ppm", "-20.0",
     "optional: its crystal's deviation (default\nchip.crystal_ppm); [node.sensor] and\n"
     "[node.radio] take the keys of [sensor] and\n[radio] for this node"},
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
