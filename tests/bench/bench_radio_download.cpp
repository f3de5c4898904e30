// Host cost of one transceiver restart (reset, the 18 ms wait and the
// download of the whole configuration table over the simulated SPI link),
// which the node does once per simulated minute with energy. Reported as
// restarts per host second; a year of minutes is 525,600 restarts.
#include <benchmark/benchmark.h>

#include "em_cmu.h"
#include "gpiointerrupt.h"
#include "radio.h"
#include "rtcdriver.h"
#include "si4460_model.h"

namespace {

void RadioRestart(benchmark::State &state) {
  static velkor::world::Si4460Model part("node");
  static bool started = false;
  if (!started) {
    CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
    RTCDRV_Init();
    GPIOINT_Init();
    part.attachToChip();
    EZRADIO_Init();
    started = true;
  }
  for (auto _ : state) {
    EZRADIO_Restart();
    EZRADIO_Shutdown();
  }
  state.counters["restarts_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["spi_bytes"] = static_cast<double>(part.lastDownload().spiBytes);
}
BENCHMARK(RadioRestart)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
