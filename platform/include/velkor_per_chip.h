// Storage of the simulated chip's register records. The simulation backend
// keeps one set per thread: several simulated chips run in one process,
// each in a thread of its own (platform/sim/sim_network.h). On the target
// there is one chip and the records are its registers.
#pragma once

// VELKOR_PER_CHIP at namespace scope, VELKOR_PER_CHIP_LOCAL for a
// function's own (one per chip, kept between calls), VELKOR_PER_CHIP_EXTERN
// on the declaration of a record defined elsewhere. In C++ that declaration
// says constinit: a thread-local record the compiler cannot see initialised
// is reached through a wrapper call at every access (each register access of
// the firmware), one it knows to be constant-initialised directly.
#if defined(__arm__)
#define VELKOR_PER_CHIP
#define VELKOR_PER_CHIP_LOCAL static
#define VELKOR_PER_CHIP_EXTERN
#elif defined(__cplusplus)
#define VELKOR_PER_CHIP thread_local
#define VELKOR_PER_CHIP_LOCAL thread_local
#define VELKOR_PER_CHIP_EXTERN constinit thread_local
#else
#define VELKOR_PER_CHIP _Thread_local
#define VELKOR_PER_CHIP_LOCAL _Thread_local
#define VELKOR_PER_CHIP_EXTERN _Thread_local
#endif
