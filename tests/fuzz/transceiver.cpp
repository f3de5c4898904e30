// The transceiver model over its SPI interface: any command frames, reads
// of any length, shutdown and power-up at any moment, waits, and frames of
// any bytes arriving from the air while it listens. The model must keep
// its FIFOs within their 64 bytes and never fault.
#include <cstdint>
#include <vector>

#include "ezradio_cmd.h"
#include "fresh_process.h"
#include "harness.h"
#include "fuzz_input.h"
#include "radio.h"
#include "radio_medium.h"
#include "si4460_model.h"
#include "sim_kernel.h"

using velkor::fuzz::FuzzInput;
using velkor::sim::Nanos;
using velkor::world::Frame;
using velkor::world::RadioMedium;
using velkor::world::Reception;
using velkor::world::Si4460Model;

namespace {

constexpr Nanos kByte = 8 * velkor::sim::kNanosPerMicro;  // 1 Mbit/s

// Another station: sends what the input gives and hears everything.
class Station final : public velkor::world::RadioEndpoint {
 public:
  bool listeningThroughout(const Frame &) const override { return true; }
  void deliver(const Frame &, const Reception &) override {}
  std::string endpointName() const override { return "station"; }
};

std::vector<uint8_t> frame(Si4460Model &part, const std::vector<uint8_t> &out, size_t reads) {
  velkor::sim::Kernel &kernel = velkor::sim::Kernel::instance();
  const Nanos start = kernel.now();
  part.spiSelect(start);
  std::vector<uint8_t> in;
  size_t i = 0;
  for (; i < out.size(); ++i) in.push_back(part.spiExchange(out[i], start + static_cast<Nanos>(i) * kByte));
  for (size_t r = 0; r < reads; ++r, ++i) {
    in.push_back(part.spiExchange(0xFF, start + static_cast<Nanos>(i) * kByte));
  }
  kernel.spend(static_cast<Nanos>(i) * kByte);
  part.spiDeselect(kernel.now());
  return in;
}

// Waits for CTS as the driver does (bounded), then sends the command.
void command(Si4460Model &part, const std::vector<uint8_t> &bytes) {
  for (int poll = 0; poll < 2000; ++poll) {
    if (frame(part, {EZRADIO_CMD_ID_READ_CMD_BUFF}, 1)[1] == 0xFF) break;
  }
  frame(part, bytes, 0);
}

void checkPart(const Si4460Model &part) {
  if (part.rxFifoCount() > Si4460Model::kFifoSize || part.txFifoCount() > Si4460Model::kFifoSize) {
    velkor::fuzz::violation("a FIFO holds more than 64 bytes");
  }
}

struct Input {
  const uint8_t *data;
  size_t size;
};

void runPart(void *context) {
  const Input &input = *static_cast<const Input *>(context);
  FuzzInput in(input.data, input.size);
  velkor::sim::Kernel &kernel = velkor::sim::Kernel::instance();
  RadioMedium medium(in.u64());
  Si4460Model part("fuzzed");
  Station station;
  part.joinMedium(medium);
  const int stationId = medium.attach(&station);
  part.setShutdown(false);
  kernel.spend(Si4460Model::kPowerOnResetTime);
  velkor::fuzz::leaveChildWhenKernelEnds();

  for (int op = 0; op < 64 && !in.empty(); ++op) {
    switch (in.byte() % 7) {
      case 0: {  // any frame
        const std::vector<uint8_t> out = in.bytes(in.between(1, 16));
        frame(part, out, static_cast<size_t>(in.between(0, 80)));
        break;
      }
      case 1:  // a command after CTS
        command(part, in.bytes(in.between(1, 16)));
        break;
      case 2:  // the node's whole configuration, to reach the states past it
        for (const uint8_t *record = Radio_Configuration_Data_Array; *record != 0;
             record += *record + 1) {
          command(part, std::vector<uint8_t>(record + 1, record + 1 + *record));
        }
        break;
      case 3:  // listen or send with any length
        command(part, {EZRADIO_CMD_ID_START_RX, 0, 0, 0, in.byte(), 0, EZRADIO_STATE_RX,
                       EZRADIO_STATE_RX});
        break;
      case 4: {  // a frame from the air
        std::vector<uint8_t> bytes = in.bytes(in.between(1, 70));
        if (bytes.empty()) bytes.push_back(0);
        const bool badCrc = in.flag();
        medium.transmitAt(kernel.now(), stationId, RadioMedium::networkFrame(std::move(bytes), 0, badCrc));
        break;
      }
      case 5:  // shutdown and back
        part.setShutdown(true);
        kernel.spend(static_cast<Nanos>(in.byte()) * velkor::sim::kNanosPerMicro);
        part.setShutdown(false);
        break;
      default:  // time passes
        kernel.spend(static_cast<Nanos>(in.u16()) * velkor::sim::kNanosPerMicro);
        break;
    }
    checkPart(part);
  }
  kernel.spend(10 * velkor::sim::kNanosPerMilli);
  checkPart(part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input{data, size};
  const velkor::fuzz::ChildEnd end = velkor::fuzz::runInFreshProcess(runPart, &input);
  // A command sent while the part cannot take it is the bench's misuse, not
  // the part's fault: the kernel stops the run on it.
  velkor::fuzz::expectChildEnd(end, {velkor::fuzz::kChildReturned,
                                     velkor::fuzz::kChildKernelEnd +
                                         static_cast<int>(velkor::sim::RunEnd::SimulationError)});
  return 0;
}
