// ADC0 of the simulated chip. The model stores the set-up in its registers
// (layout in sim_adc.h) and raises the single-conversion interrupt when a
// test asks for it; the firmware of this node never starts a conversion.
#include "code_time.h"
#include <string>

#include "em_adc.h"
#include "em_device.h"
#include "sim_adc.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "sim_kernel.h"

constinit VELKOR_PER_CHIP ADC_TypeDef ADC0_Registers{};

namespace velkor::sim {
namespace {

volatile uint32_t &writable(const volatile uint32_t &reg) {
  return const_cast<volatile uint32_t &>(reg);
}

bool usable(ADC_TypeDef *adc, const char *operation) {
  notePlatformCall();
  if (adc != ADC0) {
    Kernel::instance().diagnostic(std::string(operation) + ": not an ADC instance");
    return false;
  }
  return requireClock(cmuClock_ADC0, operation);
}

uint32_t field(uint32_t value, uint32_t width, unsigned shift) {
  return (value & ((1U << width) - 1U)) << shift;
}

}  // namespace

uint32_t adcFactoryCalibration(ADC_Ref_TypeDef reference) {
  // Gain << 8 | offset, per reference.
  switch (reference) {
    case adcRef1V25: return 0x3C02U;
    case adcRef2V5: return 0x3A01U;
    case adcRefVDD: return 0x387FU;
  }
  return 0;
}

bool adcCompleteSingleConversion(uint32_t sample) {
  if (!clockEnabled(cmuClock_ADC0)) return false;
  writable(ADC0->SINGLEDATA) = sample;
  writable(ADC0->IF) = ADC0->IF | ADC_IF_SINGLE;
  if ((ADC0->IF & ADC0->IEN) != 0) Kernel::instance().setPendingIrq(ADC0_IRQn);
  return true;
}

}  // namespace velkor::sim

using namespace velkor::sim;

extern "C" {

void ADC_Init(ADC_TypeDef *adc, const ADC_Init_TypeDef *init) {
  VELKOR_PLATFORM_CALL("ADC_Init");
  if (init == nullptr || !usable(adc, "ADC_Init")) return;
  adc->CTRL = field(init->warmUpMode, 2, kAdcCtrlWarmupShift) |
              field(init->tailgate ? 1U : 0U, 1, kAdcCtrlTailgateShift) |
              field(init->lpfMode, 2, kAdcCtrlLpfShift) |
              field(init->timebase, 7, kAdcCtrlTimebaseShift) |
              field(init->prescale, 7, kAdcCtrlPrescShift) |
              field(init->ovsRateSel, 4, kAdcCtrlOvsShift);
}

void ADC_InitSingle(ADC_TypeDef *adc, const ADC_InitSingle_TypeDef *init) {
  VELKOR_PLATFORM_CALL("ADC_InitSingle");
  if (init == nullptr || !usable(adc, "ADC_InitSingle")) return;
  if (init->reference != adcRef1V25 && init->reference != adcRef2V5 &&
      init->reference != adcRefVDD) {
    Kernel::instance().diagnostic("ADC_InitSingle: no reference " +
                                  std::to_string(static_cast<unsigned>(init->reference)));
    return;
  }
  adc->SINGLECTRL = field(init->rep ? 1U : 0U, 1, kAdcSingleRepShift) |
                    field(init->diff ? 1U : 0U, 1, kAdcSingleDiffShift) |
                    field(init->leftAdjust ? 1U : 0U, 1, kAdcSingleAdjShift) |
                    field(init->resolution, 2, kAdcSingleResShift) |
                    field(init->input, 4, kAdcSingleInputShift) |
                    field(init->reference, 3, kAdcSingleRefShift) |
                    field(init->acqTime, 4, kAdcSingleAcqShift) |
                    field(init->prsEnable ? 1U : 0U, 1, kAdcSinglePrsEnShift) |
                    field(init->prsSel, 4, kAdcSinglePrsSelShift);
  adc->CAL = (adc->CAL & ~kAdcCalSingleMask) | adcFactoryCalibration(init->reference);
}

void ADC_IntEnable(ADC_TypeDef *adc, uint32_t flags) {
  VELKOR_PLATFORM_CALL("ADC_IntEnable");
  if (!usable(adc, "ADC_IntEnable")) return;
  adc->IEN = adc->IEN | flags;
  if ((adc->IF & adc->IEN) != 0) Kernel::instance().setPendingIrq(ADC0_IRQn);
}

uint32_t ADC_IntGet(ADC_TypeDef *adc) {
  if (!usable(adc, "ADC_IntGet")) return 0;
  return adc->IF;
}

void ADC_IntClear(ADC_TypeDef *adc, uint32_t flags) {
  if (!usable(adc, "ADC_IntClear")) return;
  adc->IFC = flags;
  writable(adc->IF) = adc->IF & ~flags;
}

}  // extern "C"
