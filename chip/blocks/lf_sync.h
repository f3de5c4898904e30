// Registers written from the core's clock domain into a low-frequency one:
// the delayed synchronisation of the low-energy interface (RTC CTRL, COMP0,
// COMP1; CMU LFACLKEN0, LFAPRESC0, LFBCLKEN0, LFBPRESC0).
//
// A write sets the register's SYNCBUSY flag, which clears kSyncCycles
// cycles of the domain's clock later; while that clock does not run,
// nothing crosses and the flag stays set until it runs.
//
// A block may apply the value once it has crossed (crossesAt()), as the
// RTC does with COMP0, by working out from that time what it does (no
// kernel event at the crossing); the others apply it at the write, which
// is kinder than the part. (A kernel event at each crossing would cut the
// core's runs at every such write, so that loops the chip skips as polls
// run a few turns instead, and the image's own code time, and with it the
// radio's timing, moves against the host engine's.)
//
// Where the reading comes from, plainly: the EZR32LG's own documents (the
// EZR32LG reference manual and its sibling's, the EFM32LG Reference Manual,
// chapter "Access to Low Energy Peripherals (Asynchronous Registers)") were
// not found in the public material at hand. What was found is the same
// low-energy interface described for a later family, the EFR32xG14 Wireless
// Gecko Reference Manual, 4.3.1.1 "Delayed Synchronization": a write sets
// the register's SYNCBUSY flag until it has crossed; a second write to the
// same register before the flag clears is "not supported" and "may result
// in undefined behavior". That this part behaves the same is an assumption,
// and what the undefined behaviour is stays open; the model takes the
// strict reading: the write is a misuse of the chip, and the run stops with
// a report naming the register and its SYNCBUSY flag.
//
// The number of cycles the crossing takes is in none of that material:
// kSyncCycles = 2 cycles of the domain's (undivided) clock is the model's
// own assumption, of the order such two-flop synchronisers take.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block.h"
#include "virtual_chip.h"

namespace velkor::chip {

class LowFrequencySync {
 public:
  static constexpr uint64_t kSyncCycles = 2;
  // From when the domain's clock runs, as things stand (sim::kNever: it
  // does not).
  using Clock = std::function<Nanos()>;
  using Land = std::function<void(uint32_t)>;

  LowFrequencySync(VirtualChip &chip, Clock clock) : chip_(chip), clock_(std::move(clock)) {}

  // r is synchronised with the SYNCBUSY flag busy; land is what its value
  // does.
  void add(const facts::Register &r, uint32_t busy, Land land) {
    auto e = std::make_unique<Entry>();
    e->reg = &r;
    e->busy = busy;
    e->land = std::move(land);
    entries_.push_back(std::move(e));
  }

  // The firmware writes v to r (one of the added registers): false, with a
  // fault of the run, while its previous write is still crossing.
  bool write(const facts::Register &r, uint32_t v) {
    Entry &e = entry(r);
    const Nanos t = chip_.now();
    if (t < e.until) {
      chip_.fault("write to " + std::string(r.peripheral) + "." + std::string(r.name) +
                      " while its previous write is still synchronising into the "
                      "low-frequency domain (SYNCBUSY." + std::string(r.name) + " set)",
                  r.address);
      return false;
    }
    e.waiting = false;
    schedule(e, t);
    e.land(v);
    return true;
  }

  // The SYNCBUSY flags now.
  [[nodiscard]] uint32_t syncbusy() const {
    const Nanos t = chip_.now();
    uint32_t s = 0;
    for (const auto &e : entries_)
      if (t < e->until) s |= e->busy;
    return s;
  }

  // When the last write to r crosses (0: never written; sim::kNever: it
  // waits for the clock).
  [[nodiscard]] Nanos crossesAt(const facts::Register &r) { return entry(r).until; }

  // When syncbusy() next changes with time alone.
  [[nodiscard]] Nanos stableUntil() const {
    const Nanos t = chip_.now();
    Nanos next = sim::kNever;
    for (const auto &e : entries_)
      if (e->until > t && e->until < next) next = e->until;
    return next;
  }

  // The domain's clock may have started: writes waiting for it cross now.
  void clockChanged() {
    for (const auto &e : entries_)
      if (e->waiting) schedule(*e, chip_.now());
  }

 private:
  struct Entry {
    const facts::Register *reg = nullptr;
    uint32_t busy = 0;
    Land land;
    Nanos until = 0;       // SYNCBUSY set before
    bool waiting = false;  // for the domain's clock
  };

  Entry &entry(const facts::Register &r) {
    for (const auto &e : entries_)
      if (e->reg == &r) return *e;
    missingFact(std::string(r.name) + " as a synchronised register");
  }

  // The crossing of a write at t: kSyncCycles once the clock runs.
  void schedule(Entry &e, Nanos t) {
    const Nanos from = clock_();
    e.waiting = from == sim::kNever;
    e.until = e.waiting ? sim::kNever : std::max(t, from) + lfCyclesToNanos(kSyncCycles);
  }

  VirtualChip &chip_;
  Clock clock_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace velkor::chip
