// The firmware's pseudo-random generator and calendar conversion on the
// host, made to give what the target's C library gives (printf is bound in
// console.cpp).
//
// rand/srand: the target library keeps a 64-bit state, set by srand(seed)
// and 1 before any call; each rand() steps it as a 64-bit linear
// congruential generator and returns bits 62..32 of the new state, so
// RAND_MAX is 2^31 - 1. The host library's rand differs, and the node's
// random transmit delays must be the same in the simulation as on the chip.
//
// localtime: no time zone is ever set on the node, so the target library
// breaks times down as UTC; the host's TZ must not change that.
#include <ctime>

#include "sim_libc.h"

namespace {

constexpr unsigned long long kMultiplier = 6364136223846793005ULL;

unsigned long long randomState = 1;

struct tm brokenDownTime;

}  // namespace

extern "C" {

void velkor_sim_srand(unsigned int seed) { randomState = seed; }

int velkor_sim_rand(void) {
  randomState = randomState * kMultiplier + 1;
  return static_cast<int>((randomState >> 32) & 0x7FFFFFFFULL);
}

struct tm *velkor_sim_localtime(const time_t *timer) {
  if (timer == nullptr) return nullptr;
  return gmtime_r(timer, &brokenDownTime);
}

}  // extern "C"
