#include "instruments.h"

#include "gtkwave_save.h"

#include <cstdlib>

#include "recorders.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "sim_kernel.h"
#include "sim_trace.h"

namespace velkor::world {

using sim::Kernel;

namespace {

constexpr unsigned kRadioSdnPin = 8;   // PE8
constexpr unsigned kRadioNirqPin = 13;  // PE13

const char *endingOf(sim::RunEnd how) {
  switch (how) {
    case sim::RunEnd::ReachedEnd: return "reached the end";
    case sim::RunEnd::Halted: return "the node halted";
    case sim::RunEnd::SimulationError: return "stopped on a misuse of the simulated chip";
    case sim::RunEnd::Stuck: return "the node sleeps and nothing can wake it";
    case sim::RunEnd::Interrupted: return "interrupted before its end";
  }
  return "ended";
}

}  // namespace

Instruments::Instruments(InstrumentOptions options)
    : options_(std::move(options)),
      progress_(options_.progress, options_.progress != nullptr, 0) {}

bool Instruments::open(std::string &error) {
  const std::string &dir = options_.outputDirectory;
  if (dir.empty()) return true;
  if (options_.waveforms) {
    const std::string path = joinPath(dir, "signals.vcd");
    if (!vcd_.open(path)) {
      error = "cannot create " + path;
      return false;
    }
    vcdOpen_ = true;
    // signals.gtkw goes with signals.vcd: GTKWave opens it grouped, with
    // the transceiver's state and the energy mode by name.
    if (!writeGtkwaveSave(dir, error)) return false;
  }
  if (options_.events) {
    const std::string eventsPath = joinPath(dir, "events.csv");
    const std::string energyPath = joinPath(dir, "energy.csv");
    if (!events_.open(eventsPath, energyPath)) {
      error = "cannot create " + eventsPath + " or " + energyPath;
      return false;
    }
    eventsOpen_ = true;
  }
  return true;
}

void Instruments::attach(World &world) {
  world_ = &world;
  Kernel &kernel = Kernel::instance();
  progress_ = ProgressBar(options_.progress, options_.progress != nullptr, kernel.endTime());
  consoleCharacter_ = sim::consoleCharacterTime();

  // Levels at power-up.
  vcd_.setInitial(VcdSignal::Led6, sim::pinLevel(gpioPortF, 6) ? 1 : 0);
  vcd_.setInitial(VcdSignal::Led7, sim::pinLevel(gpioPortF, 7) ? 1 : 0);
  vcd_.setInitial(VcdSignal::Pf8, sim::pinLevel(gpioPortF, 8) ? 1 : 0);
  vcd_.setInitial(VcdSignal::RadioSdn, sim::pinLevel(gpioPortE, kRadioSdnPin) ? 1 : 0);
  vcd_.setInitial(VcdSignal::RadioNirq, sim::pinLevel(gpioPortE, kRadioNirqPin) ? 1 : 0);
  vcd_.setInitial(VcdSignal::RadioState, world.transceiver().deviceState());
  vcd_.setInitial(VcdSignal::EnergyMode, static_cast<uint32_t>(kernel.mode()));

  kernel.addModeListener(
      [](void *context, Nanos at, sim::EnergyMode mode) {
        auto *self = static_cast<Instruments *>(context);
        self->vcd_.change(VcdSignal::EnergyMode, static_cast<uint32_t>(mode), at);
        static constexpr LedgerState kStates[] = {LedgerState::CoreEM0, LedgerState::CoreEM1,
                                                  LedgerState::CoreEM2};
        self->ledger_.enter(kStates[static_cast<unsigned>(mode)], at);
      },
      this);

  // The pins on the waveforms; each listens to its own pin only.
  const sim::PinListener onPin = [](void *context, GPIO_Port_TypeDef port, unsigned pin,
                                    bool level, Nanos at) {
        auto *self = static_cast<Instruments *>(context);
        const uint32_t value = level ? 1 : 0;
        if (port == gpioPortF) {
          if (pin == 6) self->vcd_.change(VcdSignal::Led6, value, at);
          if (pin == 7) {
            self->vcd_.change(VcdSignal::Led7, value, at);
            self->events_.onWindow(level, at);
          }
          if (pin == 8) self->vcd_.change(VcdSignal::Pf8, value, at);
        } else if (port == gpioPortE) {
          if (pin == kRadioSdnPin) {
            self->vcd_.change(VcdSignal::RadioSdn, value, at);
            self->ledger_.radioShutdown(level, at);
          }
          if (pin == kRadioNirqPin) self->vcd_.change(VcdSignal::RadioNirq, value, at);
        }
      };
  sim::addPinListener(gpioPortF, 6, onPin, this);
  sim::addPinListener(gpioPortF, 7, onPin, this);
  sim::addPinListener(gpioPortF, 8, onPin, this);
  sim::addPinListener(gpioPortE, kRadioSdnPin, onPin, this);
  sim::addPinListener(gpioPortE, kRadioNirqPin, onPin, this);

  sim::addConsoleListener(
      [](void *context, uint8_t byte, Nanos at) {
        static_cast<Instruments *>(context)->consoleByte(byte, at);
      },
      this);

  sim::addI2cBusListener(
      [](void *context, const sim::I2cBusEvent &event) {
        auto *self = static_cast<Instruments *>(context);
        if (event.port != 0) return;
        switch (event.kind) {
          case sim::I2cEventKind::Start:
            self->vcd_.change(VcdSignal::I2cBusy, 1, event.at);
            break;
          case sim::I2cEventKind::Stop:
          case sim::I2cEventKind::Abort:
          case sim::I2cEventKind::BusError:
          case sim::I2cEventKind::ArbitrationLost:
            self->vcd_.change(VcdSignal::I2cBusy, 0, event.end);
            break;
          case sim::I2cEventKind::Stretch:
            // The sensor holds the clock while it converts.
            self->ledger_.enter(LedgerState::SensorConverting, event.at);
            if (event.end != sim::kI2cHoldForever) {
              self->ledger_.enter(LedgerState::SensorIdle, event.end);
            }
            break;
          default:
            break;
        }
      },
      this);

  world.transceiver().addStateObserver([this](uint8_t state, Nanos at) {
    vcd_.change(VcdSignal::RadioState, state, at);
    ledger_.radioState(state, at);
  });

  const int node = world.transceiver().mediumEndpoint();
  world.medium().addListener([this, node](const Frame &frame) {
    const bool byNode = frame.sender == node;
    if (byNode && frame.bytes.size() > 3) collector_.onNodeFrame(frame.bytes[3]);
    events_.onFrame(byNode, frame.start, frame.end, frame.bytes.data(), frame.bytes.size());
  });

  sim::TraceObserver observer;
  observer.context = this;
  observer.passBegin = [](void *context, Nanos at) {
    auto *self = static_cast<Instruments *>(context);
    self->ledger_.beginPass(at);
    self->events_.onPassBegin(at);
    self->collector_.onPassBegin(at);
    self->progress_.update(at);
  };
  observer.passLevel = [](void *context, Nanos, float battery, uint8_t dutyCycle, uint8_t) {
    auto *self = static_cast<Instruments *>(context);
    self->ledger_.passDutyCycle(dutyCycle);
    self->events_.onPassLevel(battery, dutyCycle);
    self->collector_.onPassLevel(battery, dutyCycle);
  };
  observer.passOutcome = [](void *context, Nanos, bool sent, bool aggregated) {
    static_cast<Instruments *>(context)->collector_.onPassOutcome(sent, aggregated);
  };
  observer.i2cTransferAbandoned = [](void *context, Nanos, int guard) {
    static_cast<Instruments *>(context)->collector_.onI2cGivenUp(guard);
  };
  observer.halt = [](void *context, Nanos at) {
    auto *self = static_cast<Instruments *>(context);
    self->collector_.onHalt();
    self->events_.onHalt(at);
  };
  sim::addTraceObserver(observer);

  kernel.addEndHook(onEnd, this);
}

void Instruments::consoleByte(uint8_t byte, Nanos at) {
  ledger_.consoleCharacter(at, consoleCharacter_);
  vcd_.change(VcdSignal::ConsoleTx, 1, at - consoleCharacter_);
  vcd_.change(VcdSignal::ConsoleTx, 0, at);
  if (byte == '\n') {
    collector_.onConsoleLine(line_);
    events_.onConsoleLine(line_, at);
    line_.clear();
  } else if (byte != '\r' && line_.size() < 256) {
    line_.push_back(static_cast<char>(byte));
  }
}

void Instruments::onEnd(void *context, sim::RunEnd how) {
  static_cast<Instruments *>(context)->finish(how);
}

void Instruments::finish(sim::RunEnd how) {
  if (finished_) return;
  finished_ = true;
  Kernel &kernel = Kernel::instance();
  const Nanos end = kernel.now();
  progress_.finish();
  ledger_.finish(end);

  collector_.onEnd(end);
  RunStats &s = collector_.stats();
  s.scenario = world_ != nullptr ? world_->scenario().name : std::string();
  s.ending = endingOf(how);
  s.simulated = end;
  s.em0 = kernel.residency(sim::EnergyMode::EM0);
  s.em1 = kernel.residency(sim::EnergyMode::EM1);
  s.em2 = kernel.residency(sim::EnergyMode::EM2);
  s.radioRx = ledger_.total(LedgerState::RadioRx) + ledger_.total(LedgerState::RadioTuneRx);
  s.radioTx = ledger_.total(LedgerState::RadioTx) + ledger_.total(LedgerState::RadioTuneTx);
  s.radioReady = ledger_.total(LedgerState::RadioReady);
  s.radioSleep = ledger_.total(LedgerState::RadioSleep);
  s.radioOff = ledger_.total(LedgerState::RadioShutdown) +
               ledger_.total(LedgerState::RadioUnconfigured);
  s.chargeMicroCoulombs = 0;
  for (const CurrentRow &row : currentTable()) {
    s.chargeMicroCoulombs += EnergyLedger::chargeMicroCoulombs(row.state, ledger_.total(row.state));
  }
  s.energyMicroJoules = s.chargeMicroCoulombs * kSupplyVolts;
  s.modelMicroJoules = 0;
  for (const LedgerPass &pass : ledger_.passes()) {
    if (pass.pass > 0 && pass.dutyCycle >= 0) {
      s.modelMicroJoules += EnergyLedger::modelMicroJoules(static_cast<uint8_t>(pass.dutyCycle));
    }
  }

  bool ok = true;
  if (vcdOpen_) ok = vcd_.close(end) && ok;
  if (eventsOpen_) ok = events_.close() && ok;
  const std::string &dir = options_.outputDirectory;
  if (!dir.empty()) {
    if (options_.ledger) {
      const std::string path = joinPath(dir, "ledger.csv");
      std::FILE *file = std::fopen(path.c_str(), "w");
      if (file != nullptr) {
        ledger_.writeCsv(file);
        ok = std::fclose(file) == 0 && ok;
      } else {
        ok = false;
      }
    }
    // The summary file leaves out the host time, so that it is the same on
    // every run.
    const std::string path = joinPath(dir, "summary.txt");
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file != nullptr) {
      printRunSummary(s, file);
      std::fprintf(file, "\n");
      ledger_.printTotals(file);
      ok = std::fclose(file) == 0 && ok;
    } else {
      ok = false;
    }
    // The same figures for programs that tabulate many runs.
    const std::string csvPath = joinPath(dir, "summary.csv");
    std::FILE *csv = std::fopen(csvPath.c_str(), "w");
    if (csv != nullptr) {
      writeRunSummaryCsv(s, csv);
      ok = std::fclose(csv) == 0 && ok;
    } else {
      ok = false;
    }
  }
  if (options_.summary != nullptr) {
    if (hostClock_ != nullptr) s.hostSeconds = hostClock_();
    printRunSummary(s, options_.summary);
    std::fflush(options_.summary);
  }
  // A node that stopped passing says so, whether or not the table is shown.
  printPassGapWarning(s, stderr);
  std::fflush(stderr);
  if (!ok) {
    std::fprintf(stderr, "velkor-sim: writing the instruments' files in %s failed\n", dir.c_str());
    std::fflush(stderr);
    std::_Exit(kExitCannotWrite);
  }
}

}  // namespace velkor::world
