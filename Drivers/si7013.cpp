// Si7013 relative humidity and temperature sensor on I2C.
//
// Every exchange is one write-then-read transfer: START, address + W, the
// command, repeated START, address + R, the reply (each byte acknowledged
// but the last), STOP. The humidity command is the hold-master form: the
// sensor holds SCL low until its conversion is done, so the transfer simply
// lasts as long as the conversion, with the core asleep.
#include "si7013.h"

#include <stddef.h>
#include <stdint.h>

#include "i2cidm.h"

namespace {

// Sensor command bytes.
constexpr uint8_t kMeasureHumidityHoldMaster = 0xE5;
constexpr uint8_t kReadTemperatureOfLastHumidity = 0xE0;
constexpr uint8_t kReadElectronicIdSecondWord[2] = {0xFC, 0xC9};
constexpr uint8_t kReadFirmwareRevision[2] = {0x84, 0xB8};

// Bytes of a measurement reply; Si7013_Measure returns this on success.
constexpr int32_t kMeasurementBytes = 2;
constexpr uint16_t kIdentificationBytes = 8;

// The two low bits of a measurement's second byte are status bits, not
// part of the value.
constexpr uint32_t kValueBitsOfSecondByte = 0xFC;

}  // namespace

// One write-then-read exchange with the sensor: START, address with the
// write bit, the command bytes, repeated START, address with the read bit,
// the reply (the last byte not acknowledged), STOP. The sequence and its
// buffers live in this frame until the transfer has ended.
static I2C_TransferReturn_TypeDef writeThenRead(I2C_TypeDef *i2c, uint8_t addr, uint8_t *command,
                                                uint16_t commandLength, uint8_t *reply,
                                                uint16_t replyLength) {
  I2C_TransferSeq_TypeDef seq;
  seq.addr = addr;
  seq.flags = I2C_FLAG_WRITE_READ;
  seq.buf[0].data = command;
  seq.buf[0].len = commandLength;
  seq.buf[1].data = reply;
  seq.buf[1].len = replyLength;
  return I2CIDM_Transfer(i2c, &seq);
}

// One measurement command and its two-byte reply. *data: the raw code with
// the status bits cleared (0 on failure). Returns 2, or the failed
// transfer's result.
static int32_t Si7013_Measure(I2C_TypeDef *i2c, uint8_t addr, uint32_t *data, uint8_t command) {
  uint8_t writeData[1] = {command};
  uint8_t readData[kMeasurementBytes] = {0U};
  const int8_t ret =
      static_cast<int8_t>(writeThenRead(i2c, addr, writeData, 1, readData, kMeasurementBytes));
  if (ret != i2cTransferDone) {
    *data = 0;
    return ret;
  }
  *data = (static_cast<uint32_t>(readData[0]) << 8) + (readData[1] & kValueBitsOfSecondByte);
  return kMeasurementBytes;
}

int32_t Si7013_MeasureRHAndTemp(I2C_TypeDef *i2c, uint8_t addr, uint32_t *rhData,
                                int32_t *tData) {
  if (Si7013_Measure(i2c, addr, rhData, kMeasureHumidityHoldMaster) != kMeasurementBytes) {
    return -1;
  }
  // RH = 125 * code / 65536 - 6, in thousandths of a percent:
  // 125000 / 65536 = 15625 / 8192. Unsigned: a code below 0x0C4C gives the
  // two's-complement pattern of a small negative value.
  *rhData = ((*rhData * 15625U) >> 13) - 6000U;

  // The temperature the sensor measured with the humidity, read without a
  // second conversion. The code fits both types, so the raw value is
  // stored through the signed output.
  if (Si7013_Measure(i2c, addr, reinterpret_cast<uint32_t *>(tData),
                     kReadTemperatureOfLastHumidity) != kMeasurementBytes) {
    return -1;
  }
  // T = 175.72 * code / 65536 - 46.85, in thousandths of a degree Celsius:
  // 175720 / 65536 = 21965 / 8192.
  *tData = ((*tData * 21965) >> 13) - 46850;
  return 0;
}

bool Si7013_Detect(I2C_TypeDef *i2c, uint8_t addr, uint8_t *deviceId) {
  uint8_t writeData[2] = {kReadElectronicIdSecondWord[0], kReadElectronicIdSecondWord[1]};
  uint8_t readData[kIdentificationBytes] = {0U};
  if (writeThenRead(i2c, addr, writeData, 2, readData, kIdentificationBytes) !=
      i2cTransferDone) {
    return false;
  }
  // Byte 0 is the device identification (SNB_3). It is not compared with
  // an expected value: the sensor counts as present when it answers.
  if (deviceId != NULL) *deviceId = readData[0];
  return true;
}

int32_t Si7013_GetFirmwareRevision(I2C_TypeDef *i2c, uint8_t addr, uint8_t *fwRev) {
  uint8_t writeData[2] = {kReadFirmwareRevision[0], kReadFirmwareRevision[1]};
  uint8_t readData[1] = {0U};
  const I2C_TransferReturn_TypeDef ret = writeThenRead(i2c, addr, writeData, 2, readData, 1);
  if (ret != i2cTransferDone) {
    *fwRev = 0;
    return ret;
  }
  *fwRev = readData[0];
  return 0;
}
