#include "sim_network.h"

#if defined(__arm__)
// The simulation built for a single-core target (the QEMU run) runs one
// node: no threads, no networks.
#include <cstdio>
#include <cstdlib>

namespace velkor::sim {

int currentNode() { return 0; }

Network &Network::instance() {
  static Network network;
  return network;
}

namespace {
[[noreturn]] void noNetworks() {
  std::fputs("networks of nodes need the host build\n", stderr);
  std::abort();
}
}  // namespace

void Network::begin() { noNetworks(); }
void Network::addNode(int, std::function<void()>) { noNetworks(); }
void Network::run() { noNetworks(); }
void Network::runOn(int, void (*fn)(void *), void *context) { fn(context); }
void Network::yieldAwake(Nanos) { noNetworks(); }
void Network::yieldAsleep(Nanos, bool (*)(void *), void *) { noNetworks(); }
void Network::nodeEnded(int) { noNetworks(); }
void Network::endRun(RunEnd) { noNetworks(); }

}  // namespace velkor::sim

#else

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velkor::sim {

namespace {
// The node of the running thread (0: the world), and its index among the
// network's nodes (0: the world).
thread_local int threadNode = 0;
thread_local int threadIndex = 0;
}  // namespace

int currentNode() { return threadNode; }

struct Network::Node {
  int id = 0;
  Kernel *kernel = nullptr;
  std::thread thread;
  std::condition_variable turn;
  enum class State : uint8_t { Awake, Asleep, Ended } state = State::Asleep;
  Nanos at = kNever;  // awake: its time; asleep: its next event
  bool (*woken)(void *) = nullptr;
  void *wokenContext = nullptr;
  // A call from another node (runOn): run here, then the baton goes back.
  void (*call)(void *) = nullptr;
  void *callContext = nullptr;
  Nanos callAt = 0;
  int callFrom = -1;
  bool callDone = false;
};

namespace {
std::mutex baton;
int holder = 0;  // index of the node whose thread may run
std::vector<std::unique_ptr<Network::Node>> &nodes() {
  static auto *list = new std::vector<std::unique_ptr<Network::Node>>;
  return *list;
}
}  // namespace

Network &Network::instance() {
  static Network *network = new Network;
  return *network;
}

int Network::indexOf(int id) const {
  const auto &list = nodes();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->id == id) return static_cast<int>(i);
  return -1;
}

void Network::begin() {
  auto world = std::make_unique<Node>();
  world->id = 0;
  world->kernel = &Kernel::instance();
  nodes().push_back(std::move(world));
  threadNode = 0;
  threadIndex = 0;
  holder = 0;
  active_ = true;
  building_ = true;
  Kernel::instance().joinNetwork();
}

void Network::addNode(int id, std::function<void()> body) {
  auto node = std::make_unique<Node>();
  node->id = id;
  Node &n = *node;
  nodes().push_back(std::move(node));
  const int index = static_cast<int>(nodes().size()) - 1;
  n.thread = std::thread([this, id, index, &n, body = std::move(body)] {
    threadNode = id;
    threadIndex = index;
    n.kernel = &Kernel::instance();
    n.kernel->joinNetwork();
    waitForTurn();
    body();
    // The body runs the core, which never returns.
    std::abort();
  });
  // Its set-up runs now; it comes back at its first yield.
  passAndWait(index);
}

[[noreturn]] void Network::run() {
  building_ = false;
  // The world's events, among the nodes', until the end.
  Kernel &kernel = Kernel::instance();
  kernel.sleepUntil(
      EnergyMode::EM0, [](void *) { return false; }, nullptr);
  std::abort();  // the end of the run exits the process
}

void Network::passAndWait(int to) {
  {
    std::unique_lock lock(baton);
    holder = to;
  }
  nodes()[static_cast<size_t>(to)]->turn.notify_one();
  waitForTurn();
}

void Network::waitForTurn() {
  Node &me = *nodes()[static_cast<size_t>(threadIndex)];
  for (;;) {
    {
      std::unique_lock lock(baton);
      me.turn.wait(lock, [&] { return holder == threadIndex; });
    }
    if (me.call == nullptr) return;  // granted (or back from a call)
    // A call from another node, at its time.
    void (*call)(void *) = me.call;
    void *context = me.callContext;
    const int from = me.callFrom;
    me.call = nullptr;
    me.kernel->catchUp(me.callAt);
    call(context);
    refresh(me);
    Node &caller = *nodes()[static_cast<size_t>(from)];
    caller.callDone = true;
    {
      std::unique_lock lock(baton);
      holder = from;
    }
    caller.turn.notify_one();
  }
}

// A node's next moment after something reached it from outside.
void Network::refresh(Node &node) {
  if (node.state != Node::State::Asleep) return;
  if (node.woken != nullptr && node.woken(node.wokenContext)) {
    node.state = Node::State::Awake;
    node.at = node.kernel->now();
  } else {
    node.at = node.kernel->nextOwnEvent();
  }
}

void Network::runOn(int id, void (*fn)(void *), void *context) {
  const int index = indexOf(id);
  if (index < 0 || index == threadIndex) {
    fn(context);
    return;
  }
  Node &target = *nodes()[static_cast<size_t>(index)];
  if (target.state == Node::State::Ended) return;  // a stopped node hears nothing
  Node &me = *nodes()[static_cast<size_t>(threadIndex)];
  target.call = fn;
  target.callContext = context;
  target.callAt = Kernel::instance().now();
  target.callFrom = threadIndex;
  me.callDone = false;
  {
    std::unique_lock lock(baton);
    holder = index;
  }
  target.turn.notify_one();
  waitForTurn();
  // The other node's next moment may have come closer (a frame woke it).
  if (!building_) grant(me);
}

void Network::yieldAwake(Nanos at) {
  Node &me = *nodes()[static_cast<size_t>(threadIndex)];
  me.state = Node::State::Awake;
  me.at = at;
  me.woken = nullptr;
  dispatch();
}

void Network::yieldAsleep(Nanos next, bool (*woken)(void *), void *context) {
  Node &me = *nodes()[static_cast<size_t>(threadIndex)];
  me.state = Node::State::Asleep;
  me.at = next;
  me.woken = woken;
  me.wokenContext = context;
  dispatch();
}

void Network::dispatch() {
  if (building_) {
    // Nodes are being built: back to the main thread, which builds the
    // next one.
    if (threadIndex != 0) {
      passAndWait(0);
      grant(*nodes()[static_cast<size_t>(threadIndex)]);
      return;
    }
  }
  const auto &list = nodes();
  size_t next = SIZE_MAX;
  for (size_t i = 0; i < list.size(); ++i) {
    const Node &n = *list[i];
    if (n.state == Node::State::Ended || n.at == kNever) continue;
    // Ids grow with the index: the first of equal times is the smallest id.
    if (next == SIZE_MAX || n.at < list[next]->at) next = i;
  }
  const Nanos end = Kernel::instance().endTime();
  if (next == SIZE_MAX || list[next]->at > end) endRun(RunEnd::ReachedEnd);
  if (static_cast<int>(next) != threadIndex) passAndWait(static_cast<int>(next));
  grant(*list[static_cast<size_t>(threadIndex)]);
}

// What the node that holds the baton may do before anyone else's next
// moment.
void Network::grant(Node &node) {
  Nanos events = node.kernel->endTime();
  Nanos run = events;
  for (const auto &other : nodes()) {
    if (other.get() == &node || other->state == Node::State::Ended || other->at == kNever)
      continue;
    // At equal times the smaller id goes first.
    const Nanos before = other->id < node.id ? other->at - 1 : other->at;
    if (before < events) events = before;
    const Nanos reach =
        other->state == Node::State::Awake ? other->at + kQuantum : before;
    if (reach < run) run = reach;
  }
  node.state = Node::State::Awake;  // it runs now; its state is set again when it yields
  node.at = node.kernel->now();
  node.kernel->setGrants(events, run);
}

[[noreturn]] void Network::nodeEnded(int status) {
  Node &me = *nodes()[static_cast<size_t>(threadIndex)];
  if (status > worst_) worst_ = status;
  me.state = Node::State::Ended;
  me.at = kNever;
  if (ending_) {
    // Ended by endRun(): the baton goes back to the node that ends the run.
    std::abort();
  }
  if (threadIndex == 0) endRun(RunEnd::ReachedEnd);
  for (;;) dispatch();
}

[[noreturn]] void Network::endRun(RunEnd how) {
  if (!ending_) {
    ending_ = true;
    const auto &list = nodes();
    // The nodes in the order of their ids, the world last.
    for (size_t i = 1; i <= list.size(); ++i) {
      const size_t index = i % list.size();
      Node &n = *list[index];
      if (n.state == Node::State::Ended && index != 0) continue;
      auto finishHere = [how] {
        const int status = Kernel::instance().endHere(how);
        Network &network = Network::instance();
        if (status > network.worst_) network.worst_ = status;
      };
      runOn(n.id, finishHere);
      n.state = Node::State::Ended;
    }
  }
  std::fflush(stderr);
  std::exit(worst_);
}

}  // namespace velkor::sim

#endif  // __arm__
