// A model that takes its facts from the firmware's own headers: the
// interrupt line, a field's position and a block's register layout.
#include "em_device.h"

int rtcLine() { return RTC_IRQn; }
unsigned enabled(unsigned status) { return status & CMU_STATUS_LFXORDY; }
unsigned busy() { return USART2->STATUS; }
