// Shared pieces of the radio tests: the node's chip brought up as the
// start-up code does it with an Si4460 model on its SPI link, a bench that
// drives a second Si4460 model directly (as another node's MCU would), and
// a behavioural peer on the medium.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "em_cmu.h"
#include "ezradio_cmd.h"
#include "gpiointerrupt.h"
#include "radio.h"
#include "radio_medium.h"
#include "retargetserial.h"
#include "rtcdriver.h"
#include "si4460_model.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "spi_link.h"

namespace radio_test {

using velkor::sim::Kernel;
using velkor::sim::Nanos;
using velkor::sim::kNanosPerMicro;
using velkor::sim::kNanosPerMilli;
using velkor::world::Frame;
using velkor::world::RadioMedium;
using velkor::world::Reception;
using velkor::world::Si4460Model;

inline std::string consoleText;
inline void onConsole(void *, uint8_t byte, Nanos) { consoleText.push_back(static_cast<char>(byte)); }

// Every command the node's transceiver executed, in order.
struct CommandLog {
  std::vector<std::vector<uint8_t>> commands;
  void attach(Si4460Model &m) {
    m.setCommandObserver([this](const uint8_t *bytes, size_t length, Nanos) {
      commands.emplace_back(bytes, bytes + length);
    });
  }
  size_t count(uint8_t command) const {
    size_t n = 0;
    for (const auto &c : commands) n += (!c.empty() && c[0] == command) ? 1 : 0;
    return n;
  }
};

// A peer that always listens and keeps what it hears.
class ListeningPeer : public velkor::world::RadioEndpoint {
 public:
  explicit ListeningPeer(std::string name = "peer", uint8_t channel = 0)
      : name_(std::move(name)), channel_(channel) {}
  bool listeningThroughout(const Frame &frame) const override {
    return frame.channel == channel_ && frame.start >= listeningSince;
  }
  void deliver(const Frame &frame, const Reception &reception) override {
    heard.push_back(frame);
    receptions.push_back(reception);
  }
  std::string endpointName() const override { return name_; }
  Nanos listeningSince = 0;
  std::vector<Frame> heard;
  std::vector<Reception> receptions;

 private:
  std::string name_;
  uint8_t channel_;
};

// The node's chip with its transceiver on one medium.
class NodeRadio : public ::testing::Test {
 protected:
  void SetUp() override {
    consoleText.clear();
    CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
    RETARGET_SerialInit();
    RETARGET_SerialCrLf(1);
    velkor::sim::addConsoleListener(onConsole, nullptr);
    RTCDRV_Init();
    GPIOINT_Init();
    node.joinMedium(medium);
    node.attachToChip();
    log.attach(node);
    peerId = medium.attach(&peer);
    medium.addListener([this](const Frame &f) { onAir.push_back(f); });
  }
  void run(Nanos duration) { k.spend(duration); }
  // A DATA packet from a neighbour, as its radio would put it on the air.
  void sendFromPeer(std::vector<uint8_t> bytes, bool badCrc = false) {
    Frame f = RadioMedium::networkFrame(std::move(bytes), 0, badCrc);
    medium.transmit(peerId, f, f.end);
  }

  Kernel &k = Kernel::instance();
  RadioMedium medium{7};
  Si4460Model node{"node"};
  ListeningPeer peer{"sink"};
  int peerId = -1;
  CommandLog log;
  std::vector<Frame> onAir;
};

// Drives a second transceiver over its SPI interface the way the EZRadio
// driver does, advancing virtual time by the link's 8 us per byte.
class Bench {
 public:
  explicit Bench(Si4460Model &m) : m_(m) {}
  static constexpr Nanos kByte = 8 * kNanosPerMicro;

  std::vector<uint8_t> frame(const std::vector<uint8_t> &out, size_t readBytes = 0) {
    Kernel &k = Kernel::instance();
    const Nanos start = k.now();
    m_.spiSelect(start);
    std::vector<uint8_t> in;
    size_t i = 0;
    for (; i < out.size(); ++i) in.push_back(m_.spiExchange(out[i], start + static_cast<Nanos>(i) * kByte));
    for (size_t r = 0; r < readBytes; ++r, ++i) {
      in.push_back(m_.spiExchange(0xFF, start + static_cast<Nanos>(i) * kByte));
    }
    k.spend(static_cast<Nanos>(i) * kByte);
    m_.spiDeselect(k.now());
    return in;
  }
  // Waits for CTS; returns the reply bytes that follow it.
  std::vector<uint8_t> reply(size_t bytes) {
    for (int poll = 0; poll < 10000; ++poll) {
      std::vector<uint8_t> in = frame({EZRADIO_CMD_ID_READ_CMD_BUFF}, 1 + bytes);
      if (in[1] == 0xFF) return std::vector<uint8_t>(in.begin() + 2, in.end());
    }
    ADD_FAILURE() << "no CTS";
    return {};
  }
  std::vector<uint8_t> command(const std::vector<uint8_t> &bytes, size_t replyBytes = 0) {
    reply(0);
    frame(bytes);
    return reply(replyBytes);
  }
  void powerCycle() {
    m_.setShutdown(true);
    Kernel::instance().spend(10 * kNanosPerMicro);
    m_.setShutdown(false);
    Kernel::instance().spend(Si4460Model::kPowerOnResetTime);
  }
  // Downloads the node's configuration table, as the driver's walk does.
  void configure() {
    powerCycle();
    const uint8_t *record = Radio_Configuration_Data_Array;
    while (*record != 0) {
      const uint8_t n = *record++;
      command(std::vector<uint8_t>(record, record + n), 1);
      record += n;
    }
    command({EZRADIO_CMD_ID_GET_INT_STATUS, 0, 0, 0}, 8);
  }
  void setProperty(uint8_t group, uint8_t index, uint8_t value) {
    command({EZRADIO_CMD_ID_SET_PROPERTY, group, 1, index, value});
  }
  void startRx(uint8_t length) {
    command({EZRADIO_CMD_ID_START_RX, 0, 0, 0, length, 0, EZRADIO_STATE_RX, EZRADIO_STATE_RX});
  }
  std::vector<uint8_t> intStatus(uint8_t ph = 0, uint8_t modem = 0, uint8_t chip = 0) {
    return command({EZRADIO_CMD_ID_GET_INT_STATUS, ph, modem, chip}, 8);
  }
  std::vector<uint8_t> readRx(size_t n) {
    std::vector<uint8_t> in = frame({EZRADIO_CMD_ID_READ_RX_FIFO}, n);
    return std::vector<uint8_t>(in.begin() + 1, in.end());
  }

 private:
  Si4460Model &m_;
};

}  // namespace radio_test
