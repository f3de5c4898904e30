// Chip start-up corrections of the EZR32LG330F256R60.
//
// CHIP_Init is where register fix-ups for early silicon revisions belong.
// No such correction for this part could be confirmed from a public
// document, so none is applied: writing undocumented registers on a guess
// could do more harm than the errata they are meant to mend.
//
// A published erratum that does concern this part, EMU_E110 (on devices
// before date code 1742 the first flash read after waking from EM2 or EM3
// may return a wrong value, so the wake-up interrupt's vector can be
// fetched wrongly), is not a register fix: its workaround moves the vector
// table and the wake-up handlers into RAM. That is not done here; see the
// note in emu.c.
#include "em_chip.h"

void CHIP_Init(void) {}

// DMA is not used by this node and its interrupt line is never enabled; the
// platform still owns the vector, as a DMA driver would. Should the line
// ever fire, the handler returns without touching the controller.
void DMA_IRQHandler(void);
void DMA_IRQHandler(void) {}
