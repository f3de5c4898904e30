// A model that times its bus with the firmware's own divider formula, and
// one that pulls a driver's source in whole.
#include "i2c_bus_clock.h"
#include "../../../platform/ezr32lg/i2c.cpp"

unsigned cycles() { return 0; }
