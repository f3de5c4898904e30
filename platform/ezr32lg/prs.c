// Peripheral reflex system: channel n carries the signal that its CTRL
// register selects (SOURCESEL, bits 21:16; SIGSEL, bits 2:0). In
// asynchronous mode (ASYNC) the signal passes without the PRS clock, so it
// also works in EM2.
#include "em_prs.h"

#define VELKOR_PRS_CHANNELS (sizeof PRS_Registers.CH / sizeof PRS_Registers.CH[0])

void PRS_SourceAsyncSignalSet(unsigned int ch, uint32_t source, uint32_t signal) {
  if (ch >= VELKOR_PRS_CHANNELS) return;
  PRS->CH[ch].CTRL = (source & PRS_CH_CTRL_SOURCESEL_MASK) | (signal & PRS_CH_CTRL_SIGSEL_MASK) |
                     PRS_CH_CTRL_ASYNC;
}
