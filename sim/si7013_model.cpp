#include "si7013_model.h"

#include <cstring>

#include "sim_kernel.h"

namespace velkor::world {
namespace {

// The part's 64-bit electronic serial number: SNA_3..SNA_0, then SNB_3
// (the device identification) .. SNB_0.
constexpr uint8_t kSerialA[4] = {0x5A, 0x31, 0x9C, 0x07};
constexpr uint8_t kSerialB[4] = {Si7013Model::kDeviceId, 0x15, 0xFF, 0xFF};

// Second bytes of the two-byte commands.
constexpr uint8_t kReadIdFirstWord[2] = {0xFA, 0x0F};
constexpr uint8_t kReadIdSecondWord[2] = {0xFC, 0xC9};
constexpr uint8_t kReadFirmwareRevision[2] = {0x84, 0xB8};

// Rounds a code in [0, 65536) to a multiple of 4 (the two low bits carry
// status, not resolution) and clamps it to the code range.
uint16_t codeFrom(double raw) {
  if (!(raw > 0.0)) return 0;  // also a NaN
  const double steps = raw / 4.0 + 0.5;
  if (steps >= 16383.0) return 0xFFFC;
  return static_cast<uint16_t>(static_cast<uint32_t>(steps) * 4U);
}

}  // namespace

Si7013Model::Si7013Model(const Environment &environment, uint8_t address)
    : environment_(environment), address_(address) {
  // What 0xE0 returns before the first humidity measurement: the part
  // measures the temperature once at power-up.
  const uint16_t code = temperatureCode(environment_.climateAt(0).temperature);
  temperatureOfLastHumidity_[0] = static_cast<uint8_t>(code >> 8);
  temperatureOfLastHumidity_[1] = static_cast<uint8_t>(code & 0xFF);
}

Si7013Model::~Si7013Model() {
  detach();
  sim::Kernel::instance().cancel(conversionEvent_);
}

bool Si7013Model::attach(I2C_TypeDef *port) {
  detach();
  if (!sim::attachI2cDevice(port, address_, this)) return false;
  port_ = port;
  return true;
}

void Si7013Model::detach() {
  if (port_ == nullptr) return;
  sim::detachI2cDevice(port_, this);
  port_ = nullptr;
}

void Si7013Model::setFault(Fault fault, Nanos from) {
  faults_.clear();
  if (fault != Fault::None) faults_.push_back({fault, from, sim::kNever});
}

void Si7013Model::addFault(Fault fault, Nanos from, Nanos until) {
  if (fault != Fault::None && until > from) faults_.push_back({fault, from, until});
}

void Si7013Model::setConversionTimes(Nanos humidity, Nanos temperature) {
  humidityConversion_ = humidity;
  temperatureConversion_ = temperature;
}

void Si7013Model::forceHumidityBytes(uint8_t msb, uint8_t lsb) {
  forcedHumidity_ = true;
  forcedHumidityBytes_[0] = msb;
  forcedHumidityBytes_[1] = lsb;
}

void Si7013Model::forceTemperatureBytes(uint8_t msb, uint8_t lsb) {
  forcedTemperature_ = true;
  forcedTemperatureBytes_[0] = msb;
  forcedTemperatureBytes_[1] = lsb;
}

uint16_t Si7013Model::humidityCode(double percent) {
  // A humidity code always ends in binary 10 (data sheet 5.1.1).
  return static_cast<uint16_t>(codeFrom((percent + 6.0) * 65536.0 / 125.0) | 0x2U);
}

uint16_t Si7013Model::temperatureCode(double celsius) {
  // A temperature code always ends in binary 00 (data sheet 5.1.2).
  return codeFrom((celsius + 46.85) * 65536.0 / 175.72);
}

uint8_t Si7013Model::checksum(const uint8_t *bytes, unsigned count) {
  uint8_t crc = 0x00;
  for (unsigned i = 0; i < count; ++i) {
    crc = static_cast<uint8_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80U) != 0 ? static_cast<uint8_t>((crc << 1) ^ 0x31U)
                               : static_cast<uint8_t>(crc << 1);
    }
  }
  return crc;
}

void Si7013Model::setConversionListener(ConversionListener fn, void *context) {
  conversionListener_ = fn;
  conversionContext_ = context;
}

bool Si7013Model::faultActive(Fault fault, Nanos at) const {
  for (const FaultWindow &w : faults_) {
    if (w.fault != fault) continue;
    if (fault == Fault::Absent || (at >= w.from && at < w.until)) return true;
  }
  return false;
}

Nanos Si7013Model::holdUntil(Nanos at) const {
  Nanos until = 0;
  for (const FaultWindow &w : faults_) {
    if (w.fault == Fault::HoldBusForever && at >= w.from && at < w.until && w.until > until) {
      until = w.until;
    }
  }
  return until;
}

void Si7013Model::answer(const uint8_t *bytes, unsigned count) {
  if (count > sizeof reply_) count = sizeof reply_;
  if (count > 0) std::memcpy(reply_, bytes, count);
  replyLength_ = count;
  replyIndex_ = 0;
  holdUntilConverted_ = false;
  noHoldPending_ = false;
}

void Si7013Model::notifyConversion(bool converting, Nanos at) {
  if (conversionListener_ != nullptr) conversionListener_(conversionContext_, converting, at);
}

void Si7013Model::conversionEnded(void *context) {
  auto *self = static_cast<Si7013Model *>(context);
  self->conversionEvent_ = sim::EventId{};
  self->notifyConversion(false, sim::Kernel::instance().now());
}

void Si7013Model::startMeasurement(bool humidity, bool holdMaster, Nanos at) {
  // The climate is sampled when the command arrives; the reply is ready
  // when the conversion time has passed.
  const Climate climate = environment_.climateAt(at);
  uint8_t temperature[2];
  if (forcedTemperature_) {
    std::memcpy(temperature, forcedTemperatureBytes_, 2);
  } else {
    const uint16_t code = temperatureCode(climate.temperature);
    temperature[0] = static_cast<uint8_t>(code >> 8);
    temperature[1] = static_cast<uint8_t>(code & 0xFF);
  }
  uint8_t reply[3];
  if (humidity) {
    if (forcedHumidity_) {
      std::memcpy(reply, forcedHumidityBytes_, 2);
    } else {
      const uint16_t code = humidityCode(climate.humidity);
      reply[0] = static_cast<uint8_t>(code >> 8);
      reply[1] = static_cast<uint8_t>(code & 0xFF);
    }
    std::memcpy(temperatureOfLastHumidity_, temperature, 2);
  } else {
    std::memcpy(reply, temperature, 2);
  }
  // The checksum follows only if the master acknowledges the second byte.
  reply[2] = checksum(reply, 2);
  answer(reply, 3);
  holdUntilConverted_ = holdMaster;
  noHoldPending_ = !holdMaster;

  sim::Kernel &k = sim::Kernel::instance();
  const Nanos duration = humidity ? humidityConversion_ + temperatureConversion_
                                  : temperatureConversion_;
  conversionEnd_ = at + duration;
  ++conversions_;
  notifyConversion(true, at);
  k.cancel(conversionEvent_);
  conversionEvent_ =
      k.schedule(conversionEnd_, sim::Domain::External, &Si7013Model::conversionEnded, this);
}

// One byte of a command. False: the part does not acknowledge it (an
// undefined command, or a byte after a complete one).
bool Si7013Model::commandByte(uint8_t byte, Nanos at) {
  if (commandLength_ >= 2) return false;
  command_[commandLength_++] = byte;
  if (commandLength_ == 1) {
    switch (byte) {
      case kMeasureHumidityHold: startMeasurement(true, true, at); return true;
      case kMeasureHumidityNoHold: startMeasurement(true, false, at); return true;
      case kMeasureTemperatureHold: startMeasurement(false, true, at); return true;
      case kMeasureTemperatureNoHold: startMeasurement(false, false, at); return true;
      case kReadPreviousTemperature:
        // No checksum is available with 0xE0.
        answer(temperatureOfLastHumidity_, 2);
        return true;
      case kReadUserRegister1: answer(&userRegister1_, 1); return true;
      case kReset:
        userRegister1_ = 0x3A;
        answer(nullptr, 0);
        return true;
      case kWriteUserRegister1:
      case kReadIdFirstWord[0]:
      case kReadIdSecondWord[0]:
      case kReadFirmwareRevision[0]:
        return true;  // a second byte follows
      default:
        commandLength_ = 0;
        return false;
    }
  }
  const uint8_t first = command_[0];
  if (first == kWriteUserRegister1) {
    userRegister1_ = byte;
    return true;
  }
  if (first == kReadIdFirstWord[0] && byte == kReadIdFirstWord[1]) {
    // SNA_3, CRC, SNA_2, CRC, SNA_1, CRC, SNA_0, CRC.
    uint8_t reply[8];
    for (unsigned i = 0; i < 4; ++i) {
      reply[2 * i] = kSerialA[i];
      reply[2 * i + 1] = checksum(&kSerialA[i], 1);
    }
    answer(reply, 8);
    return true;
  }
  if (first == kReadIdSecondWord[0] && byte == kReadIdSecondWord[1]) {
    // SNB_3, SNB_2, CRC, SNB_1, SNB_0, CRC; each checksum over the two bytes
    // before it. Bytes read beyond these six find SDA released (0xFF).
    const uint8_t reply[6] = {kSerialB[0], kSerialB[1], checksum(&kSerialB[0], 2),
                              kSerialB[2], kSerialB[3], checksum(&kSerialB[2], 2)};
    answer(reply, 6);
    return true;
  }
  if (first == kReadFirmwareRevision[0] && byte == kReadFirmwareRevision[1]) {
    answer(&kFirmwareRevision, 1);
    return true;
  }
  commandLength_ = 0;
  return false;
}

sim::I2cReply Si7013Model::addressed(bool read, Nanos at) {
  if (faultActive(Fault::Absent, at) || faultActive(Fault::Nack, at)) {
    return {sim::I2cLine::Nack, 0};
  }
  if (faultActive(Fault::ArbitrationLost, at)) return {sim::I2cLine::ArbitrationLost, 0};
  if (!read) {
    commandLength_ = 0;  // a new command follows
    return {sim::I2cLine::Ack, 0};
  }
  // No-hold measurements: read requests are not acknowledged until the
  // conversion is done.
  if (noHoldPending_ && at < conversionEnd_) return {sim::I2cLine::Nack, 0};
  replyIndex_ = 0;
  return {sim::I2cLine::Ack, 0};
}

sim::I2cReply Si7013Model::written(uint8_t byte, Nanos at) {
  if (faultActive(Fault::BusError, at)) return {sim::I2cLine::BusError, 0};
  return {commandByte(byte, at) ? sim::I2cLine::Ack : sim::I2cLine::Nack, 0};
}

sim::I2cReadReply Si7013Model::read(Nanos at) {
  sim::I2cReadReply reply;
  if (const Nanos until = holdUntil(at); until != 0) {
    // The part keeps SCL low until the hold ends; then it sends its byte.
    if (until == sim::kNever) {
      reply.stretch = sim::kI2cHoldForever;
      return reply;
    }
    reply.stretch = until - at;
  }
  // Hold-master mode: SCL stays low after the read address until the
  // conversion is done.
  if (replyIndex_ == 0 && holdUntilConverted_ && conversionEnd_ - at > reply.stretch) {
    reply.stretch = conversionEnd_ - at;
  }
  reply.data = replyIndex_ < replyLength_ ? reply_[replyIndex_++] : 0xFF;
  return reply;
}

void Si7013Model::readAcknowledged(bool ack, Nanos at) {
  (void)at;
  if (!ack) replyIndex_ = replyLength_;  // not acknowledged: the part stops sending
}

void Si7013Model::stopped(Nanos at) {
  (void)at;
  commandLength_ = 0;
}

}  // namespace velkor::world
