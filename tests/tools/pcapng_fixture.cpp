// Writes a small frames.pcapng through the simulator's recorder, with one
// frame of each fate, for the dissector test. Usage: pcapng_fixture FILE
//   1  neighbour 3 -> node, received
//   2  neighbour 3 -> node, damaged on the link
//   3  node -> sink, collided with 4
//   4  neighbour 7 -> node, collided with 3
//   5  SYNC sender 2 -> node, channel 1 (the node listens on 0): not heard
#include <cstdio>
#include <string>
#include <vector>

#include "pcapng_recorder.h"
#include "radio_medium.h"
#include "sim_kernel.h"
#include "../support/help_request.h"

namespace {

using velkor::world::Frame;
using velkor::world::RadioMedium;
using velkor::world::Reception;

class Station final : public velkor::world::RadioEndpoint {
 public:
  explicit Station(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] bool listeningThroughout(const Frame &frame) const override {
    return frame.channel == 0;
  }
  void deliver(const Frame &, const Reception &) override {}
  [[nodiscard]] std::string endpointName() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: pcapng_fixture FILE\n"
        "  writes a pcapng of velkor frames from several senders, with their fates, to FILE\n");
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto &kernel = velkor::sim::Kernel::instance();
  RadioMedium medium(1);
  Station node("node"), sink("sink 2"), neighbour3("neighbour 3"), neighbour7("neighbour 7"),
      gateway("SYNC sender 2");
  const int nodeId = medium.attach(&node);
  const int sinkId = medium.attach(&sink);
  const int n3 = medium.attach(&neighbour3);
  const int n7 = medium.attach(&neighbour7);
  const int gw = medium.attach(&gateway);

  velkor::world::PcapngRecorder recorder;
  if (!recorder.open(argv[1], medium, nodeId, sinkId)) {
    std::perror(argv[1]);
    return 1;
  }
  medium.addListener([&](const Frame &f) { recorder.onFrameStart(f); });
  medium.addFateListener(
      [&](const Frame &f, const RadioMedium::FrameFate &fate) { recorder.onFrameFate(f, fate); });

  const std::vector<uint8_t> data3 = {1, 13, 3, 0, 0x6E, 0xB2, 0, 0, 0xFC, 0x53, 0, 0, 12};
  const std::vector<uint8_t> data1 = {2, 13, 1, 0, 0x50, 0xC3, 0, 0, 0x20, 0x4E, 0, 0, 30};
  const std::vector<uint8_t> data7 = {1, 13, 7, 0, 0x50, 0xC3, 0, 0, 0x20, 0x4E, 0, 0, 40};
  const std::vector<uint8_t> sync = {1, 8, 2, 1, 0x78, 0xB4, 0xA4, 0x54};
  constexpr velkor::sim::Nanos kSecond = 1'000'000'000;

  medium.transmitAt(1 * kSecond, n3, RadioMedium::networkFrame(data3));
  kernel.spend(2 * kSecond - kernel.now());
  medium.setLink(n3, nodeId, {0.0, 1.0});
  medium.transmitAt(2 * kSecond, n3, RadioMedium::networkFrame(data3));
  kernel.spend(3 * kSecond - kernel.now());
  medium.transmitAt(3 * kSecond, nodeId, RadioMedium::networkFrame(data1));
  medium.transmitAt(3 * kSecond + 1'000'000, n7, RadioMedium::networkFrame(data7));
  medium.transmitAt(4 * kSecond, gw, RadioMedium::networkFrame(sync, 1));
  kernel.spend(5 * kSecond - kernel.now());
  if (!recorder.close() || recorder.frames() != 5) {
    std::fprintf(stderr, "%s: %llu frames written\n", argv[1],
                 static_cast<unsigned long long>(recorder.frames()));
    return 1;
  }
  return 0;
}
