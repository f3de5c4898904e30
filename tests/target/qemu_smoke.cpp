// QEMU smoke image: one line through the simulated chip's console (the
// chip's printf, the console retarget, the USART2 model), copied to the
// board's standard output by a console listener; then the run ends in the
// kernel as a halt would, so the exit status must be 2. A console whose
// characters did not each take the same, non-zero time on the line (to the
// nanosecond of rounding), one after the other, ends the run as a
// simulation error (3).
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "retargetserial.h"
#include "sim_chip.h"
#include "sim_kernel.h"

extern "C" int velkor_chip_printf(const char *format, ...);

namespace {

uint64_t consoleBytes = 0;
velkor::sim::Nanos lastByteAt = 0;
velkor::sim::Nanos byteTime = 0;
bool evenlySpaced = true;

void copyToStandardOutput(void * /*context*/, uint8_t byte, velkor::sim::Nanos at) {
  const velkor::sim::Nanos spacing = at - lastByteAt;
  if (consoleBytes == 0) {
    byteTime = spacing;
  } else if (spacing < byteTime - 1 || spacing > byteTime + 1) {  // 1 ns of rounding
    evenlySpaced = false;
  }
  lastByteAt = at;
  ++consoleBytes;
  std::fputc(byte, stdout);
}

}  // namespace

int main() {
  using velkor::sim::Kernel;
  velkor::sim::addConsoleListener(copyToStandardOutput, nullptr);
  RETARGET_SerialInit();
  RETARGET_SerialCrLf(1);
  const int printed = velkor_chip_printf("velkor-qemu smoke: %02d:%02d:%02d - %s %05d\n", 7, 5, 9,
                                         "console", -42);
  Kernel &kernel = Kernel::instance();
  std::printf("printed %d characters, %" PRIu64 " on the line, %" PRId64 " ns each, t=%" PRId64
              " ns\n",
              printed, consoleBytes, byteTime, kernel.now());
  if (!evenlySpaced || byteTime <= 0 ||
      kernel.now() != lastByteAt) {
    kernel.finish(velkor::sim::RunEnd::SimulationError, "console time does not add up");
  }
  kernel.finish(velkor::sim::RunEnd::Halted, "smoke image done");
}
