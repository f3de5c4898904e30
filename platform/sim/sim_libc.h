// The C library calls of the firmware as the simulated chip provides them.
// On the host the firmware modules are compiled with printf, rand, srand and
// localtime renamed to these (see CMakeLists.txt), so that console output
// goes to the simulated USART, the random sequence is the target C
// library's, and localtime is UTC whatever the host's time zone.
#pragma once

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// printf onto the console USART: formats without a fixed length limit,
// then sends every byte synchronously (10 bit times each).
int velkor_sim_printf(const char *__restrict format, ...) __attribute__((format(printf, 1, 2)));

// The target C library's generator: a 64-bit state, seeded by srand;
// state = state * 6364136223846793005 + 1, result (state >> 32) & 0x7fffffff.
// Before any srand the state is 1, as after srand(1).
void velkor_sim_srand(unsigned int seed);
int velkor_sim_rand(void);

// Broken-down UTC time in a static record (as localtime with no zone set).
struct tm *velkor_sim_localtime(const time_t *timer);

#ifdef __cplusplus
}
#endif
