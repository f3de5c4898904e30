// The humidity sensor's driver and the node's I2C transfer layer against a
// device at the sensor's address that answers anything: acknowledges or
// not, bus errors, lost arbitration, any data bytes, clock stretching of
// any length up to for ever. Every call must come back within the
// transfer's time guard (with the one-second clock tick the node runs, as
// the only other wake-up), and leave the engine idle.
#include <cstdint>

#include "em_cmu.h"
#include "fresh_process.h"
#include "harness.h"
#include "../unit/i2c_test_support.h"
#include "fuzz_input.h"
#include "i2cidm.h"
#include "rtcdriver.h"
#include "si7013.h"
#include "sim_i2c.h"
#include "sim_kernel.h"

using velkor::fuzz::FuzzInput;
using velkor::sim::I2cLine;
using velkor::sim::Nanos;

namespace {

constexpr uint8_t kSensorAddress = 0x40;

class AnyAnswerDevice final : public velkor::sim::I2cDevice {
 public:
  explicit AnyAnswerDevice(FuzzInput &in) : in_(in) {}
  velkor::sim::I2cReply addressed(bool, Nanos) override { return {line(), stretch()}; }
  velkor::sim::I2cReply written(uint8_t, Nanos) override { return {line(), stretch()}; }
  velkor::sim::I2cReadReply read(Nanos) override {
    velkor::sim::I2cReadReply reply;
    reply.data = in_.byte();
    reply.line = line();
    if (reply.line == I2cLine::Nack) reply.line = I2cLine::Ack;  // no acknowledge of its own
    reply.stretch = stretch();
    return reply;
  }

 private:
  // Mostly the ordinary answer, so that the exchanges get far.
  I2cLine line() {
    if (in_.empty()) return I2cLine::Ack;
    const uint8_t b = in_.byte();
    if (b < 200) return I2cLine::Ack;
    if (b < 220) return I2cLine::Nack;
    if (b < 240) return I2cLine::BusError;
    return I2cLine::ArbitrationLost;
  }
  Nanos stretch() {
    if (in_.empty()) return 0;
    const uint8_t b = in_.byte();
    if (b < 160) return 0;
    if (b < 200) return static_cast<Nanos>(b) * velkor::sim::kNanosPerMicro;
    if (b < 250) return static_cast<Nanos>(b - 190) * velkor::sim::kNanosPerMilli;
    if (b < 255) return static_cast<Nanos>(b - 248) * velkor::sim::kNanosPerSecond;
    return velkor::sim::kI2cHoldForever;
  }
  FuzzInput &in_;
};

// The node's one-second clock tick: the wake-up that remains while a part
// holds the bus.
void tick(RTCDRV_TimerID_t, void *) {}

struct Input {
  const uint8_t *data;
  size_t size;
};

void runDriver(void *context) {
  const Input &input = *static_cast<const Input *>(context);
  FuzzInput in(input.data, input.size);
  velkor::sim::Kernel &kernel = velkor::sim::Kernel::instance();
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  CMU_ClockEnable(cmuClock_GPIO, true);
  RTCDRV_Init();
  RTCDRV_TimerID_t clock = 0;
  if (RTCDRV_AllocateTimer(&clock) != ECODE_EMDRV_RTCDRV_OK ||
      RTCDRV_StartTimer(clock, rtcdrvTimerTypePeriodic, 1000, tick, nullptr) !=
          ECODE_EMDRV_RTCDRV_OK) {
    velkor::fuzz::violation("no clock tick");
  }
  I2CSPM_Init_TypeDef bus = velkor::test::nodeSensorBus();
  I2CIDM_Init(&bus);
  AnyAnswerDevice device(in);
  if (!velkor::sim::attachI2cDevice(I2C0, kSensorAddress, &device)) {
    velkor::fuzz::violation("cannot attach the device");
  }
  // A call that does not come back ends the run here: a hang.
  kernel.setEndTime(kernel.now() + 600 * velkor::sim::kNanosPerSecond);
  velkor::fuzz::leaveChildWhenKernelEnds();

  // The driver's three exchanges, in the order the input picks. Each has at
  // most two transfers, each ended by the guard within its bound (1 s)
  // plus one tick.
  constexpr Nanos kLongestCall = 2 * (velkor::sim::kNanosPerSecond + velkor::sim::kNanosPerSecond) +
                                 velkor::sim::kNanosPerSecond;
  for (int call = 0; call < 6 && !in.empty(); ++call) {
    const Nanos started = kernel.now();
    switch (in.byte() % 3) {
      case 0: {
        uint8_t id = 0;
        (void)Si7013_Detect(I2C0, kSensorAddress << 1, &id);
        break;
      }
      case 1: {
        uint32_t rh = 0;
        int32_t t = 0;
        (void)Si7013_MeasureRHAndTemp(I2C0, kSensorAddress << 1, &rh, &t);
        break;
      }
      default: {
        uint8_t revision = 0;
        (void)Si7013_GetFirmwareRevision(I2C0, kSensorAddress << 1, &revision);
        break;
      }
    }
    if (kernel.now() - started > kLongestCall) {
      velkor::fuzz::violation("a call took " + std::to_string(kernel.now() - started) + " ns");
    }
    if (velkor::sim::i2cActiveSequence(I2C0) != nullptr) {
      velkor::fuzz::violation("the engine still works on a transfer after the call");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input{data, size};
  const velkor::fuzz::ChildEnd end = velkor::fuzz::runInFreshProcess(runDriver, &input);
  velkor::fuzz::expectChildEnd(end, {velkor::fuzz::kChildReturned});
  return 0;
}
