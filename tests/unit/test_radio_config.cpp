// The configuration table read back the way the transceiver reads it: walk
// the records, collect the properties, recompute the air interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "radio.h"

namespace {

struct Walked {
  std::vector<std::vector<uint8_t>> records;
  std::map<uint16_t, uint8_t> properties;  // (group << 8 | index) -> value
  size_t terminatorAt = 0;
};

Walked walk(const uint8_t *table, size_t size) {
  Walked w;
  size_t at = 0;
  while (at < size && table[at] != 0) {
    const size_t n = table[at];
    std::vector<uint8_t> record(table + at + 1, table + at + 1 + n);
    if (record[0] == 0x11) {
      for (size_t i = 0; i < record[2]; ++i) {
        w.properties[static_cast<uint16_t>(record[1] << 8 | (record[3] + i))] = record[4 + i];
      }
    }
    w.records.push_back(record);
    at += 1 + n;
  }
  w.terminatorAt = at;
  return w;
}

uint32_t prop(const Walked &w, uint8_t group, uint8_t index, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const auto it = w.properties.find(static_cast<uint16_t>(group << 8 | (index + i)));
    EXPECT_NE(it, w.properties.end()) << "property " << int(group) << ":" << int(index + i);
    v = (v << 8) | (it == w.properties.end() ? 0 : it->second);
  }
  return v;
}

class RadioConfigTable : public ::testing::Test {
 protected:
  Walked w = walk(Radio_Configuration_Data_Array, RADIO_CONFIGURATION_DATA_ARRAY_SIZE);
  double xo() const {
    const auto &p = w.records[0];
    return static_cast<double>(uint32_t{p[3]} << 24 | uint32_t{p[4]} << 16 | uint32_t{p[5]} << 8 |
                               p[6]);
  }
  double npresc() const { return (prop(w, 0x20, 0x51, 1) & 0x08) ? 2.0 : 4.0; }
  double outdiv() const {
    static const double kDiv[8] = {4, 6, 8, 12, 16, 24, 24, 24};
    return kDiv[prop(w, 0x20, 0x51, 1) & 0x07];
  }
  double step() const { return npresc() * xo() / (outdiv() * 524288.0); }
};

TEST_F(RadioConfigTable, RecordsEndAtTheLastByte) {
  EXPECT_EQ(w.records.size(), 225u);
  EXPECT_EQ(w.terminatorAt, RADIO_CONFIGURATION_DATA_ARRAY_SIZE - 1);
  EXPECT_EQ(RadioConfiguration.Radio_ConfigurationArray, Radio_Configuration_Data_Array);
}

TEST_F(RadioConfigTable, AirInterfaceRecomputedFromTheBytes) {
  EXPECT_DOUBLE_EQ(xo(), 26e6);
  const double carrier =
      (prop(w, 0x40, 0x00, 1) + prop(w, 0x40, 0x01, 3) / 524288.0) * npresc() * xo() / outdiv();
  EXPECT_NEAR(carrier, 867'999'988.6, 0.05);
  EXPECT_NEAR(prop(w, 0x40, 0x04, 2) * step(), 249'988.6, 0.05);
  EXPECT_NEAR(prop(w, 0x20, 0x0A, 3) * step(), 20'010.0, 0.05);
  const uint32_t ncoMode = prop(w, 0x20, 0x06, 4);
  const double txosr[4] = {10, 40, 20, 0};
  const double bitRate =
      prop(w, 0x20, 0x03, 3) * (xo() / (ncoMode & 0x03FFFFFF)) / txosr[(ncoMode >> 26) & 3];
  EXPECT_DOUBLE_EQ(bitRate, 100'000.0);
  EXPECT_EQ(prop(w, 0x20, 0x00, 1) & 0x07, 2u) << "2FSK";
}

TEST_F(RadioConfigTable, PacketFormatAndAddressMatch) {
  EXPECT_EQ(prop(w, 0x11, 0x00, 1), 0x01u) << "two sync bytes";
  EXPECT_EQ(prop(w, 0x11, 0x01, 2), 0xB42Bu);
  EXPECT_EQ(prop(w, 0x10, 0x00, 1), 8u) << "preamble bytes";
  EXPECT_EQ(prop(w, 0x12, 0x00, 1), 0x05u) << "CCITT-16, zero seed";
  EXPECT_EQ(prop(w, 0x30, 0x09, 1), NODE_ID);
  EXPECT_EQ(prop(w, 0x30, 0x0A, 1), 0xFFu);
  EXPECT_EQ(prop(w, 0x01, 0x00, 4), 0x05380020u) << "interrupt enables";
}

TEST_F(RadioConfigTable, ReceivePathDerivedValuesAreConsistent) {
  // Clock recovery: NCO offset = 2^25 / OSR, gain = offset / 2^8; the IF is
  // f_XO / 64 in fixed-IF mode.
  const uint32_t osr = prop(w, 0x20, 0x22, 2);
  const uint32_t nco = prop(w, 0x20, 0x24, 3);
  EXPECT_NEAR(osr / 8.0, xo() / 32.0 / 100'000.0, 1e-9);
  EXPECT_EQ(nco, (1u << 25) / osr);
  EXPECT_EQ(prop(w, 0x20, 0x27, 2), nco >> 8);
  const int32_t ifFreq = static_cast<int32_t>(prop(w, 0x20, 0x1B, 3) << 14) >> 14;
  EXPECT_NEAR(-ifFreq * npresc() * xo() / (outdiv() * 524288.0), xo() / 64.0, 1e-6);
}

TEST(RadioConfigRecord, PowerUpConstants) {
  EXPECT_EQ(RadioConfiguration.Radio_ChannelNumber, 0);
  EXPECT_EQ(RadioConfiguration.Radio_PacketLength, 12);
  EXPECT_EQ(RadioConfiguration.Radio_State_After_Power_Up, 3);
  EXPECT_EQ(RadioConfiguration.Radio_Delay_Cnt_After_Reset, 61'440);
  EXPECT_EQ(RadioConfiguration.Radio_Variable_Packet_State, 1);
  for (size_t i = 0; i < 64; ++i) {
    const uint8_t expected = i == 0 ? 0x1C : (i <= 28 ? 0xC5 : 0x00);
    EXPECT_EQ(RadioConfiguration.Radio_CustomPayload[i], expected) << "byte " << i;
  }
}

}  // namespace
