// The Si7013 driver on the simulated bus with the sensor model: the code
// conversions, the bytes of each exchange, detection, the outputs on
// failure, the time a measurement takes and where the core spends it, and
// the model's own replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "em_cmu.h"
#include "em_device.h"
#include "em_i2c.h"
#include "i2c_test_support.h"
#include "i2cidm.h"
#include "rtcdriver.h"
#include "si7013.h"
#include "si7013_model.h"
#include "sim_i2c.h"
#include "sim_kernel.h"

namespace {

using velkor::sim::EnergyMode;
using velkor::sim::I2cBusEvent;
using velkor::sim::I2cEventKind;
using velkor::sim::Kernel;
using velkor::sim::Nanos;
using velkor::test::bits;
using velkor::world::ConstantEnvironment;
using velkor::world::Si7013Model;
using Fault = Si7013Model::Fault;

constexpr uint8_t kSensorAddress = 0x80;  // 0x40 in bits 7..1

class Si7013 : public ::testing::Test {
 protected:
  void SetUp() override {
    velkor::test::runCoreAt28MHz();
    ASSERT_TRUE(sensor.attach(I2C0));
    I2CSPM_Init_TypeDef init = velkor::test::nodeSensorBus();
    I2CIDM_Init(&init);
    // As in the node: the RTC driver is up before the sensor is used (the
    // transfer's time guard reads and may take its timers).
    ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
    velkor::sim::clearI2cBusLog(I2C0);
  }

  static std::string transcript() { return velkor::sim::i2cBusTranscript(I2C0); }

  ConstantEnvironment climate{44.0, 23.5};
  Si7013Model sensor{climate};
};

// ------------------------------------------------------- conversions ---

struct ConversionCase {
  uint8_t humidity[2];
  uint8_t temperature[2];
  uint32_t rhData;
  int32_t tData;
};

std::ostream &operator<<(std::ostream &os, const ConversionCase &c) {
  return os << std::hex << "RH bytes " << unsigned{c.humidity[0]} << "," << unsigned{c.humidity[1]}
            << " T bytes " << unsigned{c.temperature[0]} << "," << unsigned{c.temperature[1]};
}

class Si7013Conversion : public Si7013, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Si7013Conversion, RawCodesBecomeThousandthsToTheBit) {
  const ConversionCase &c = GetParam();
  sensor.forceHumidityBytes(c.humidity[0], c.humidity[1]);
  sensor.forceTemperatureBytes(c.temperature[0], c.temperature[1]);
  uint32_t rh = 0xDEADBEEF;
  int32_t t = 0x5A5A5A5A;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  EXPECT_EQ(rh, c.rhData);
  EXPECT_EQ(t, c.tData);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Si7013Conversion,
    ::testing::Values(
        // 0x667C: 44.041 %RH and 23.495 degrees; the status bits of the
        // second byte never reach the result (0x7F and 0x7C alike).
        ConversionCase{{0x66, 0x7F}, {0x66, 0x7C}, 44041, 23495},
        ConversionCase{{0x66, 0x7C}, {0x66, 0x7F}, 44041, 23495},
        ConversionCase{{0x80, 0x00}, {0x80, 0x00}, 56500, 41010},
        ConversionCase{{0xFF, 0xFC}, {0xFF, 0xFC}, 118992, 128859},
        ConversionCase{{0xFF, 0xFF}, {0xFF, 0xFF}, 118992, 128859},
        ConversionCase{{0x0C, 0x4C}, {0x00, 0x00}, 4, -46850},
        // Below 0x0C4C the unsigned subtraction wraps: -4 and -6000.
        ConversionCase{{0x0C, 0x48}, {0x00, 0x03}, 4294967292U, -46850},
        ConversionCase{{0x00, 0x00}, {0x00, 0x00}, 4294961296U, -46850}));

struct ClimateCase {
  double humidity;
  double temperature;
  int64_t rhData;  // thousandths, as a signed value (the driver's wrap undone)
  int32_t tData;
};

std::ostream &operator<<(std::ostream &os, const ClimateCase &c) {
  return os << c.humidity << " %RH, " << c.temperature << " C";
}

class Si7013Climate : public ::testing::TestWithParam<ClimateCase> {};

TEST_P(Si7013Climate, ModelAndDriverTogetherGiveTheClimateBack) {
  const ClimateCase &c = GetParam();
  velkor::test::runCoreAt28MHz();
  ConstantEnvironment air(c.humidity, c.temperature);
  Si7013Model part(air);
  ASSERT_TRUE(part.attach(I2C0));
  I2CSPM_Init_TypeDef init = velkor::test::nodeSensorBus();
  I2CIDM_Init(&init);
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);

  uint32_t rh = 0;
  int32_t t = 0;
  ASSERT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  // Within one step of the part's resolution: 125/4096 %RH (12 bits) and
  // 175.72/16384 degrees (14 bits), plus the driver's truncation.
  EXPECT_NEAR(static_cast<double>(static_cast<int32_t>(rh)), static_cast<double>(c.rhData), 32.0);
  EXPECT_NEAR(t, c.tData, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Climates, Si7013Climate,
    ::testing::Values(ClimateCase{44.0, 23.5, 44000, 23500}, ClimateCase{0.0, -40.0, 0, -40000},
                      ClimateCase{100.0, 85.0, 100000, 85000},
                      // Beyond the code range the part clamps.
                      ClimateCase{130.0, 150.0, 118992, 128859},
                      ClimateCase{-10.0, -50.0, -6000, -46850}));

// --------------------------------------------------- bytes on the bus --

TEST_F(Si7013, MeasurementIsAHumidityThenATemperatureExchange) {
  sensor.forceHumidityBytes(0x66, 0x7E);
  sensor.forceTemperatureBytes(0x66, 0x7C);
  uint32_t rh = 0;
  int32_t t = 0;
  ASSERT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  EXPECT_EQ(transcript(),
            "S 80 A E5 A Sr 81 A hold 66 A 7E N P "
            "S 80 A E0 A Sr 81 A 66 A 7C N P");
  EXPECT_EQ(sensor.conversionsStarted(), 1U);  // 0xE0 reads the temperature of that one
}

TEST_F(Si7013, DetectReadsTheIdentificationAndReportsTheDeviceByte) {
  uint8_t id = 0;
  EXPECT_TRUE(Si7013_Detect(I2C0, kSensorAddress, &id));
  EXPECT_EQ(id, 0x0D);
  // Six bytes from the part (SNB_3, SNB_2, CRC, SNB_1, SNB_0, CRC), then the
  // released line; every byte acknowledged but the eighth.
  const std::string t = transcript();
  EXPECT_EQ(t.substr(0, 30), "S 80 A FC A C9 A Sr 81 A 0D A ");
  EXPECT_EQ(t.substr(t.size() - 11), "FF A FF N P");

  velkor::sim::clearI2cBusLog(I2C0);
  EXPECT_TRUE(Si7013_Detect(I2C0, kSensorAddress, nullptr));
  EXPECT_EQ(transcript().substr(0, 30), "S 80 A FC A C9 A Sr 81 A 0D A ");
}

TEST_F(Si7013, DetectFailsForAnAbsentSensorAndLeavesTheIdAlone) {
  sensor.setFault(Fault::Absent);
  uint8_t id = 0xA5;
  EXPECT_FALSE(Si7013_Detect(I2C0, kSensorAddress, &id));
  EXPECT_EQ(id, 0xA5);
  EXPECT_EQ(transcript(), "S 80 N P");

  sensor.detach();  // nothing on the bus at all
  EXPECT_FALSE(Si7013_Detect(I2C0, kSensorAddress, &id));
  EXPECT_EQ(id, 0xA5);
}

TEST_F(Si7013, FirmwareRevisionIsOneByte) {
  uint8_t revision = 0;
  EXPECT_EQ(Si7013_GetFirmwareRevision(I2C0, kSensorAddress, &revision), 0);
  EXPECT_EQ(revision, Si7013Model::kFirmwareRevision);
  EXPECT_EQ(transcript(), "S 80 A 84 A B8 A Sr 81 A 20 N P");

  sensor.setFault(Fault::Absent);
  revision = 0x77;
  EXPECT_EQ(Si7013_GetFirmwareRevision(I2C0, kSensorAddress, &revision), i2cTransferNack);
  EXPECT_EQ(revision, 0);
}

// ----------------------------------------------------------- failures --

void failTheNextTransfer(void *context, const I2cBusEvent &e) {
  auto *part = static_cast<Si7013Model *>(context);
  if (e.kind == I2cEventKind::Stop) part->setFault(Fault::Nack, e.end);
}

TEST_F(Si7013, FailedHumidityStepZeroesHumidityAndLeavesTemperature) {
  sensor.setFault(Fault::Nack, 0);
  uint32_t rh = 12345;
  int32_t t = 678;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);
  EXPECT_EQ(rh, 0U);
  EXPECT_EQ(t, 678);
  EXPECT_EQ(transcript(), "S 80 N P");  // no temperature exchange
}

TEST_F(Si7013, FailedTemperatureStepKeepsHumidityAndZeroesTemperature) {
  sensor.forceHumidityBytes(0x66, 0x7E);
  velkor::sim::addI2cBusListener(&failTheNextTransfer, &sensor);
  uint32_t rh = 12345;
  int32_t t = 678;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);
  velkor::sim::removeI2cBusListener(&failTheNextTransfer, &sensor);
  EXPECT_EQ(rh, 44041U);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(transcript(), "S 80 A E5 A Sr 81 A hold 66 A 7E N P S 80 N P");
}

struct BusFaultCase {
  const char *name;
  Fault fault;
  const char *transcript;
};

std::ostream &operator<<(std::ostream &os, const BusFaultCase &c) { return os << c.name; }

class Si7013BusFault : public Si7013, public ::testing::WithParamInterface<BusFaultCase> {};

TEST_P(Si7013BusFault, EndsTheMeasurementWithAFailure) {
  const BusFaultCase &c = GetParam();
  sensor.setFault(c.fault);
  uint32_t rh = 1;
  int32_t t = 2;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);
  EXPECT_EQ(rh, 0U);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(transcript(), c.transcript);
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), nullptr);
  uint8_t id = 0x33;
  EXPECT_FALSE(Si7013_Detect(I2C0, kSensorAddress, &id));
  EXPECT_EQ(id, 0x33);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Si7013BusFault,
    ::testing::Values(BusFaultCase{"Absent", Fault::Absent, "S 80 N P"},
                      BusFaultCase{"Nack", Fault::Nack, "S 80 N P"},
                      BusFaultCase{"BusError", Fault::BusError, "S 80 A buserr"},
                      BusFaultCase{"ArbitrationLost", Fault::ArbitrationLost, "S arblost"}),
    [](const ::testing::TestParamInfo<BusFaultCase> &p) { return std::string(p.param.name); });

TEST_F(Si7013, NackFromALaterTimeLetsEarlierMeasurementsThrough) {
  const Nanos later = Kernel::instance().now() + 100 * velkor::sim::kNanosPerMilli;
  sensor.setFault(Fault::Nack, later);
  uint32_t rh = 0;
  int32_t t = 0;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  Kernel::instance().spend(later - Kernel::instance().now());
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);
  EXPECT_EQ(rh, 0U);
}

// A fault over a span of time: the measurements before and after it go
// through, those inside it fail.
TEST_F(Si7013, AFaultWindowFailsOnlyTheMeasurementsInsideIt) {
  const Nanos from = Kernel::instance().now() + 100 * velkor::sim::kNanosPerMilli;
  const Nanos until = from + 200 * velkor::sim::kNanosPerMilli;
  sensor.addFault(Fault::BusError, from, until);
  uint32_t rh = 0;
  int32_t t = 0;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  Kernel::instance().spend(from - Kernel::instance().now());
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);
  Kernel::instance().spend(until - Kernel::instance().now());
  velkor::sim::clearI2cBusLog(I2C0);
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  EXPECT_NEAR(rh, 44000, 32);
  EXPECT_EQ(transcript().substr(0, 14), "S 80 A E5 A Sr");
}

// A hold that ends: the byte held comes once the part lets go of SCL, and
// the measurement completes with it.
TEST_F(Si7013, AHoldWithAnEndDelaysTheReplyUntilThen) {
  const Nanos start = Kernel::instance().now();
  const Nanos until = start + 300 * velkor::sim::kNanosPerMilli;
  sensor.addFault(Fault::HoldBusForever, start, until);
  uint32_t rh = 0;
  int32_t t = 0;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  EXPECT_NEAR(rh, 44000, 32);
  EXPECT_NEAR(t, 23500, 12);
  // The humidity reply waited for the end of the hold; the temperature
  // exchange after it was not held.
  EXPECT_GT(Kernel::instance().now(), until);
  EXPECT_LT(Kernel::instance().now(), until + 10 * velkor::sim::kNanosPerMilli);
}

// ------------------------------------------------------ time and sleep --

TEST_F(Si7013, HumidityTransferLastsTheConversionAndTheCoreSleepsThroughIt) {
  Kernel &k = Kernel::instance();
  const Nanos start = k.now();
  const Nanos em0Before = k.residency(EnergyMode::EM0);
  const Nanos em1Before = k.residency(EnergyMode::EM1);
  uint32_t rh = 0;
  int32_t t = 0;
  ASSERT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  const Nanos elapsed = k.now() - start;

  const auto &log = velkor::sim::i2cBusLog(I2C0);
  Nanos firstStop = -1;
  Nanos stretch = 0;
  for (const I2cBusEvent &e : log) {
    if (e.kind == I2cEventKind::Stretch && firstStop < 0) stretch = e.end - e.at;
    if (e.kind == I2cEventKind::Stop && firstStop < 0) firstStop = e.end;
  }
  ASSERT_GT(firstStop, 0);
  const Nanos humidityTransfer = firstStop - log.front().at;
  // The part holds SCL from the read address until its conversion, which
  // began with the command byte, is done: 17 ms less the 11 bit times in
  // between. The transfer is that hold plus its 48 bit times.
  const Nanos conversion = Si7013Model::kHumidityConversion + Si7013Model::kTemperatureConversion;
  EXPECT_NEAR(static_cast<double>(stretch), static_cast<double>(conversion) - bits(11), 4.0);
  EXPECT_NEAR(static_cast<double>(humidityTransfer),
              static_cast<double>(stretch) + bits(48), 12.0);
  EXPECT_NEAR(static_cast<double>(humidityTransfer), static_cast<double>(conversion) + bits(37),
              12.0);
  // The temperature exchange has no hold: 48 bit times.
  EXPECT_NEAR(static_cast<double>(elapsed - humidityTransfer), bits(48), 12.0);

  // All of it asleep in EM1; the core never ran in EM0 meanwhile.
  EXPECT_EQ(k.residency(EnergyMode::EM1) - em1Before, elapsed);
  EXPECT_EQ(k.residency(EnergyMode::EM0) - em0Before, 0);
  // One wake-up per bus step: 6 per exchange.
  EXPECT_EQ(k.deliveredCount(I2C0_IRQn), 12U);
}

// ------------------------------------------------- the model's replies --

I2C_TransferReturn_TypeDef exchange(const uint8_t *command, uint16_t commandLength, uint8_t *reply,
                                    uint16_t replyLength, uint16_t flags = I2C_FLAG_WRITE_READ) {
  uint8_t out[2] = {};
  for (uint16_t i = 0; i < commandLength && i < 2; ++i) out[i] = command[i];
  I2C_TransferSeq_TypeDef seq{};
  seq.addr = kSensorAddress;
  seq.flags = flags;
  seq.buf[0].data = flags == I2C_FLAG_READ ? reply : out;
  seq.buf[0].len = flags == I2C_FLAG_READ ? replyLength : commandLength;
  seq.buf[1].data = reply;
  seq.buf[1].len = replyLength;
  return I2CIDM_Transfer(I2C0, &seq);
}

TEST_F(Si7013, StatusBitsTellHumidityFromTemperatureAndAChecksumFollowsOnRequest) {
  const uint8_t measureHumidity = Si7013Model::kMeasureHumidityHold;
  const uint8_t measureTemperature = Si7013Model::kMeasureTemperatureHold;
  uint8_t reply[3] = {};
  ASSERT_EQ(exchange(&measureHumidity, 1, reply, 3), i2cTransferDone);
  EXPECT_EQ(reply[1] & 0x03, 0x02);
  EXPECT_EQ(reply[2], Si7013Model::checksum(reply, 2));
  EXPECT_EQ(static_cast<uint16_t>(reply[0] << 8 | reply[1]), Si7013Model::humidityCode(44.0));

  ASSERT_EQ(exchange(&measureTemperature, 1, reply, 3), i2cTransferDone);
  EXPECT_EQ(reply[1] & 0x03, 0x00);
  EXPECT_EQ(reply[2], Si7013Model::checksum(reply, 2));
  EXPECT_EQ(static_cast<uint16_t>(reply[0] << 8 | reply[1]), Si7013Model::temperatureCode(23.5));
}

TEST(Si7013Checksum, IsACrcOverTheDataSheetsPolynomial) {
  // A CRC without a final inversion leaves remainder 0 over the message
  // followed by its own CRC, for any message; a zero byte from the start
  // value 0 stays 0; and a lone 0x01 leaves x^8 mod (x^8 + x^5 + x^4 + 1),
  // the polynomial's own low bits 0x31.
  const uint8_t zero = 0;
  EXPECT_EQ(Si7013Model::checksum(&zero, 1), 0x00);
  const uint8_t one = 0x01;
  EXPECT_EQ(Si7013Model::checksum(&one, 1), 0x31);
  for (unsigned first = 0; first < 256; first += 17) {
    for (unsigned second = 0; second < 256; second += 13) {
      uint8_t message[3] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second), 0};
      message[2] = Si7013Model::checksum(message, 2);
      EXPECT_EQ(Si7013Model::checksum(message, 3), 0) << first << "," << second;
    }
  }
}

TEST_F(Si7013, NoHoldMeasurementIsNotAcknowledgedUntilConverted) {
  const uint8_t measure = Si7013Model::kMeasureHumidityNoHold;
  uint8_t reply[2] = {};
  ASSERT_EQ(exchange(&measure, 1, reply, 0, I2C_FLAG_WRITE), i2cTransferDone);
  EXPECT_EQ(exchange(nullptr, 0, reply, 2, I2C_FLAG_READ), i2cTransferNack);
  Kernel::instance().spend(20 * velkor::sim::kNanosPerMilli);
  EXPECT_EQ(exchange(nullptr, 0, reply, 2, I2C_FLAG_READ), i2cTransferDone);
  EXPECT_EQ(static_cast<uint16_t>(reply[0] << 8 | reply[1]), Si7013Model::humidityCode(44.0));
}

TEST_F(Si7013, UndefinedCommandsAreNotAcknowledged) {
  const uint8_t undefinedCommand = 0x00;
  const uint8_t halfAnId[2] = {0xFC, 0x00};
  uint8_t reply[2] = {};
  EXPECT_EQ(exchange(&undefinedCommand, 1, reply, 2), i2cTransferNack);
  EXPECT_EQ(exchange(halfAnId, 2, reply, 2), i2cTransferNack);
  EXPECT_EQ(transcript(), "S 80 A 00 N P S 80 A FC A 00 N P");
}

// The model rounds a code to the nearest multiple of 4 (the low two bits are
// status): values off the grid by more or less than half a step, in both
// directions, with the raw code given and the climate value derived from it.
struct CodeRoundingCase {
  double raw;         // the exact code of the climate value, before rounding
  uint16_t rounded;   // the multiple of 4 nearest to it
};

class Si7013CodeRounding : public ::testing::TestWithParam<CodeRoundingCase> {};

TEST_P(Si7013CodeRounding, CodesRoundToTheNearestStep) {
  const CodeRoundingCase &c = GetParam();
  const double humidity = c.raw * 125.0 / 65536.0 - 6.0;
  const double temperature = c.raw * 175.72 / 65536.0 - 46.85;
  EXPECT_EQ(Si7013Model::humidityCode(humidity), c.rounded | 0x2U) << "raw " << c.raw;
  EXPECT_EQ(Si7013Model::temperatureCode(temperature), c.rounded) << "raw " << c.raw;
}

INSTANTIATE_TEST_SUITE_P(Codes, Si7013CodeRounding,
                         ::testing::Values(CodeRoundingCase{32769.0, 0x8000},  // a quarter up
                                           CodeRoundingCase{32769.9, 0x8000},  // just under half
                                           CodeRoundingCase{32770.1, 0x8004},  // just over half
                                           CodeRoundingCase{32771.0, 0x8004},  // three quarters
                                           CodeRoundingCase{32767.0, 0x8000},  // a quarter down
                                           CodeRoundingCase{1.5, 0x0000},
                                           CodeRoundingCase{2.5, 0x0004},
                                           CodeRoundingCase{65530.5, 0xFFFC}),
                         [](const ::testing::TestParamInfo<CodeRoundingCase> &param) {
                           return "Raw" + std::to_string(static_cast<int>(param.param.raw * 10.0));
                         });

TEST(Si7013Codes, InvertTheTransferFunctionsAndClampToTheRange) {
  // Humidity: 12 bits of resolution, status 10 in the two low bits.
  EXPECT_EQ(Si7013Model::humidityCode(-6.0), 0x0002);
  EXPECT_EQ(Si7013Model::humidityCode(56.5), 0x8002);
  EXPECT_EQ(Si7013Model::humidityCode(200.0), 0xFFFE);
  EXPECT_EQ(Si7013Model::humidityCode(-50.0), 0x0002);
  // Temperature: 14 bits, status 00.
  EXPECT_EQ(Si7013Model::temperatureCode(-46.85), 0x0000);
  EXPECT_EQ(Si7013Model::temperatureCode(175.72 / 2.0 - 46.85), 0x8000);
  EXPECT_EQ(Si7013Model::temperatureCode(500.0), 0xFFFC);
  EXPECT_EQ(Si7013Model::temperatureCode(-100.0), 0x0000);
}

TEST(Si7013Environment, DailyEnvironmentFollowsTheScenarioCurve) {
  velkor::world::SensorSettings settings;
  settings.humidity = 55.0;
  settings.humidity_swing = 15.0;
  settings.temperature = 18.0;
  settings.temperature_swing = 6.0;
  settings.peak = 15 * velkor::world::kHour;
  const velkor::world::DailyEnvironment air(settings);
  const velkor::world::Climate warmest = air.climateAt(15 * velkor::world::kHour);
  const velkor::world::Climate coldest = air.climateAt(3 * velkor::world::kHour);
  EXPECT_NEAR(warmest.temperature, 24.0, 1e-9);
  EXPECT_NEAR(warmest.humidity, 40.0, 1e-9);
  EXPECT_NEAR(coldest.temperature, 12.0, 1e-9);
  EXPECT_NEAR(coldest.humidity, 70.0, 1e-9);
}

}  // namespace
