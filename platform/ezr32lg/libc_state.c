// The C library's rand, srand and localtime with their state in static
// memory.
//
// newlib-nano keeps the state of these (the generator's 64-bit value, the
// broken-down time that localtime returns) in blocks it allocates from the
// heap on first use, and its localtime reads the TZ rules through sscanf
// and malloc. The node's image carries no heap code, so these versions keep
// the same state statically and compute the same results:
//   rand:      state = state * 6364136223846793005 + 1 (mod 2^64), returns
//              bits 32..62 of the new state; the state is 1 until srand.
//   localtime: no time zone is ever set on the node, so local time is UTC.
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

static uint64_t randomState = 1U;

void srand(unsigned seed) { randomState = seed; }

int rand(void) {
  randomState = randomState * UINT64_C(6364136223846793005) + 1U;
  return (int)((randomState >> 32) & (uint64_t)RAND_MAX);
}

static struct tm brokenDownTime;

struct tm *localtime(const time_t *timer) { return gmtime_r(timer, &brokenDownTime); }
