// Speed of the simulation kernel for an idle node: a periodic 1000 ms RTC
// driver timer and the core sleeping in EM2 between its expiries. EM2 jumps
// straight to the next RTC event, so one simulated second costs one event,
// one interrupt and one timer dispatch. Reported as simulated seconds per
// host second ("sim_s_per_s").
#include <benchmark/benchmark.h>

#include <cstdint>

#include "em_emu.h"
#include "rtcdriver.h"
#include "sim_kernel.h"

namespace {

volatile uint32_t ticks;
void onSecond(RTCDRV_TimerID_t, void *) { ticks = ticks + 1; }

void IdleNodeSleepingInEm2(benchmark::State &state) {
  static bool started = false;
  if (!started) {
    RTCDRV_Init();
    RTCDRV_TimerID_t id = 0;
    RTCDRV_AllocateTimer(&id);
    RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, onSecond, nullptr);
    started = true;
  }
  auto &kernel = velkor::sim::Kernel::instance();
  const velkor::sim::Nanos before = kernel.now();
  for (auto _ : state) {
    // One simulated hour per iteration.
    for (int second = 0; second < 3600; ++second) EMU_EnterEM2(true);
  }
  const double simulatedSeconds =
      static_cast<double>(kernel.now() - before) / static_cast<double>(velkor::sim::kNanosPerSecond);
  state.counters["sim_s_per_s"] = benchmark::Counter(simulatedSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK(IdleNodeSleepingInEm2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
