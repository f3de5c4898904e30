// Main module of the node: the one-second network clock with its activity
// window, the port F outputs (two LEDs and pin 8), the aggregation of the
// readings kept while the node cannot send, and the set-up of the ADC and
// of the debug trace output.
#include "main.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "app_config.h"
#include "communication.h"
#include "communication_internal.h"
#include "core_cm3.h"
#include "duty_cycling.h"
#include "em_adc.h"
#include "em_chip.h"
#include "em_cmu.h"
#include "em_device.h"
#include "em_emu.h"
#include "em_gpio.h"
#include "energy_harvesting.h"
#include "gpiointerrupt.h"
#include "i2cidm.h"
#include "main_internal.h"
#include "radio.h"
#include "retargetserial.h"
#include "rtcdriver.h"
#include "si7013.h"
#include "velkor_trace.h"

// ---------------------------------------------------------------------------
// Network clock.
//
// cur_time counts whole seconds since 1970-01-01 00:00:00 UTC. It lives in
// one aligned 32-bit word so that the tick (RTC interrupt) stores it and
// getTime (main level) loads it with a single instruction each: neither side
// can see half an update. The other shared variables are one byte wide.
//
// The minute and the 30-minute period are counted from the moment the clock
// was set or started, not from the time of day.

namespace {

constexpr uint32_t kClockPeriodMs = 1000U;
constexpr uint8_t kSecondsPerMinute = 60U;
constexpr uint8_t kMinutesPerSyncPeriod = 30U;

static_assert(sizeof(netTime_t) == 4U, "the network time must move in one 32-bit access");
static_assert(alignof(netTime_t) % 4U == 0U, "the network time must be aligned on a word");

volatile netTime_t cur_time = NETWORK_TIME_AT_RESET;
volatile uint8_t cur_secs = 0U;  // second within the node's minute, 0..59
volatile uint8_t cur_mins = 0U;  // minute boundaries since the last sync request
fnptr *rtcCallback = nullptr;
void *rtcCallbackArg = nullptr;

}  // namespace

volatile bool syncUpdate = false;
volatile uint8_t active_period = 1U;
// The first window is open from reset: the first pass starts as soon as the
// clock runs, not at a minute boundary.
volatile bool activeMode = true;
RTCDRV_TimerID_t clockUpdateTimerId = 0U;

time_t getTime(void) {
  const netTime_t now = cur_time;  // one aligned 32-bit load
  return static_cast<time_t>(now);
}

void clockUpdateCallback(RTCDRV_TimerID_t id, void *user) {
  (void)id;
  (void)user;

  // The increment wraps like the processor's 32-bit add (in 2038) instead of
  // overflowing a signed integer.
  const uint32_t next_time = static_cast<uint32_t>(cur_time) + 1U;
  cur_time = static_cast<netTime_t>(next_time);

  uint8_t seconds = static_cast<uint8_t>(cur_secs + 1U);
  uint8_t minutes = cur_mins;
  if (seconds >= kSecondsPerMinute) {
    // Minute boundary: the window opens, whatever its length.
    activeMode = true;
    seconds = static_cast<uint8_t>(seconds - kSecondsPerMinute);
    minutes = static_cast<uint8_t>(minutes + 1U);
  } else if (seconds >= active_period) {
    activeMode = false;
  }
  if (minutes >= kMinutesPerSyncPeriod) {
    minutes = static_cast<uint8_t>(minutes - kMinutesPerSyncPeriod);
    syncUpdate = true;
  }
  cur_secs = seconds;
  cur_mins = minutes;
}

void setTime(time_t new_time, uint32_t offset_ms) {
  // At start-up the clock timer is not allocated yet and its handle still
  // holds its reset value; a handle that names no running timer is left
  // alone.
  bool running = false;
  (void)RTCDRV_IsRunning(clockUpdateTimerId, &running);
  if (running) {
    stopClock();
  }

  // The caller took new_time at the start of a second, offset_ms ago: wait
  // out the rest of that second, so that on return the clock holds the
  // following second and the minute has run one second. The network time
  // is a 32-bit word; it wraps the way the tick does.
  const uint32_t next_second = static_cast<uint32_t>(new_time) + 1U;
  cur_time = static_cast<netTime_t>(next_second);
  cur_secs = 1U;
  (void)RTCDRV_Delay(kClockPeriodMs - offset_ms);
}

void startClock(void) {
  (void)RTCDRV_StartTimer(clockUpdateTimerId, rtcdrvTimerTypePeriodic, kClockPeriodMs,
                          clockUpdateCallback, nullptr);
}

void stopClock(void) { (void)RTCDRV_StopTimer(clockUpdateTimerId); }

int RtcIntCallbackRegister(fnptr *pFunction, void *argument, unsigned int frequency) {
  (void)frequency;
  rtcCallback = pFunction;
  rtcCallbackArg = argument;
  return 0;
}

// ---------------------------------------------------------------------------
// Port F outputs and LEDs. An LED number is its pin number on port F.

namespace {

constexpr unsigned kPin8 = 8U;  // driven high at start-up, never changed

}  // namespace

void gpioSetup(void) {
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIOINT_Init();
  GPIO_PinModeSet(gpioPortF, kPin8, gpioModePushPull, 1U);
  GPIO_PinModeSet(gpioPortF, LED_PASS, gpioModePushPull, 0U);
  GPIO_PinModeSet(gpioPortF, LED_TX, gpioModePushPull, 0U);
}

void setLED(uint8_t led) { GPIO_PinOutSet(gpioPortF, led); }

void clearLED(uint8_t led) { GPIO_PinOutClear(gpioPortF, led); }

// ---------------------------------------------------------------------------
// Readings kept while the node has too little energy to send.

namespace {

bool saved_data = false;  // the aggregate holds readings not yet sent

}  // namespace

void aggregateData(uint32_t rh, int32_t temp, sensorData *sdata) {
  if (!saved_data) {
    sdata->rhData = rh;
    sdata->tempData = temp;
    saved_data = true;
    return;
  }
  // Each new reading weighs half of the aggregate. The humidity sum is
  // unsigned, so halving it by a shift rounds down; the temperature sum is
  // signed and the division truncates towards zero (-3 / 2 = -1). Both sums
  // wrap like the processor's 32-bit add.
  const uint32_t rh_sum = rh + sdata->rhData;
  sdata->rhData = rh_sum >> 1U;
  const uint32_t temp_sum_bits = static_cast<uint32_t>(temp) + static_cast<uint32_t>(sdata->tempData);
  const int32_t temp_sum = static_cast<int32_t>(temp_sum_bits);
  sdata->tempData = temp_sum / 2;
}

// ---------------------------------------------------------------------------
// ADC: single conversions of the supply voltage divided by three. No
// conversion is ever started; the completion interrupt only records that
// one happened.

namespace {

volatile bool adcConversionComplete = false;

constexpr uint8_t kAdcTimebase = 31U;
// Calibration written over the factory value: single-conversion gain 0x1F
// (bits 14..8) and offset 0x7C (bits 6..0), scan calibration 0.
constexpr uint32_t kAdcCalibration = 0x1F7CU;

}  // namespace

void adcInit(void) {
  ADC_Init_TypeDef init = {};
  ADC_InitSingle_TypeDef initSingle = {};
  init.timebase = kAdcTimebase;

  CMU_ClockEnable(cmuClock_ADC0, true);
  ADC_Init(ADC0, &init);

  // PRS channel 0, 1.25 V reference, 12 bits, single-ended, right-adjusted,
  // no PRS trigger, no repetition.
  initSingle.acqTime = adcAcqTime16;
  initSingle.input = adcSingleInpVDDDiv3;
  ADC_InitSingle(ADC0, &initSingle);

  ADC0->CAL = kAdcCalibration;

  ADC_IntEnable(ADC0, ADC_IF_SINGLE);
  NVIC_ClearPendingIRQ(ADC0_IRQn);
  NVIC_EnableIRQ(ADC0_IRQn);
}

void ADC0_IRQHandler(void) {
  const uint32_t flags = ADC_IntGet(ADC0);
  ADC_IntClear(ADC0, flags);
  adcConversionComplete = true;
}

// ---------------------------------------------------------------------------
// Debug trace output: the core's serial-wire output (SWO) on port F pin 2,
// clocked from the auxiliary RC oscillator. Only a debugger reads it; the
// firmware writes no trace data.

namespace {

constexpr unsigned kSwoPin = 2U;  // port F pin 2, SWO location 0
constexpr uint32_t kSwoLocationMask = GPIO_ROUTE_SWLOCATION_MASK;
constexpr uint32_t kSwoPinEnable = GPIO_ROUTE_SWOPEN;
constexpr uint32_t kTraceEnable = CoreDebug_DEMCR_TRCENA_Msk;
// TPIU: asynchronous NRZ (UART-like) output at the trace clock / (15 + 1).
constexpr uint32_t kTraceClockPrescaler = 15U;
// TPIU formatter off (continuous formatting would frame the SWO stream);
// trigger input left on.
constexpr uint32_t kTpiFfcrTrigIn = 1UL << 8;
// ITM: synchronisation packets, and trace bus ID 1.
constexpr uint32_t kItmTcrSyncEnable = 1UL << 2;
constexpr uint32_t kItmTraceBusId = 1UL << ITM_TCR_TraceBusID_Pos;
constexpr uint32_t kItmStimulusPort0 = 1UL << 0;

}  // namespace

void BSP_TraceSwoSetup(void) {
  CMU_ClockEnable(cmuClock_GPIO, true);

  // The trace clock; wait until it is ready before the pin is routed.
  CMU_OscillatorEnable(cmuOsc_AUXHFRCO, true, true);

  const uint32_t route = GPIO->ROUTE & ~kSwoLocationMask;
  // Location 0 (PF2) is the field's zero value: clearing it selects it.
  GPIO->ROUTE = route | kSwoPinEnable;
  GPIO_PinModeSet(gpioPortF, kSwoPin, gpioModePushPull, 0U);

  // Core trace units: enable trace, unlock and set up the ITM, let the DWT
  // sample the program counter and trace exceptions, and select the output.
  CoreDebug->DEMCR = CoreDebug->DEMCR | kTraceEnable;
  ITM->LAR = ITM_LAR_UNLOCK;
  ITM->TER = 0U;
  ITM->TCR = 0U;
  TPI->SPPR = TPI_SPPR_NRZ;
  TPI->ACPR = kTraceClockPrescaler;
  ITM->TPR = 0U;
  DWT->CTRL = DWT_CTRL_CYCCNTENA_Msk | DWT_CTRL_PCSAMPLENA_Msk | DWT_CTRL_EXCTRCENA_Msk;
  ITM->TCR = ITM_TCR_ITMENA_Msk | kItmTcrSyncEnable | ITM_TCR_DWTENA_Msk | kItmTraceBusId;
  TPI->FFCR = kTpiFfcrTrigIn;
  ITM->TER = kItmStimulusPort0;
}

// ---------------------------------------------------------------------------

mainModuleState mainReadState(void) {
  return mainModuleState{cur_time,   cur_secs,    cur_mins,      saved_data,
                         adcConversionComplete, rtcCallback, rtcCallbackArg};
}

// ---------------------------------------------------------------------------
// Start-up and main cycle.
//
// The node brings its parts up in a fixed order, waits up to 30 minutes for
// the network's time, and then runs one pass per minute of its clock: the
// energy model and the controller fix the window, the SYNC slot runs when
// due, the sensor is read, and the reading is either sent in the data slot
// or, without the energy to send, folded into the kept aggregate. Between
// windows the core sleeps in EM2.

// The C library's generator, seeded once. Declared here rather than through
// <stdlib.h>, whose C++ wrapper would take away the binding of the library
// calls that a bench build makes at compile time.
extern "C" void srand(unsigned int seed);

namespace {

// The sensor's bus: I2C0 at location 1 (SDA PD6, SCL PD7), at most 92 kHz.
const I2CSPM_Init_TypeDef kSensorBus = {
    I2C0, gpioPortD, 7U, gpioPortD, 6U, 1U, 0U, 92000U, i2cClockHLRStandard,
};

constexpr uint8_t kSensorAddress = 0x80U;  // 7-bit address 0x40 in bits 7..1
constexpr uint8_t kInitialDutyCycle = 10U;
// Duty cycles up to this one run no data slot: the reading is kept.
constexpr uint8_t kLowestDutyCycle = 4U;
// The received time was taken this long before setTime is called.
constexpr uint32_t kSyncOffsetMs = 150U;
constexpr unsigned kRandomSeed = 1U;

// Window length in seconds for a duty cycle: 4..99 % give 2..59 s.
uint8_t windowSeconds(uint8_t duty_cycle) {
  return static_cast<uint8_t>((static_cast<int32_t>(duty_cycle) * 60) / 100);
}

}  // namespace

// A fatal condition: the message (without a line end, so the console shows
// it as its last line) and an endless loop with the core awake; interrupt
// handlers still run, nothing else happens until the next reset.
void haltWithMessage(const char *message) {
  printf("%s", message);
  VELKOR_TraceHalt();
  for (;;) {
    __NOP();
  }
}

int main(void);

int main(void) {
  I2CSPM_Init_TypeDef i2cInit = kSensorBus;
  uint8_t duty_cycle = kInitialDutyCycle;
  // The level of the current pass; it lives in this frame for the whole run.
  // cppcheck-suppress [unreadVariable, variableScope]
  float battery = 0.0F;
  sensorData sens_data = {0U, 0};
  sensorData avgSens_data = {0U, 0};
  time_t network_time;

  CHIP_Init();
  // Every later set-up takes its dividers from this clock.
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  BSP_TraceSwoSetup();
  gpioSetup();
  adcInit();
  RETARGET_SerialInit();
  RETARGET_SerialCrLf(1);
  printf("\f");
  (void)RTCDRV_Init();
  I2CIDM_Init(&i2cInit);
  EZRADIO_Init();
  EZRADIO_ResetTRxFifo();
  // Every node draws the same sequence of transmit delays.
  srand(kRandomSeed);

  if (!Si7013_Detect(i2cInit.port, kSensorAddress, NULL)) {
    haltWithMessage("Failed to detect sensor!!");
  }

  network_time = COMMUNICATION_Init_Clk_Sync();
  if (network_time > 0) {
    setTime(network_time, kSyncOffsetMs);
  }
  printf("Clock set\n");

  // The join wait has freed the fourth RTC timer: the clock takes it.
  if (RTCDRV_AllocateTimer(&clockUpdateTimerId) != ECODE_EMDRV_RTCDRV_OK) {
    haltWithMessage("Failed to allocate RTC!!");
  }
  if (RTCDRV_StartTimer(clockUpdateTimerId, rtcdrvTimerTypePeriodic, kClockPeriodMs,
                        clockUpdateCallback, NULL) != ECODE_EMDRV_RTCDRV_OK) {
    haltWithMessage("Failed to start RTC!!");
  }

  // activeMode is true from reset: the first pass starts at once.
  for (;;) {
    setLED(LED_PASS);
    VELKOR_TracePassBegin();
    bool sent = false;
    bool aggregated = false;

    battery = ENERGY_HARVESTING_getBatteryLevel(duty_cycle);
    if (battery > 0.0F) {
      duty_cycle = DUTY_CYCLING_GetDC(battery);
      active_period = windowSeconds(duty_cycle);
      VELKOR_TracePassLevel(battery, duty_cycle, active_period);
      EZRADIO_Restart();

      if (syncUpdate) {
        syncUpdate = false;
        COMMUNICATION_Sync_TRx();
      }

      (void)Si7013_MeasureRHAndTemp(i2cInit.port, kSensorAddress, &sens_data.rhData,
                                    &sens_data.tempData);

      if (duty_cycle > kLowestDutyCycle) {
        // What was kept goes out with this reading folded in.
        if (saved_data) {
          aggregateData(sens_data.rhData, sens_data.tempData, &avgSens_data);
          sens_data.rhData = avgSens_data.rhData;
          sens_data.tempData = avgSens_data.tempData;
          saved_data = false;
        }
        const uint32_t handed_before = communicationDataPacketsHanded();
        COMMUNICATION_Data_TRx(&sens_data, duty_cycle);  // returns when the window closes
        sent = communicationDataPacketsHanded() != handed_before;
      } else {
        aggregateData(sens_data.rhData, sens_data.tempData, &avgSens_data);
        aggregated = true;
        printf("NO ENERGY FOR TX - DATA AGGREGATED\n");
        // The clock closes the window at its next tick.
        active_period = 0U;
      }
      EZRADIO_Shutdown();
    } else {
      // No energy: nothing but the bookkeeping; a due SYNC waits for the
      // next pass with energy.
      duty_cycle = 0U;
      active_period = 0U;
      VELKOR_TracePassLevel(battery, duty_cycle, active_period);
    }

    VELKOR_TracePassOutcome(sent, aggregated);
    clearLED(LED_PASS);

    // Sleep until the clock opens the next window; any other interrupt
    // that wakes the core only leads to another test.
    do {
      EMU_EnterEM2(true);
    } while (!activeMode);
  }
}
