// Device start-up hook of the EZR32LG330F256R60. The node runs from the
// reset clock until main selects the 28 MHz RC band itself, so there is
// nothing to do before the data and zeroed data are set up.
void SystemInit(void);

void SystemInit(void) {}
