// The firmware's radio layer (src/radio and the EZRadio command layer
// under it) against a transceiver that answers anything: every byte it
// clocks out on MISO and the level of nIRQ after each frame come from the
// input (past its end the line floats high, 0xFF). The layer must not
// touch memory it does not own, must not misuse the chip, and must come
// back from each call or go on retrying its configuration until the run's
// end.
#include <cstdint>
#include <cstring>

#include "em_cmu.h"
#include "ezradio_api_lib.h"
#include "fresh_process.h"
#include "harness.h"
#include "fuzz_input.h"
#include "gpiointerrupt.h"
#include "radio.h"
#include "retargetserial.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "spi_link.h"

using velkor::fuzz::FuzzInput;
using velkor::sim::Nanos;

namespace {

constexpr GPIO_Port_TypeDef kRadioPort = gpioPortE;
constexpr unsigned kNirqPin = 13;

class AnyAnswerTransceiver final : public velkor::sim::SpiDevice {
 public:
  explicit AnyAnswerTransceiver(FuzzInput &in) : in_(in) {}
  void spiSelect(Nanos) override {}
  uint8_t spiExchange(uint8_t, Nanos) override { return in_.empty() ? 0xFF : in_.byte(); }
  void spiDeselect(Nanos) override {
    velkor::sim::driveExternalPin(kRadioPort, kNirqPin, in_.empty() || in_.byte() >= 32);
  }

 private:
  FuzzInput &in_;
};

struct Input {
  const uint8_t *data;
  size_t size;
};

void runLayer(void *context) {
  const Input &input = *static_cast<const Input *>(context);
  FuzzInput in(input.data, input.size);
  velkor::sim::Kernel &kernel = velkor::sim::Kernel::instance();
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  RETARGET_SerialInit();
  RETARGET_SerialCrLf(1);
  RTCDRV_Init();
  GPIOINT_Init();
  AnyAnswerTransceiver part(in);
  velkor::sim::spiAttachDevice(&part);
  velkor::sim::driveExternalPin(kRadioPort, kNirqPin, true);
  // The configuration is retried for as long as it fails: with replies
  // that never let it succeed the run ends here.
  kernel.setEndTime(kernel.now() + 20 * velkor::sim::kNanosPerSecond);
  velkor::fuzz::leaveChildWhenKernelEnds();

  EZRADIO_Init();
  for (int call = 0; call < 24 && !in.empty(); ++call) {
    radioPkt_data packet;
    std::memset(&packet, 0, sizeof packet);
    switch (in.byte() % 8) {
      case 0: {
        const uint8_t channel = in.byte();
        EZRADIO_StartRx(channel, in.byte());
        break;
      }
      case 1:
        packet.dest_id = in.byte();
        packet.length = in.byte();
        packet.src_id = 1;
        packet.type = static_cast<radioPkt_type>(in.byte());
        (void)EZRADIO_StartTx(in.byte(), &packet);
        break;
      case 2: (void)EZRADIO_CheckReceived(&packet); break;
      case 3: (void)EZRADIO_CheckTransmitted(); break;
      case 4: (void)EZRADIO_CheckCRCError(); break;
      case 5: EZRADIO_ResetTRxFifo(); break;
      case 6: EZRADIO_Restart(); break;
      default: kernel.spend(static_cast<Nanos>(in.u16()) * velkor::sim::kNanosPerMicro); break;
    }
  }
  EZRADIO_Shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input{data, size};
  const velkor::fuzz::ChildEnd end = velkor::fuzz::runInFreshProcess(runLayer, &input);
  velkor::fuzz::expectChildEnd(end, {velkor::fuzz::kChildReturned,
                                     velkor::fuzz::kChildKernelEnd +
                                         static_cast<int>(velkor::sim::RunEnd::ReachedEnd)});
  return 0;
}
