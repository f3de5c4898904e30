// Several nodes in one process, each with its own simulated chip, under one
// virtual time and one radio medium (velkor-chip's networks).
//
// Everything that a node's chip owns (the kernel's per-core state and event
// queue, the pin model, the console, the I2C and SPI links, the RTC's
// crystal, the trace observers) is thread-local in this backend; each node
// runs in a thread of its own, and the world around the nodes (the medium's
// scripted stations, the network's recorders) in the main thread, as node 0.
// The threads never run at the same time: one baton passes between them,
// always to the one whose next moment comes first (by virtual time, then by
// node id), so a run does the same work in the same order whatever the
// machine's scheduling, and its outputs are the same bytes every time.
//
// A node's "next moment" is its time while its core is awake, else its
// next event (its queue's front). The node that holds the baton may run
// its own events up to the next moment of every other node (ties by id) and
// its core up to that moment too, or, where the other node is awake,
// kQuantum beyond it (two cores awake at once alternate in such slices).
// A frame reaches a receiver at its end, an event of the sender's: by then
// every other node has run up to that moment, so what a receiver did
// before the frame ended is known, exactly, whoever sent it. kQuantum is
// below the shortest frame's airtime, so no core runs past the end of a
// frame that another node has yet to start.
//
// A node that sleeps costs nothing until its next event or a frame for it.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "sim_kernel.h"

namespace velkor::sim {

// The node whose thread is running: 0 for the world (the main thread), else
// the node's identifier.
int currentNode();

class Network {
 public:
  // Slice of a core's time beyond another awake core's (see above); the
  // network's shortest frame (a SYNC packet, 20 bytes at 100 kbit/s) is
  // on the air for 1.6 ms.
  static constexpr Nanos kQuantum = 500 * kNanosPerMicro;

  // The one network of the process (never destroyed: its threads wait on
  // it while the process exits).
  static Network &instance();
  // True from begin() on.
  [[nodiscard]] bool active() const { return active_; }

  // The main thread's kernel becomes the world's (node 0).
  void begin();
  // Starts node `id`'s thread (ids in increasing order), which runs `body`:
  // the node's set-up, then its core (never returning). Returns when the
  // node's set-up is done and its core wants to run, so nodes are built one
  // after another in the order of their identifiers.
  void addNode(int id, std::function<void()> body);
  // The main thread runs the world's events among the nodes until the run
  // ends; the process then exits with the worst of the nodes' statuses.
  [[noreturn]] void run();

  // fn(context) in the thread of node `id`, at the caller's virtual time
  // (that node's clock catches up); returns when it has run. Direct when
  // the caller is that node.
  void runOn(int id, void (*fn)(void *), void *context);
  template <typename F>
  void runOn(int id, F &&f) {
    if (id == currentNode()) {
      f();
      return;
    }
    using Callable = std::remove_reference_t<F>;
    auto call = [](void *context) { (*static_cast<Callable *>(context))(); };
    runOn(id, call, static_cast<void *>(&f));
  }

  // For the kernel. The node is awake at `at` (its time) and waits for its
  // turn; or asleep with its next event at `next` (kNever: none), waiting
  // for its turn or for `woken` (asked after a frame or a call reached it)
  // to hold.
  void yieldAwake(Nanos at);
  void yieldAsleep(Nanos next, bool (*woken)(void *), void *context);
  // The node's run has ended (a fault, a hang, a misuse): its end hooks have
  // run; it takes no part in the run any more. Never returns.
  [[noreturn]] void nodeEnded(int status);
  // The run ends for every node (the end of the scenario, an interrupt):
  // each node's end hooks run in its thread, in the order of the ids, then
  // the world's; the process exits with the worst status.
  [[noreturn]] void endRun(RunEnd how);

  // One node's record (sim_network.cpp).
  struct Node;

 private:
  Network() = default;
  [[nodiscard]] int indexOf(int id) const;
  // Passes the baton to node index `to` and waits for it to come back to
  // the calling thread's node.
  void passAndWait(int to);
  // Waits for the baton; handles calls (runOn) and returns when granted.
  void waitForTurn();
  // The calling node's turn: choose who runs next and either return
  // (the caller) or pass the baton on.
  void dispatch();
  void grant(Node &node);
  void refresh(Node &node);

  bool active_ = false;
  bool building_ = false;
  bool ending_ = false;
  int worst_ = 0;
};

}  // namespace velkor::sim
