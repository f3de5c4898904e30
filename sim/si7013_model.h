// The Si7013 humidity and temperature sensor on the node's I2C bus, as its
// data sheet describes it (Si7013-A20, Rev. 1.x): the I2C command set the
// firmware uses and a little more, the measurement codes from a climate,
// the clock stretching of the hold-master measurements, and the faults a
// bench would show (sensor missing, not answering from some time on, bus
// errors, lost arbitration, a part that holds SCL low for ever).
#pragma once

#include <cstdint>
#include <vector>

#include "em_device.h"
#include "scenario.h"
#include "sim_i2c.h"

namespace velkor::world {

// The air around the sensor: relative humidity (%RH) and temperature
// (degrees Celsius) at a moment of the run.
class Environment {
 public:
  virtual ~Environment() = default;
  [[nodiscard]] virtual Climate climateAt(Nanos at) const = 0;
};

class ConstantEnvironment final : public Environment {
 public:
  ConstantEnvironment(double humidity, double temperature) : climate_{humidity, temperature} {}
  [[nodiscard]] Climate climateAt(Nanos) const override { return climate_; }

 private:
  Climate climate_;
};

// The daily curve of a scenario's sensor settings (constant when both swings
// are 0).
class DailyEnvironment final : public Environment {
 public:
  explicit DailyEnvironment(const SensorSettings &settings) : settings_(settings) {}
  [[nodiscard]] Climate climateAt(Nanos at) const override {
    return velkor::world::climateAt(settings_, at);
  }

 private:
  SensorSettings settings_;
};

class Si7013Model final : public sim::I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x40;           // AD0 low; 0x41 with AD0 high
  static constexpr uint8_t kDeviceId = 0x0D;          // SNB_3 of the Si7013
  static constexpr uint8_t kFirmwareRevision = 0x20;  // firmware 2.0

  // Typical conversion times at the default resolution (Si7013-A20 data
  // sheet, Table 2 "General Specifications", tCONV): 12-bit RH 10 ms, 14-bit
  // temperature 7 ms. A humidity measurement also measures the temperature
  // (note 1 of that table: the total is tCONV(RH) + tCONV(T)), so a
  // hold-master humidity command holds the bus for 17 ms.
  static constexpr Nanos kHumidityConversion = 10 * kMilli;
  static constexpr Nanos kTemperatureConversion = 7 * kMilli;

  // Command bytes (data sheet, Table 14 "I2C Command Table").
  static constexpr uint8_t kMeasureHumidityHold = 0xE5;
  static constexpr uint8_t kMeasureHumidityNoHold = 0xF5;
  static constexpr uint8_t kMeasureTemperatureHold = 0xE3;
  static constexpr uint8_t kMeasureTemperatureNoHold = 0xF3;
  static constexpr uint8_t kReadPreviousTemperature = 0xE0;
  static constexpr uint8_t kReset = 0xFE;
  static constexpr uint8_t kWriteUserRegister1 = 0xE6;
  static constexpr uint8_t kReadUserRegister1 = 0xE7;

  enum class Fault : uint8_t {
    None,
    Absent,           // no part on the bus: its address is never acknowledged
    Nack,             // from `from` on the part no longer acknowledges its address
    BusError,         // from `from` on, a bus error while a byte is written to it
    ArbitrationLost,  // from `from` on, arbitration is lost while it is addressed
    HoldBusForever,   // from `from` on, the part holds SCL low before every byte it sends
  };

  explicit Si7013Model(const Environment &environment, uint8_t address = kAddress);
  ~Si7013Model() override;
  Si7013Model(const Si7013Model &) = delete;
  Si7013Model &operator=(const Si7013Model &) = delete;

  // Wires the part to the bus of port (I2C0 on the node). False when the
  // address is taken there.
  bool attach(I2C_TypeDef *port);
  void detach();

  // One fault from `from` on, in place of any other.
  void setFault(Fault fault, Nanos from = 0);
  void clearFault() { setFault(Fault::None); }
  // A fault from `from` until `until` (exclusive), beside the others. A
  // hold that begins inside the window holds SCL until `until`.
  void addFault(Fault fault, Nanos from, Nanos until);
  void setConversionTimes(Nanos humidity, Nanos temperature);

  // Replies of fixed bytes in place of the climate (status bits as given):
  // every later humidity measurement answers msb, lsb, and so does the
  // temperature of every later measurement.
  void forceHumidityBytes(uint8_t msb, uint8_t lsb);
  void forceTemperatureBytes(uint8_t msb, uint8_t lsb);

  // The part's transfer functions inverted (RH = 125 * code / 65536 - 6,
  // T = 175.72 * code / 65536 - 46.85), rounded to the resolution (12-bit
  // RH, 14-bit temperature), clamped to the code range, with the status
  // bits in the two low bits (binary 10 for humidity, 00 for temperature).
  static uint16_t humidityCode(double percent);
  static uint16_t temperatureCode(double celsius);

  // CRC-8 of the part's checksum bytes: x^8 + x^5 + x^4 + 1, start 0x00.
  static uint8_t checksum(const uint8_t *bytes, unsigned count);

  // Observation (tests, the energy ledger).
  [[nodiscard]] uint32_t conversionsStarted() const { return conversions_; }
  [[nodiscard]] bool converting(Nanos at) const { return at < conversionEnd_; }
  [[nodiscard]] Nanos lastConversionEnd() const { return conversionEnd_; }
  // Called when a conversion starts (converting true) and when it ends.
  using ConversionListener = void (*)(void *context, bool converting, Nanos at);
  void setConversionListener(ConversionListener fn, void *context);

  // sim::I2cDevice
  sim::I2cReply addressed(bool read, Nanos at) override;
  sim::I2cReply written(uint8_t byte, Nanos at) override;
  sim::I2cReadReply read(Nanos at) override;
  void readAcknowledged(bool ack, Nanos at) override;
  void stopped(Nanos at) override;

 private:
  bool faultActive(Fault fault, Nanos at) const;
  void startMeasurement(bool humidity, bool holdMaster, Nanos at);
  void answer(const uint8_t *bytes, unsigned count);
  bool commandByte(uint8_t byte, Nanos at);
  void notifyConversion(bool converting, Nanos at);
  static void conversionEnded(void *context);

  const Environment &environment_;
  const uint8_t address_;
  I2C_TypeDef *port_ = nullptr;

  struct FaultWindow {
    Fault fault = Fault::None;
    Nanos from = 0;
    Nanos until = 0;
  };
  // The end of the hold that a byte sent at `at` meets (0: none).
  [[nodiscard]] Nanos holdUntil(Nanos at) const;

  std::vector<FaultWindow> faults_;
  Nanos humidityConversion_ = kHumidityConversion;
  Nanos temperatureConversion_ = kTemperatureConversion;
  bool forcedHumidity_ = false;
  bool forcedTemperature_ = false;
  uint8_t forcedHumidityBytes_[2] = {};
  uint8_t forcedTemperatureBytes_[2] = {};

  // The command being received in this transaction.
  uint8_t command_[2] = {};
  unsigned commandLength_ = 0;
  // The reply the next read clocks out.
  uint8_t reply_[8] = {};
  unsigned replyLength_ = 0;
  unsigned replyIndex_ = 0;
  bool holdUntilConverted_ = false;  // hold-master: stretch before the first byte
  bool noHoldPending_ = false;       // no-hold: NACK reads until converted

  Nanos conversionEnd_ = 0;
  uint32_t conversions_ = 0;
  uint8_t temperatureOfLastHumidity_[2] = {};
  uint8_t userRegister1_ = 0x3A;  // reset value

  ConversionListener conversionListener_ = nullptr;
  void *conversionContext_ = nullptr;
  sim::EventId conversionEvent_;
};

}  // namespace velkor::world
