// The world's own random generator (frame loss, bit errors, peers' timing).
// Seeded from the scenario; it never touches the firmware's rand sequence.
// xoshiro256** seeded through splitmix64: fast, and the same numbers on
// every machine.
#pragma once

#include <cstdint>

namespace velkor::world {

class WorldRandom {
 public:
  explicit WorldRandom(uint64_t seed = 1) { reseed(seed); }
  void reseed(uint64_t seed);
  uint64_t next();
  // Uniform in [0, 1).
  double uniform();
  // Uniform integer in [lo, hi] (inclusive); lo <= hi.
  int64_t between(int64_t lo, int64_t hi);
  // True with probability p.
  bool chance(double p) { return p > 0.0 && uniform() < p; }
  // An independent stream derived from this one (one per peer or link).
  WorldRandom fork();

 private:
  uint64_t state_[4] = {};
};

}  // namespace velkor::world
