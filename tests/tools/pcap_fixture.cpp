// Writes a small frames.pcap-style capture with well-formed and malformed
// velkor frames, for the dissector test. Usage: pcap_fixture FILE
#include <cstdint>
#include <cstdio>
#include <vector>
#include "../support/help_request.h"

namespace {

void put32(std::FILE *f, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void put16(std::FILE *f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: pcap_fixture FILE\n"
        "  writes a classic pcap of well-formed and malformed velkor frames to FILE\n");
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE *f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // Classic pcap, nanosecond timestamps, link type 147 (USER0).
  put32(f, 0xA1B23C4Du);
  put16(f, 2);
  put16(f, 4);
  put32(f, 0);
  put32(f, 0);
  put32(f, 65535);
  put32(f, 147);

  const std::vector<std::vector<uint8_t>> frames = {
      // DATA 1 -> 2: rhData 0x01020304, tempData -2, dc 25.
      {0x02, 0x0D, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x19},
      // SYNC 1 -> 2: cur_time 0x5A000000.
      {0x02, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x5A},
      // DATA 3 -> 1: 45.678 %RH, 21.5 degC, dc 12.
      {0x01, 0x0D, 0x03, 0x00, 0x6E, 0xB2, 0x00, 0x00, 0xFC, 0x53, 0x00, 0x00, 0x0C},
      // Two bytes only.
      {0x01, 0x0D},
      // DATA header with a truncated payload.
      {0x01, 0x0D, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44},
      // Unknown type 7.
      {0x01, 0x06, 0x05, 0x07, 0xAA, 0xBB},
      // SYNC whose length byte says 13.
      {0x01, 0x0D, 0x02, 0x01, 0x80, 0x43, 0xA4, 0x54},
      // Empty record.
      {},
  };
  uint32_t second = 1420070400u;
  for (const auto &frame : frames) {
    put32(f, second++);
    put32(f, 250'000'000u);
    put32(f, static_cast<uint32_t>(frame.size()));
    put32(f, static_cast<uint32_t>(frame.size()));
    if (!frame.empty()) std::fwrite(frame.data(), 1, frame.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
