#include "instruments.h"

#include "gtkwave_save.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recorders.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "sim_kernel.h"
#include "sim_trace.h"
#include "stdout_check.h"

namespace velkor::world {

using sim::Kernel;

namespace {

// signals.fst is made by GTKWave's own converter from the VCD text, read
// from a file or from its standard input ("-"); LZ4 packing, its default.
constexpr const char *kFstFile = "signals.fst";
constexpr const char *kFstConverter = "vcd2fst";
std::vector<std::string> converterArguments(const std::string &vcd, const std::string &fst) {
  return {kFstConverter, "-v", vcd, "-f", fst};
}
std::string cannotStartConverter(const std::string &fstPath) {
  const int error = errno;
  return "cannot start " + std::string(kFstConverter) + " for " + fstPath + ": " +
         std::strerror(error) +
         (error == ENOENT ? " (GTKWave's vcd2fst; tools/install-deps.sh installs it)" : "");
}

// signals.fst from a finished signals.vcd: the file passed through the
// converter's standard input behind the same fixed date line as a stream.
bool convertToFst(const std::string &vcdPath, const std::string &fstPath, std::string &why) {
  std::FILE *vcd = std::fopen(vcdPath.c_str(), "rb");
  if (vcd == nullptr) {
    why = "cannot read " + vcdPath + ": " + std::strerror(errno);
    return false;
  }
  OutputFile converter;
  if (!converter.openThrough(converterArguments("-", fstPath), fstPath)) {
    why = cannotStartConverter(fstPath);
    std::fclose(vcd);
    return false;
  }
  converter.write(VcdRecorder::kVcdDateLine, sizeof VcdRecorder::kVcdDateLine - 1);
  std::vector<char> block(OutputFile::kBufferSize);
  std::size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), vcd)) > 0) converter.write(block.data(), got);
  const bool read = std::ferror(vcd) == 0;
  std::fclose(vcd);
  if (!converter.close()) {
    why = converter.failure();
    return false;
  }
  if (!read) {
    why = "cannot read " + vcdPath;
    return false;
  }
  return true;
}

constexpr unsigned kRadioSdnPin = 8;   // PE8
constexpr unsigned kRadioNirqPin = 13;  // PE13

const char *endingOf(sim::RunEnd how) {
  switch (how) {
    case sim::RunEnd::ReachedEnd: return "reached the end";
    case sim::RunEnd::Halted: return "the node halted";
    case sim::RunEnd::SimulationError: return "stopped on a misuse of the simulated chip";
    case sim::RunEnd::Fault: return "the firmware faulted";
    case sim::RunEnd::Hang: return "the firmware hung";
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
  if (options_.sharedNetwork != nullptr) {
    net_ = options_.sharedNetwork;
  } else if (options_.network || options_.timeline) {
    network_ = std::make_unique<NetworkRecorder>();
    net_ = network_.get();
  }
  if (options_.waveforms || options_.waveformsFst) {
    const std::string vcdPath = joinPath(dir, "signals.vcd");
    const std::string fstPath = joinPath(dir, kFstFile);
    vcd_ = std::make_unique<VcdRecorder>();
    vcd_->setWindow(options_.vcdWindow.from, options_.vcdWindow.to);
    if (options_.waveforms) {
      if (!vcd_->open(vcdPath)) {
        error = cannotCreate(vcdPath);
        return false;
      }
    } else if (!vcd_->openThrough(converterArguments("-", fstPath), fstPath)) {
      error = cannotStartConverter(fstPath);
      return false;
    }
    // signals.gtkw goes with the dump: GTKWave opens it grouped, with the
    // transceiver's state and the energy mode by name.
    GtkwaveView view{options_.vcdWindow.from, options_.vcdWindow.to};
    view.dumpFile = options_.waveforms ? "signals.vcd" : kFstFile;
    if (!writeGtkwaveSave(dir, view, error)) return false;
  }
  if (options_.events || options_.energy) {
    const std::string eventsPath = options_.events ? joinPath(dir, "events.csv") : std::string();
    const std::string energyPath = options_.energy ? joinPath(dir, "energy.csv") : std::string();
    events_ = std::make_unique<EventRecorder>();
    if (!events_->open(eventsPath, energyPath)) {
      error = cannotCreate(events_->failedPath());
      return false;
    }
  }
  if (options_.ledger) {
    // A row per pass as the pass closes: the ledger keeps no history.
    const std::string path = joinPath(dir, "ledger.csv");
    if (!ledgerFile_.open(path)) {
      error = cannotCreate(path);
      return false;
    }
    const std::string header = EnergyLedger::csvHeader();
    ledgerFile_.write(header.data(), header.size());
    ledger_.setPassSink(
        [](void *context, const LedgerPass &pass) {
          auto &file = *static_cast<OutputFile *>(context);
          char *row = file.claim(EnergyLedger::kCsvRowBytes);
          if (row != nullptr) file.commit(EnergyLedger::formatCsvRow(row, pass));
        },
        &ledgerFile_);
  }
  if (options_.hourly) {
    const std::string path = joinPath(dir, "hourly.csv");
    hourly_ = std::make_unique<HourlyRecorder>();
    if (!hourly_->open(path)) {
      error = cannotCreate(path);
      return false;
    }
  }
  return true;
}

// signals.vcd: every pin, state and bus it shows, each through a listener
// of its own, registered only when the waveforms are written.
void Instruments::attachWaveforms(World &world) {
  Kernel &kernel = Kernel::instance();
  VcdRecorder &vcd = *vcd_;
  // Levels at power-up.
  vcd.setInitial(VcdSignal::Led6, sim::pinLevel(gpioPortF, 6) ? 1 : 0);
  vcd.setInitial(VcdSignal::Led7, sim::pinLevel(gpioPortF, 7) ? 1 : 0);
  vcd.setInitial(VcdSignal::Pf8, sim::pinLevel(gpioPortF, 8) ? 1 : 0);
  vcd.setInitial(VcdSignal::RadioSdn, sim::pinLevel(gpioPortE, kRadioSdnPin) ? 1 : 0);
  vcd.setInitial(VcdSignal::RadioNirq, sim::pinLevel(gpioPortE, kRadioNirqPin) ? 1 : 0);
  vcd.setInitial(VcdSignal::RadioState, world.transceiver().deviceState());
  vcd.setInitial(VcdSignal::EnergyMode, static_cast<uint32_t>(kernel.mode()));

  kernel.addModeListener(
      [](void *context, Nanos at, sim::EnergyMode mode) {
        static_cast<VcdRecorder *>(context)->change(VcdSignal::EnergyMode,
                                                    static_cast<uint32_t>(mode), at);
      },
      &vcd);
  // Each listens to its own pin only.
  const sim::PinListener onPin = [](void *context, GPIO_Port_TypeDef port, unsigned pin,
                                    bool level, Nanos at) {
    auto *recorder = static_cast<VcdRecorder *>(context);
    const uint32_t value = level ? 1 : 0;
    if (port == gpioPortF) {
      if (pin == 6) recorder->change(VcdSignal::Led6, value, at);
      if (pin == 7) recorder->change(VcdSignal::Led7, value, at);
      if (pin == 8) recorder->change(VcdSignal::Pf8, value, at);
    } else if (port == gpioPortE) {
      if (pin == kRadioSdnPin) recorder->change(VcdSignal::RadioSdn, value, at);
      if (pin == kRadioNirqPin) recorder->change(VcdSignal::RadioNirq, value, at);
    }
  };
  sim::addPinListener(gpioPortF, 6, onPin, &vcd);
  sim::addPinListener(gpioPortF, 7, onPin, &vcd);
  sim::addPinListener(gpioPortF, 8, onPin, &vcd);
  sim::addPinListener(gpioPortE, kRadioSdnPin, onPin, &vcd);
  sim::addPinListener(gpioPortE, kRadioNirqPin, onPin, &vcd);
  sim::addI2cBusListener(
      [](void *context, const sim::I2cBusEvent &event) {
        auto *recorder = static_cast<VcdRecorder *>(context);
        if (event.port != 0) return;
        switch (event.kind) {
          case sim::I2cEventKind::Start:
            recorder->change(VcdSignal::I2cBusy, 1, event.at);
            break;
          case sim::I2cEventKind::Stop:
          case sim::I2cEventKind::Abort:
          case sim::I2cEventKind::BusError:
          case sim::I2cEventKind::ArbitrationLost:
            recorder->change(VcdSignal::I2cBusy, 0, event.end);
            break;
          default:
            break;
        }
      },
      &vcd);
  sim::addConsoleRunListener(
      [](void *context, const uint8_t *, const Nanos *ends, size_t count) {
        auto *self = static_cast<Instruments *>(context);
        self->vcd_->pulses(VcdSignal::ConsoleTx, ends, count, self->consoleCharacter_);
      },
      this);
  world.transceiver().addStateObserver(
      [&vcd](uint8_t state, Nanos at) { vcd.change(VcdSignal::RadioState, state, at); });
}

// events.csv, energy.csv and hourly.csv: windows, frames, console lines and
// passes, registered only when one of them is written.
void Instruments::attachEvents(World &world) {
  sim::addPinListener(
      gpioPortF, 7,
      [](void *context, GPIO_Port_TypeDef, unsigned, bool level, Nanos at) {
        auto *self = static_cast<Instruments *>(context);
        if (self->events_) self->events_->onWindow(level, at);
        if (self->hourly_ && level) self->hourly_->onWindowOpen(at);
      },
      this);
  const int node = world.transceiver().mediumEndpoint();
  world.medium().addListener([this, node](const Frame &frame) {
    const bool byNode = frame.sender == node;
    if (events_) {
      events_->onFrame(byNode, frame.start, frame.end, frame.bytes.data(), frame.bytes.size());
    }
    if (hourly_ && byNode) hourly_->onNodeFrame(frame.start);
  });
  sim::TraceObserver observer;
  observer.context = this;
  observer.passBegin = [](void *context, Nanos at) {
    auto *self = static_cast<Instruments *>(context);
    if (self->events_) self->events_->onPassBegin(at);
    if (self->hourly_) {
      const auto got = self->world_->medium().receiverStats(self->world_->transceiver().mediumEndpoint());
      self->hourly_->onPassBegin(at, got.heard, got.damaged);
    }
  };
  observer.passLevel = [](void *context, Nanos, float battery, uint8_t dutyCycle, uint8_t) {
    auto *self = static_cast<Instruments *>(context);
    if (self->events_) self->events_->onPassLevel(battery, dutyCycle);
    if (self->hourly_) self->hourly_->onPassLevel(battery, dutyCycle);
  };
  observer.halt = [](void *context, Nanos at) {
    auto *self = static_cast<Instruments *>(context);
    if (self->events_) self->events_->onHalt(at);
  };
  sim::addTraceObserver(observer);
}

void Instruments::attachNetwork(World &world) {
  NetworkRecorder &net = *network_;
  const Scenario &scenario = world.scenario();
  addScenarioStations(net, scenario);
  if (const auto epoch = scenarioCalendarEpoch(scenario)) net.setEpoch(*epoch);
  net.attach(world.medium());
}

void Instruments::feedNetwork() {
  // The recorder takes the node's identifier with each call: the pin and
  // trace callbacks get this object, which knows it.
  sim::addPinListener(
      gpioPortF, 7,
      [](void *context, GPIO_Port_TypeDef, unsigned, bool level, Nanos at) {
        auto *self = static_cast<Instruments *>(context);
        self->net_->onWindow(self->options_.nodeId, level, at);
      },
      this);
  sim::TraceObserver observer;
  observer.context = this;
  observer.passBegin = [](void *context, Nanos at) {
    auto *self = static_cast<Instruments *>(context);
    self->net_->onPassBegin(self->options_.nodeId, at);
  };
  observer.passLevel = [](void *context, Nanos, float battery, uint8_t dutyCycle, uint8_t) {
    auto *self = static_cast<Instruments *>(context);
    self->net_->onPassLevel(self->options_.nodeId, battery, dutyCycle);
  };
  sim::addTraceObserver(observer);
}

void Instruments::attach(World &world) {
  world_ = &world;
  Kernel &kernel = Kernel::instance();
  progress_ = ProgressBar(options_.progress, options_.progress != nullptr, kernel.endTime());
  progress_.setHostClock(hostClock_);
  consoleCharacter_ = sim::consoleCharacterTime();
  if (vcd_) attachWaveforms(world);
  if (events_ || hourly_) attachEvents(world);
  if (network_) attachNetwork(world);
  if (net_ != nullptr) feedNetwork();

  // The energy ledger and the summary's figures: always (the summary and
  // the end-of-run table are drawn from them).
  kernel.addModeListener(
      [](void *context, Nanos at, sim::EnergyMode mode) {
        static constexpr LedgerState kStates[] = {LedgerState::CoreEM0, LedgerState::CoreEM1,
                                                  LedgerState::CoreEM2};
        static_cast<EnergyLedger *>(context)->enterCore(kStates[static_cast<unsigned>(mode)], at);
      },
      &ledger_);
  sim::addPinListener(
      gpioPortE, kRadioSdnPin,
      [](void *context, GPIO_Port_TypeDef, unsigned, bool level, Nanos at) {
        static_cast<EnergyLedger *>(context)->radioShutdown(level, at);
      },
      &ledger_);
  sim::addConsoleRunListener(
      [](void *context, const uint8_t *bytes, const Nanos *ends, size_t count) {
        static_cast<Instruments *>(context)->consoleBytes(bytes, ends, count);
      },
      this);
  sim::addI2cBusListener(
      [](void *context, const sim::I2cBusEvent &event) {
        if (event.port != 0 || event.kind != sim::I2cEventKind::Stretch) return;
        // The sensor holds the clock while it converts.
        auto *ledger = static_cast<EnergyLedger *>(context);
        ledger->enter(LedgerState::SensorConverting, event.at);
        if (event.end != sim::kI2cHoldForever) ledger->enter(LedgerState::SensorIdle, event.end);
      },
      &ledger_);
  world.transceiver().addStateObserver(
      [this](uint8_t state, Nanos at) { ledger_.radioState(state, at); });

  const int node = world.transceiver().mediumEndpoint();
  world.medium().addListener([this, node](const Frame &frame) {
    if (frame.sender == node && frame.bytes.size() > 3) collector_.onNodeFrame(frame.bytes[3]);
  });

  sim::TraceObserver observer;
  observer.context = this;
  observer.passBegin = [](void *context, Nanos at) {
    auto *self = static_cast<Instruments *>(context);
    self->ledger_.beginPass(at);
    self->collector_.onPassBegin(at);
    self->progress_.update(at);
  };
  observer.passLevel = [](void *context, Nanos, float battery, uint8_t dutyCycle, uint8_t) {
    auto *self = static_cast<Instruments *>(context);
    self->ledger_.passDutyCycle(dutyCycle);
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
    self->collector_.onHalt(at, self->world_->console().lastLine());
  };
  sim::addTraceObserver(observer);

  kernel.addEndHook(onEnd, this);
}

void Instruments::consoleBytes(const uint8_t *bytes, const Nanos *ends, size_t count) {
  ledger_.consoleCharacters(ends, count, consoleCharacter_);
  // A line keeps its first 256 characters, CR left out.
  constexpr size_t kLineLimit = 256;
  size_t i = 0;
  while (i < count) {
    // The characters up to the next CR or LF join the line together.
    size_t j = i;
    while (j < count && bytes[j] != '\n' && bytes[j] != '\r') ++j;
    if (j > i && line_.size() < kLineLimit) {
      const size_t room = kLineLimit - line_.size();
      line_.append(reinterpret_cast<const char *>(bytes + i), j - i < room ? j - i : room);
    }
    if (j == count) break;
    if (bytes[j] == '\n') {
      const bool crcError = collector_.onConsoleLine(line_);
      if (events_) events_->onConsoleLine(line_, ends[j]);
      if (hourly_ && crcError) hourly_->onCrcErrorLine(ends[j]);
      if (net_ != nullptr) net_->onConsoleLine(options_.nodeId, ends[j], line_);
      line_.clear();
    }
    i = j + 1;
  }
}

void Instruments::onEnd(void *context, sim::RunEnd how) {
  static_cast<Instruments *>(context)->finish(how);
}

bool Instruments::writeFile(const std::string &path,
                            const std::function<void(std::FILE *)> &write,
                            std::string &failure) {
  std::FILE *file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    failure = cannotCreate(path);
    return false;
  }
  // A buffer of the output files' size: the ledger of a long run is tens
  // of megabytes, which the stream's own few kilobytes would hand to the
  // system in thousands of writes.
  const auto buffer = std::make_unique_for_overwrite<char[]>(OutputFile::kBufferSize);
  std::setvbuf(file, buffer.get(), _IOFBF, OutputFile::kBufferSize);
  write(file);
  const bool written = std::ferror(file) == 0;
  const int writeError = errno;
  if (std::fclose(file) != 0 || !written) {
    const int reason = written ? errno : writeError;
    // Its text ends at its last whole line, not in a cut row.
    const bool cut = cutToLastWholeLine(path);
    failure = "writing " + path + " failed: " + std::strerror(reason) +
              (cut ? " (the file ends at its last whole line)" : " (the file is incomplete)");
    return false;
  }
  return true;
}

bool Instruments::writeSummary(const std::string &path, const RunStats &s,
                               std::string &failure) const {
  // The summary file leaves out the host time, so that it is the same on
  // every run.
  return writeFile(
      path,
      [this, &s](std::FILE *file) {
        printRunSummary(s, file);
        std::fprintf(file, "\n");
        ledger_.printTotals(file);
      },
      failure);
}

void Instruments::finish(sim::RunEnd how) {
  if (finished_) return;
  finished_ = true;
  Kernel &kernel = Kernel::instance();
  const Nanos end = kernel.now();
  progress_.finish(end);
  ledger_.finish(end);

  collector_.onEnd(end);
  RunStats &s = collector_.stats();
  s.scenario = world_ != nullptr ? world_->scenario().name : std::string();
  s.controller = options_.controller;
  s.program = options_.program;
  s.ending = endingOf(how);
  s.simulated = end;
  if (world_ != nullptr) {
    const auto got = world_->medium().receiverStats(world_->transceiver().mediumEndpoint());
    s.framesHeard = got.heard;
    s.framesDamaged = got.damaged;
    s.collisions = got.collided;
    s.framesLost = got.lost;
  }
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
  s.modelMicroJoules = ledger_.modelMicroJoulesClosed();  // every pass: the ledger is finished

  // Every file is closed whole whatever happens to the others; each that
  // could not be written is reported (and the exit status becomes 74), and
  // the summary is still printed.
  auto note = [](bool ok, const std::string &why) {
    if (!ok) reportWriteFailure(why);
  };
  if (vcd_) {
    const bool closed = vcd_->close(end);
    note(closed, vcd_->file().failure());
    if (closed && options_.waveforms && options_.waveformsFst) {
      // Both asked for: signals.fst from the finished signals.vcd.
      const std::string &dir = options_.outputDirectory;
      const std::string fstPath = joinPath(dir, kFstFile);
      std::string why;
      note(convertToFst(joinPath(dir, "signals.vcd"), fstPath, why), why);
    }
  }
  if (events_) {
    const bool closed = events_->close();
    note(closed, events_->failure());
  }
  if (hourly_) {
    const bool closed = hourly_->close(end, s.framesHeard, s.framesDamaged);
    note(closed, hourly_->file().failure());
  }
  if (ledgerFile_.isOpen()) {
    const bool closed = ledgerFile_.close();
    note(closed, ledgerFile_.failure());
  }
  const std::string &dir = options_.outputDirectory;
  if (net_ != nullptr) net_->setEnergy(options_.nodeId, s.energyMicroJoules);
  if (network_) {
    std::string why;
    const bool written =
        network_->write(dir, NetworkRecorder::Files{options_.network, options_.timeline}, end, why);
    note(written, why);
  }
  if (!dir.empty()) {
    std::string why;
    if (options_.summaryFile) {
      const bool written = writeSummary(joinPath(dir, "summary.txt"), s, why);
      note(written, why);
      // The same figures for programs that tabulate many runs.
      const bool tabulated = writeFile(
          joinPath(dir, "summary.csv"), [&s](std::FILE *file) { writeRunSummaryCsv(s, file); },
          why);
      note(tabulated, why);
    }
  }
  if (options_.summary != nullptr) {
    if (hostClock_ != nullptr) s.hostSeconds = hostClock_();
    printRunSummary(s, options_.summary);
    if (options_.summary == stdout) {
      (void)flushStdout();  // a failure is reported at exit, with its reason
    } else {
      std::fflush(options_.summary);
    }
  }
  // A node that stopped passing says so, whether or not the table is shown.
  printPassGapWarning(s, stderr);
  std::fflush(stderr);
}

}  // namespace velkor::world
