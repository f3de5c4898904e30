// The transceiver's configuration: the command table downloaded after every
// reset, and the constant record that carries it with the power-up constants.
//
// The table is a sequence of records {n, n command bytes}, n = 1..16, ended
// by a length byte of 0. Each record is one complete Si446x command: the
// POWER_UP, the GPIO_PIN_CFG, then one SET_PROPERTY (0x11, group, count,
// first index, values) per property; a property of several bytes goes in one
// record, most significant byte first at the lower index.
//
// The records are written below as named properties with their values; a
// constexpr builder turns them into the byte table at compile time, and the
// static_asserts at the end pin its shape (size, record count, lengths, the
// groups, the order) so that an edit that changes the air interface by
// accident does not compile.
//
// Air interface fixed by this table (26 MHz crystal, N_PRESC = 2, OUTDIV = 4,
// one synthesizer step = N_PRESC * f_XO / (OUTDIV * 2^19) = 24.7955 Hz):
//   carrier of channel 0  (65 + 927586 / 2^19) * 13 MHz  = 867,999,988.6 Hz
//   channel spacing       10082 steps                   =     249,988.6 Hz
//   deviation             807 steps                     =      20,010.0 Hz
//   bit rate              1,000,000 * (26 MHz / 26 MHz) / 10 = 100,000 bit/s
//   2FSK, 8 preamble bytes, sync word B4 2B, CRC-16 CCITT seeded with zeros,
//   address match on byte 0 == 0x01.
//
// Receive path (the MODEM records 104-140 and 145-153 and the MODEM_CHFLT
// coefficient sets). These values tune the receiver's IF, decimation,
// clock recovery, AFC and AGC; they do not change what goes on the air.
//   Derived here from the published formulas:
//     MODEM_IF_FREQ         fixed IF mode (MODEM_IF_CONTROL FIXIF): the IF is
//                           f_XO / 64, and IF_FREQ = -2^19 * OUTDIV * f_IF /
//                           (N_PRESC * f_XO) = -2^19 * 4 / (2 * 64) = -16384,
//                           18-bit two's complement 0x03C000.
//     MODEM_BCR_OSR         clock-recovery oversampling, 3 fraction bits:
//                           8 * Fs / Rb with the filter output rate
//                           Fs = f_XO / 32 = 812.5 kHz: 8 * 8.125 = 65 (0x0041).
//     MODEM_BCR_NCO_OFFSET  2^22 * Rb / Fs = 2^25 / BCR_OSR = 516,222 (0x07E07E).
//     MODEM_BCR_GAIN        NCO_OFFSET / 2^8 = 2016 (0x07E0).
//     (The reset defaults 0x004B / 0x06D3A0 / 0x06D3 are the same three
//     relations for 100 kbit/s on a 30 MHz crystal.)
//   Every other receive-path value is the property's documented reset
//   default, which the part is tuned for at 100 kbit/s 2FSK.
//   To regenerate the receive path with the chip maker's radio configuration
//   tool: Si4460 rev C2, crystal 26 MHz (no TCXO), 2FSK, 868 MHz, data rate
//   100 kbit/s, deviation 20 kHz, channel spacing 250 kHz, AFC on,
//   packet handler settings as below; copy the tool's MODEM 0x19-0x5F and
//   MODEM_CHFLT values into the records marked "receive path" (the record
//   order and lengths must stay as they are, the static_asserts check them).
#include <array>
#include <cstddef>
#include <cstdint>

#include "radio.h"

namespace {

// ------------------------------------------------------------ records ----

// One command of the table: its length byte and up to 16 command bytes.
struct Command {
  uint8_t length = 0;
  std::array<uint8_t, 16> bytes{};
};

// A property of the Si446x programming interface: group, index of its first
// byte, and its width in bytes.
struct Property {
  uint8_t group;
  uint8_t index;
  uint8_t width;
};

constexpr uint8_t kCmdPowerUp = 0x02;
constexpr uint8_t kCmdSetProperty = 0x11;
constexpr uint8_t kCmdGpioPinCfg = 0x13;

// Property groups.
constexpr uint8_t GLOBAL = 0x00;
constexpr uint8_t INT_CTL = 0x01;
constexpr uint8_t FRR_CTL = 0x02;
constexpr uint8_t PREAMBLE = 0x10;
constexpr uint8_t SYNC = 0x11;
constexpr uint8_t PKT = 0x12;
constexpr uint8_t MODEM = 0x20;
constexpr uint8_t MODEM_CHFLT = 0x21;
constexpr uint8_t PA = 0x22;
constexpr uint8_t SYNTH = 0x23;
constexpr uint8_t MATCH = 0x30;
constexpr uint8_t FREQ_CONTROL = 0x40;
constexpr uint8_t RX_HOP = 0x50;

// GLOBAL
constexpr Property GLOBAL_XO_TUNE{GLOBAL, 0x00, 1};
constexpr Property GLOBAL_CLK_CFG{GLOBAL, 0x01, 1};
constexpr Property GLOBAL_CONFIG{GLOBAL, 0x03, 1};
constexpr Property GLOBAL_WUT_CONFIG{GLOBAL, 0x04, 1};
constexpr Property GLOBAL_WUT_M{GLOBAL, 0x05, 2};
constexpr Property GLOBAL_WUT_R{GLOBAL, 0x07, 1};
constexpr Property GLOBAL_WUT_LDC{GLOBAL, 0x08, 1};
// INT_CTL
constexpr Property INT_CTL_ENABLE{INT_CTL, 0x00, 1};
constexpr Property INT_CTL_PH_ENABLE{INT_CTL, 0x01, 1};
constexpr Property INT_CTL_MODEM_ENABLE{INT_CTL, 0x02, 1};
constexpr Property INT_CTL_CHIP_ENABLE{INT_CTL, 0x03, 1};
// FRR_CTL
constexpr Property FRR_CTL_A_MODE{FRR_CTL, 0x00, 1};
constexpr Property FRR_CTL_B_MODE{FRR_CTL, 0x01, 1};
constexpr Property FRR_CTL_C_MODE{FRR_CTL, 0x02, 1};
constexpr Property FRR_CTL_D_MODE{FRR_CTL, 0x03, 1};
// PREAMBLE
constexpr Property PREAMBLE_TX_LENGTH{PREAMBLE, 0x00, 1};
constexpr Property PREAMBLE_CONFIG_STD_1{PREAMBLE, 0x01, 1};
constexpr Property PREAMBLE_CONFIG_NSTD{PREAMBLE, 0x02, 1};
constexpr Property PREAMBLE_CONFIG_STD_2{PREAMBLE, 0x03, 1};
constexpr Property PREAMBLE_CONFIG{PREAMBLE, 0x04, 1};
constexpr Property PREAMBLE_PATTERN{PREAMBLE, 0x05, 4};
constexpr Property PREAMBLE_POSTAMBLE_CONFIG{PREAMBLE, 0x09, 1};
constexpr Property PREAMBLE_POSTAMBLE_PATTERN{PREAMBLE, 0x0A, 4};
// SYNC
constexpr Property SYNC_CONFIG{SYNC, 0x00, 1};
constexpr Property SYNC_BITS{SYNC, 0x01, 4};
constexpr Property SYNC_INDEX_05{SYNC, 0x05, 1};
// PKT
constexpr Property PKT_CRC_CONFIG{PKT, 0x00, 1};
constexpr Property PKT_WHT_POLY{PKT, 0x01, 2};
constexpr Property PKT_WHT_SEED{PKT, 0x03, 2};
constexpr Property PKT_WHT_BIT_NUM{PKT, 0x05, 1};
constexpr Property PKT_CONFIG1{PKT, 0x06, 1};
constexpr Property PKT_INDEX_07{PKT, 0x07, 1};
constexpr Property PKT_LEN{PKT, 0x08, 1};
constexpr Property PKT_LEN_FIELD_SOURCE{PKT, 0x09, 1};
constexpr Property PKT_LEN_ADJUST{PKT, 0x0A, 1};
constexpr Property PKT_TX_THRESHOLD{PKT, 0x0B, 1};
constexpr Property PKT_RX_THRESHOLD{PKT, 0x0C, 1};
// Field n (1..5) of the transmit layout starts at 0x0D + 4 (n - 1), of the
// receive layout at 0x21 + 4 (n - 1): LENGTH (2 bytes), CONFIG, CRC_CONFIG.
constexpr Property pktFieldLength(uint8_t base, int n) {
  return {PKT, static_cast<uint8_t>(base + 4 * (n - 1)), 2};
}
constexpr Property pktFieldConfig(uint8_t base, int n) {
  return {PKT, static_cast<uint8_t>(base + 4 * (n - 1) + 2), 1};
}
constexpr Property pktFieldCrcConfig(uint8_t base, int n) {
  return {PKT, static_cast<uint8_t>(base + 4 * (n - 1) + 3), 1};
}
constexpr uint8_t kTxFields = 0x0D;
constexpr uint8_t kRxFields = 0x21;
constexpr Property PKT_INDEX_35_39{PKT, 0x36, 4};
// MATCH n (1..4): VALUE, MASK, CTRL at 0x00 + 3 (n - 1).
constexpr Property matchValue(int n) { return {MATCH, static_cast<uint8_t>(3 * (n - 1)), 1}; }
constexpr Property matchMask(int n) { return {MATCH, static_cast<uint8_t>(3 * (n - 1) + 1), 1}; }
constexpr Property matchCtrl(int n) { return {MATCH, static_cast<uint8_t>(3 * (n - 1) + 2), 1}; }
// MODEM, transmit and frequency plan
constexpr Property MODEM_MOD_TYPE{MODEM, 0x00, 1};
constexpr Property MODEM_MAP_CONTROL{MODEM, 0x01, 1};
constexpr Property MODEM_DSM_CTRL{MODEM, 0x02, 1};
constexpr Property MODEM_DATA_RATE{MODEM, 0x03, 3};
constexpr Property MODEM_TX_NCO_MODE{MODEM, 0x06, 4};
constexpr Property MODEM_FREQ_DEV{MODEM, 0x0A, 3};
constexpr Property MODEM_TX_RAMP_DELAY{MODEM, 0x18, 1};
constexpr Property MODEM_CLKGEN_BAND{MODEM, 0x51, 1};
// MODEM, receive path
constexpr Property MODEM_MDM_CTRL{MODEM, 0x19, 1};
constexpr Property MODEM_IF_CONTROL{MODEM, 0x1A, 1};
constexpr Property MODEM_IF_FREQ{MODEM, 0x1B, 3};
constexpr Property MODEM_DECIMATION_CFG1{MODEM, 0x1E, 1};
constexpr Property MODEM_DECIMATION_CFG0{MODEM, 0x1F, 1};
constexpr Property MODEM_DECIMATION_CFG2{MODEM, 0x20, 1};
constexpr Property MODEM_BCR_OSR{MODEM, 0x22, 2};
constexpr Property MODEM_BCR_NCO_OFFSET{MODEM, 0x24, 3};
constexpr Property MODEM_BCR_GAIN{MODEM, 0x27, 2};
constexpr Property MODEM_BCR_GEAR{MODEM, 0x29, 1};
constexpr Property MODEM_BCR_MISC1{MODEM, 0x2A, 1};
constexpr Property MODEM_BCR_MISC0{MODEM, 0x2B, 1};
constexpr Property MODEM_AFC_GEAR{MODEM, 0x2C, 1};
constexpr Property MODEM_AFC_WAIT{MODEM, 0x2D, 1};
constexpr Property MODEM_AFC_GAIN{MODEM, 0x2E, 2};
constexpr Property MODEM_AFC_LIMITER{MODEM, 0x30, 2};
constexpr Property MODEM_AFC_MISC{MODEM, 0x32, 1};
constexpr Property MODEM_AGC_CONTROL{MODEM, 0x35, 1};
constexpr Property MODEM_AGC_WINDOW_SIZE{MODEM, 0x38, 1};
constexpr Property MODEM_AGC_RFPD_DECAY{MODEM, 0x39, 1};
constexpr Property MODEM_AGC_IFPD_DECAY{MODEM, 0x3A, 1};
constexpr Property MODEM_FSK4_GAIN1{MODEM, 0x3B, 1};
constexpr Property MODEM_FSK4_GAIN0{MODEM, 0x3C, 1};
constexpr Property MODEM_FSK4_TH{MODEM, 0x3D, 2};
constexpr Property MODEM_FSK4_MAP{MODEM, 0x3F, 1};
constexpr Property MODEM_OOK_PDTC{MODEM, 0x40, 1};
constexpr Property MODEM_OOK_BLOPK{MODEM, 0x41, 1};
constexpr Property MODEM_OOK_CNT1{MODEM, 0x42, 1};
constexpr Property MODEM_OOK_MISC{MODEM, 0x43, 1};
constexpr Property MODEM_RAW_CONTROL{MODEM, 0x45, 1};
constexpr Property MODEM_RAW_EYE{MODEM, 0x46, 2};
constexpr Property MODEM_ANT_DIV_MODE{MODEM, 0x48, 1};
constexpr Property MODEM_ANT_DIV_CONTROL{MODEM, 0x49, 1};
constexpr Property MODEM_RSSI_JUMP_THRESH{MODEM, 0x4B, 1};
constexpr Property MODEM_RSSI_CONTROL{MODEM, 0x4C, 1};
constexpr Property MODEM_RSSI_CONTROL2{MODEM, 0x4D, 1};
constexpr Property MODEM_RSSI_COMP{MODEM, 0x4E, 1};
constexpr Property MODEM_RAW_SEARCH2{MODEM, 0x50, 1};
constexpr Property MODEM_SPIKE_DET{MODEM, 0x54, 1};
constexpr Property MODEM_ONE_SHOT_AFC{MODEM, 0x55, 1};
constexpr Property MODEM_RSSI_MUTE{MODEM, 0x57, 1};
constexpr Property MODEM_DSA_CTRL1{MODEM, 0x5B, 1};
constexpr Property MODEM_DSA_CTRL2{MODEM, 0x5C, 1};
constexpr Property MODEM_DSA_QUAL{MODEM, 0x5D, 1};
constexpr Property MODEM_DSA_RSSI{MODEM, 0x5E, 1};
constexpr Property MODEM_DSA_MISC{MODEM, 0x5F, 1};
// MODEM_CHFLT: RX1 coefficients at 0x00-0x11, RX2 at 0x12-0x23, each set
// sent as 12 + 6 values.
constexpr Property MODEM_CHFLT_RX1_COE_A{MODEM_CHFLT, 0x00, 12};
constexpr Property MODEM_CHFLT_RX1_COE_B{MODEM_CHFLT, 0x0C, 6};
constexpr Property MODEM_CHFLT_RX2_COE_A{MODEM_CHFLT, 0x12, 12};
constexpr Property MODEM_CHFLT_RX2_COE_B{MODEM_CHFLT, 0x1E, 6};
// PA
constexpr Property PA_MODE{PA, 0x00, 1};
constexpr Property PA_PWR_LVL{PA, 0x01, 1};
constexpr Property PA_BIAS_CLKDUTY{PA, 0x02, 1};
constexpr Property PA_TC{PA, 0x03, 1};
constexpr Property PA_INDEX_04{PA, 0x04, 1};
constexpr Property PA_INDEX_05{PA, 0x05, 1};
constexpr Property PA_INDEX_06{PA, 0x06, 1};
// SYNTH
constexpr Property SYNTH_PFDCP_CPFF{SYNTH, 0x00, 1};
constexpr Property SYNTH_PFDCP_CPINT{SYNTH, 0x01, 1};
constexpr Property SYNTH_VCO_KV{SYNTH, 0x02, 1};
constexpr Property SYNTH_LPFILT3{SYNTH, 0x03, 1};
constexpr Property SYNTH_LPFILT2{SYNTH, 0x04, 1};
constexpr Property SYNTH_LPFILT1{SYNTH, 0x05, 1};
constexpr Property SYNTH_LPFILT0{SYNTH, 0x06, 1};
// FREQ_CONTROL
constexpr Property FREQ_CONTROL_INTE{FREQ_CONTROL, 0x00, 1};
constexpr Property FREQ_CONTROL_FRAC{FREQ_CONTROL, 0x01, 3};
constexpr Property FREQ_CONTROL_CHANNEL_STEP_SIZE{FREQ_CONTROL, 0x04, 2};
constexpr Property FREQ_CONTROL_W_SIZE{FREQ_CONTROL, 0x06, 1};
constexpr Property FREQ_CONTROL_VCOCNT_RX_ADJ{FREQ_CONTROL, 0x07, 1};
// RX_HOP
constexpr Property RX_HOP_CONTROL{RX_HOP, 0x00, 1};
constexpr Property RX_HOP_TABLE_SIZE{RX_HOP, 0x01, 1};
constexpr Property rxHopTableEntry(int n) { return {RX_HOP, static_cast<uint8_t>(0x02 + n), 1}; }

// SET_PROPERTY of one property with a value of up to four bytes, written
// most significant byte first.
constexpr Command set(Property p, uint32_t value) {
  Command c;
  c.length = static_cast<uint8_t>(4 + p.width);
  c.bytes[0] = kCmdSetProperty;
  c.bytes[1] = p.group;
  c.bytes[2] = p.width;
  c.bytes[3] = p.index;
  for (int i = 0; i < p.width; ++i) {
    c.bytes[4U + static_cast<size_t>(i)] =
        static_cast<uint8_t>(value >> (8 * (p.width - 1 - i)));
  }
  return c;
}

// SET_PROPERTY of a property given byte by byte (the filter coefficients).
template <size_t N>
constexpr Command set(Property p, const std::array<uint8_t, N> &values) {
  static_assert(N <= 12, "a SET_PROPERTY carries at most 12 values");
  Command c;
  c.length = static_cast<uint8_t>(4 + N);
  c.bytes[0] = kCmdSetProperty;
  c.bytes[1] = p.group;
  c.bytes[2] = static_cast<uint8_t>(N);
  c.bytes[3] = p.index;
  for (size_t i = 0; i < N; ++i) c.bytes[4 + i] = values[i];
  return c;
}

// POWER_UP: boot options, crystal options, crystal frequency in Hz.
constexpr Command powerUp(uint8_t bootOptions, uint8_t xtalOptions, uint32_t xoFrequencyHz) {
  Command c;
  c.length = 7;
  c.bytes[0] = kCmdPowerUp;
  c.bytes[1] = bootOptions;
  c.bytes[2] = xtalOptions;
  for (int i = 0; i < 4; ++i) {
    c.bytes[3U + static_cast<size_t>(i)] = static_cast<uint8_t>(xoFrequencyHz >> (24 - 8 * i));
  }
  return c;
}

// GPIO_PIN_CFG with every pin function 0 ("no change").
constexpr Command gpioPinCfgNoChange() {
  Command c;
  c.length = 8;
  c.bytes[0] = kCmdGpioPinCfg;
  return c;
}

constexpr uint32_t kCrystalHz = 26'000'000;
constexpr uint8_t kBootNoPatchEzRadioPro = 0x01;
constexpr uint8_t kXtalOptionsCrystal = 0x00;

// Channel-filter coefficient set (the reset default set of the part),
// identical for RX1 and RX2. Receive path.
constexpr std::array<uint8_t, 12> kChannelFilterA{0xFF, 0xBA, 0x0F, 0x51, 0xCF, 0xA9,
                                                  0xC9, 0xFC, 0x1B, 0x1E, 0x0F, 0x01};
constexpr std::array<uint8_t, 6> kChannelFilterB{0xFC, 0xFD, 0x15, 0xFF, 0x00, 0x0F};

// ------------------------------------------------------------- table -----

constexpr size_t kRecordCount = 225;

constexpr std::array<Command, kRecordCount> buildRecords() {
  std::array<Command, kRecordCount> r{};
  size_t n = 0;
  auto add = [&r, &n](const Command &c) { r[n++] = c; };

  add(powerUp(kBootNoPatchEzRadioPro, kXtalOptionsCrystal, kCrystalHz));
  add(gpioPinCfgNoChange());
  add(set(GLOBAL_XO_TUNE, 0x00));

  // Fast response registers off.
  add(set(FRR_CTL_A_MODE, 0x00));
  add(set(FRR_CTL_B_MODE, 0x00));
  add(set(FRR_CTL_C_MODE, 0x00));
  add(set(FRR_CTL_D_MODE, 0x00));

  // nIRQ: packet handler group (packet sent, packet received, CRC error)
  // and chip group (FIFO underflow/overflow).
  add(set(INT_CTL_ENABLE, 0x05));
  add(set(INT_CTL_PH_ENABLE, 0x38));
  add(set(INT_CTL_MODEM_ENABLE, 0x00));
  add(set(INT_CTL_CHIP_ENABLE, 0x20));

  add(set(PA_MODE, 0x08));
  add(set(PA_PWR_LVL, 0x64));
  add(set(PA_BIAS_CLKDUTY, 0x00));
  add(set(PA_INDEX_04, 0x00));
  add(set(PA_INDEX_05, 0x23));
  add(set(PA_INDEX_06, 0x03));

  // 8 bytes of 1010 preamble on transmit, 20-bit detection on receive.
  add(set(PREAMBLE_TX_LENGTH, 0x08));
  add(set(PREAMBLE_CONFIG_STD_1, 0x14));
  add(set(PREAMBLE_CONFIG_NSTD, 0x00));
  add(set(PREAMBLE_CONFIG_STD_2, 0x0F));
  add(set(PREAMBLE_CONFIG, 0x21));
  add(set(PREAMBLE_PATTERN, 0x00000000));
  add(set(PREAMBLE_POSTAMBLE_CONFIG, 0x00));
  add(set(PREAMBLE_POSTAMBLE_PATTERN, 0x00000000));

  // Two-byte sync word B4 2B.
  add(set(SYNC_CONFIG, 0x01));
  add(set(SYNC_BITS, 0xB42B0000));
  add(set(SYNC_INDEX_05, 0x00));

  // Packet handler: CRC-16 CCITT seeded with zeros, no whitening; the field
  // layout describes a one-byte length field and up to 11 bytes of data
  // with the CRC after them (the link starts every packet with an explicit
  // length, see the transceiver model).
  add(set(PKT_CRC_CONFIG, 0x05));
  add(set(PKT_WHT_POLY, 0x0001));
  add(set(PKT_WHT_SEED, 0xFFFF));
  add(set(PKT_WHT_BIT_NUM, 0x00));
  add(set(PKT_CONFIG1, 0x00));
  add(set(PKT_INDEX_07, 0x00));
  add(set(PKT_LEN, 0x2A));
  add(set(PKT_LEN_FIELD_SOURCE, 0x01));
  add(set(PKT_LEN_ADJUST, 0x00));
  add(set(PKT_TX_THRESHOLD, 0x30));
  add(set(PKT_RX_THRESHOLD, 0x30));
  add(set(pktFieldLength(kTxFields, 1), 0x0001));
  add(set(pktFieldConfig(kTxFields, 1), 0x00));
  add(set(pktFieldCrcConfig(kTxFields, 1), 0x82));
  add(set(pktFieldLength(kTxFields, 2), 0x000B));
  add(set(pktFieldConfig(kTxFields, 2), 0x00));
  add(set(pktFieldCrcConfig(kTxFields, 2), 0x2A));
  for (int field = 3; field <= 5; ++field) {
    add(set(pktFieldLength(kTxFields, field), 0x0000));
    add(set(pktFieldConfig(kTxFields, field), 0x00));
    add(set(pktFieldCrcConfig(kTxFields, field), 0x00));
  }
  for (int field = 1; field <= 5; ++field) {
    add(set(pktFieldLength(kRxFields, field), 0x0000));
    add(set(pktFieldConfig(kRxFields, field), 0x00));
    add(set(pktFieldCrcConfig(kRxFields, field), 0x00));
  }
  add(set(PKT_INDEX_35_39, 0x00000000));

  // Address match: matches 1-3 compare no bits, match 4 requires byte 0 to
  // be this node's id.
  add(set(matchValue(1), 0x00));
  add(set(matchMask(1), 0x00));
  add(set(matchCtrl(1), 0x40));
  for (int m = 2; m <= 3; ++m) {
    add(set(matchValue(m), 0x00));
    add(set(matchMask(m), 0x00));
    add(set(matchCtrl(m), 0x00));
  }
  add(set(matchValue(4), NODE_ID));
  add(set(matchMask(4), 0xFF));
  add(set(matchCtrl(4), 0x00));

  add(set(MODEM_MOD_TYPE, 0x02));
  add(set(MODEM_MAP_CONTROL, 0x00));
  add(set(MODEM_DSM_CTRL, 0x07));
  add(set(MODEM_CLKGEN_BAND, 0x08));

  add(set(SYNTH_PFDCP_CPFF, 0x34));
  add(set(SYNTH_PFDCP_CPINT, 0x04));
  add(set(SYNTH_VCO_KV, 0x0B));
  add(set(SYNTH_LPFILT3, 0x04));
  add(set(SYNTH_LPFILT2, 0x07));
  add(set(SYNTH_LPFILT1, 0x70));
  add(set(SYNTH_LPFILT0, 0x03));

  add(set(MODEM_DATA_RATE, 0x0F4240));
  add(set(MODEM_TX_NCO_MODE, 0x018CBA80));
  add(set(MODEM_FREQ_DEV, 0x000327));
  add(set(MODEM_TX_RAMP_DELAY, 0x01));

  add(set(PA_TC, 0x00));

  add(set(FREQ_CONTROL_INTE, 0x41));
  add(set(FREQ_CONTROL_FRAC, 0x0E2762));
  add(set(FREQ_CONTROL_CHANNEL_STEP_SIZE, 0x2762));
  add(set(FREQ_CONTROL_W_SIZE, 0x20));
  add(set(FREQ_CONTROL_VCOCNT_RX_ADJ, 0x00));

  // Receive path (see the head of this file).
  add(set(MODEM_MDM_CTRL, 0x00));
  add(set(MODEM_IF_CONTROL, 0x08));
  add(set(MODEM_IF_FREQ, 0x03C000));  // derived
  add(set(MODEM_DECIMATION_CFG1, 0x00));
  add(set(MODEM_DECIMATION_CFG0, 0x10));
  add(set(MODEM_BCR_OSR, 0x0041));         // derived
  add(set(MODEM_BCR_NCO_OFFSET, 0x07E07E));  // derived
  add(set(MODEM_BCR_GAIN, 0x07E0));         // derived
  add(set(MODEM_BCR_GEAR, 0x02));
  add(set(MODEM_BCR_MISC0, 0x00));
  add(set(MODEM_BCR_MISC1, 0xC0));
  add(set(MODEM_AFC_GEAR, 0x00));
  add(set(MODEM_AFC_WAIT, 0x23));
  add(set(MODEM_AFC_GAIN, 0x8369));
  add(set(MODEM_AFC_LIMITER, 0x0040));
  add(set(MODEM_AFC_MISC, 0xA0));
  add(set(MODEM_AGC_CONTROL, 0xE0));
  add(set(MODEM_AGC_WINDOW_SIZE, 0x11));
  add(set(MODEM_AGC_RFPD_DECAY, 0x10));
  add(set(MODEM_AGC_IFPD_DECAY, 0x10));
  add(set(MODEM_FSK4_GAIN1, 0x0B));
  add(set(MODEM_FSK4_GAIN0, 0x1C));
  add(set(MODEM_FSK4_TH, 0x4000));
  add(set(MODEM_FSK4_MAP, 0x00));
  add(set(MODEM_OOK_PDTC, 0x2B));
  add(set(MODEM_OOK_BLOPK, 0x0C));
  add(set(MODEM_OOK_CNT1, 0xA4));
  add(set(MODEM_OOK_MISC, 0x23));
  add(set(MODEM_RAW_SEARCH2, 0x00));
  add(set(MODEM_RAW_CONTROL, 0x03));
  add(set(MODEM_RAW_EYE, 0x00A3));
  add(set(MODEM_ANT_DIV_MODE, 0x02));
  add(set(MODEM_ANT_DIV_CONTROL, 0x80));
  add(set(MODEM_RSSI_JUMP_THRESH, 0x0C));
  add(set(MODEM_RSSI_CONTROL, 0x01));
  add(set(MODEM_RSSI_CONTROL2, 0x00));
  add(set(MODEM_RSSI_COMP, 0x40));

  add(set(MODEM_CHFLT_RX1_COE_A, kChannelFilterA));
  add(set(MODEM_CHFLT_RX1_COE_B, kChannelFilterB));
  add(set(MODEM_CHFLT_RX2_COE_A, kChannelFilterA));
  add(set(MODEM_CHFLT_RX2_COE_B, kChannelFilterB));

  add(set(MODEM_SPIKE_DET, 0x00));
  add(set(MODEM_DSA_CTRL1, 0x00));
  add(set(MODEM_DSA_CTRL2, 0x00));
  add(set(MODEM_ONE_SHOT_AFC, 0x00));
  add(set(MODEM_DSA_QUAL, 0x00));
  add(set(MODEM_DSA_RSSI, 0x00));
  add(set(MODEM_DECIMATION_CFG2, 0x00));
  add(set(MODEM_RSSI_MUTE, 0x00));
  add(set(MODEM_DSA_MISC, 0x00));

  add(set(GLOBAL_CLK_CFG, 0x00));
  add(set(GLOBAL_CONFIG, 0x20));
  add(set(GLOBAL_WUT_CONFIG, 0x00));
  add(set(GLOBAL_WUT_M, 0x0001));
  add(set(GLOBAL_WUT_R, 0x60));
  add(set(GLOBAL_WUT_LDC, 0x01));

  // Receive hopping off; the hop table holds entry n = n.
  add(set(RX_HOP_CONTROL, 0x04));
  add(set(RX_HOP_TABLE_SIZE, 0x01));
  for (int entry = 0; entry < 64; ++entry) {
    add(set(rxHopTableEntry(entry), static_cast<uint32_t>(entry)));
  }
  return r;
}

constexpr std::array<Command, kRecordCount> kRecords = buildRecords();

constexpr size_t tableSize(const std::array<Command, kRecordCount> &records) {
  size_t size = 1;  // the terminating 0
  for (const Command &c : records) size += 1U + c.length;
  return size;
}

constexpr size_t kTableSize = tableSize(kRecords);
static_assert(kTableSize == RADIO_CONFIGURATION_DATA_ARRAY_SIZE,
              "the table is 1,433 bytes: 225 records and the terminating 0");

constexpr std::array<uint8_t, kTableSize> flatten(
    const std::array<Command, kRecordCount> &records) {
  std::array<uint8_t, kTableSize> table{};
  size_t at = 0;
  for (const Command &c : records) {
    table[at++] = c.length;
    for (size_t i = 0; i < c.length; ++i) table[at++] = c.bytes[i];
  }
  table[at] = 0;
  return table;
}

constexpr std::array<uint8_t, kTableSize> kTable = flatten(kRecords);

// ------------------------------------------------------- shape checks ----

constexpr size_t countRecordsOfLength(uint8_t length) {
  size_t count = 0;
  for (const Command &c : kRecords) count += (c.length == length) ? 1U : 0U;
  return count;
}
static_assert(countRecordsOfLength(5) == 189);
static_assert(countRecordsOfLength(6) == 20);
static_assert(countRecordsOfLength(7) == 6);
static_assert(countRecordsOfLength(8) == 6);
static_assert(countRecordsOfLength(10) == 2);
static_assert(countRecordsOfLength(16) == 2);
static_assert(189 + 20 + 6 + 6 + 2 + 2 == kRecordCount, "no record of any other length");

// The walk reads records until the first length byte 0: exactly 225 of them.
constexpr size_t countWalkedRecords() {
  size_t at = 0;
  size_t records = 0;
  while (kTable[at] != 0) {
    at += 1U + kTable[at];
    ++records;
  }
  return (at == kTableSize - 1) ? records : 0;
}
static_assert(countWalkedRecords() == kRecordCount, "the 0 length byte is the last byte");

static_assert(kRecords[0].length == 7 && kRecords[0].bytes[0] == kCmdPowerUp &&
                  kRecords[0].bytes[1] == 0x01 && kRecords[0].bytes[2] == 0x00 &&
                  kRecords[0].bytes[3] == 0x01 && kRecords[0].bytes[4] == 0x8C &&
                  kRecords[0].bytes[5] == 0xBA && kRecords[0].bytes[6] == 0x80,
              "record 1 is POWER_UP 02 01 00 01 8C BA 80");
static_assert(kRecords[1].length == 8 && kRecords[1].bytes[0] == kCmdGpioPinCfg &&
                  kRecords[1].bytes[1] == 0 && kRecords[1].bytes[7] == 0,
              "record 2 is GPIO_PIN_CFG with seven zero bytes");

constexpr bool allSetProperty() {
  for (size_t i = 2; i < kRecordCount; ++i) {
    const Command &c = kRecords[i];
    if (c.bytes[0] != kCmdSetProperty || c.length != 4 + c.bytes[2]) return false;
  }
  return true;
}
static_assert(allSetProperty(), "records 3 to 225 are SET_PROPERTY, count matching length");

// Records and property bytes that the table sets in one group.
struct GroupShape {
  size_t records;
  size_t bytes;
};
constexpr GroupShape groupShape(uint8_t group) {
  GroupShape shape{0, 0};
  for (size_t i = 2; i < kRecordCount; ++i) {
    if (kRecords[i].bytes[1] == group) {
      ++shape.records;
      shape.bytes += kRecords[i].bytes[2];
    }
  }
  return shape;
}
constexpr bool groupIs(uint8_t group, size_t records, size_t bytes) {
  const GroupShape s = groupShape(group);
  return s.records == records && s.bytes == bytes;
}
static_assert(groupIs(GLOBAL, 7, 8));
static_assert(groupIs(INT_CTL, 4, 4));
static_assert(groupIs(FRR_CTL, 4, 4));
static_assert(groupIs(PREAMBLE, 8, 14));
static_assert(groupIs(SYNC, 3, 6));
static_assert(groupIs(PKT, 42, 57));
static_assert(groupIs(MODEM, 54, 71));
static_assert(groupIs(MODEM_CHFLT, 4, 36));
static_assert(groupIs(PA, 7, 7));
static_assert(groupIs(SYNTH, 7, 7));
static_assert(groupIs(MATCH, 12, 12));
static_assert(groupIs(FREQ_CONTROL, 5, 8));
static_assert(groupIs(RX_HOP, 66, 66));

constexpr size_t propertyBytes() {
  size_t bytes = 0;
  for (size_t i = 2; i < kRecordCount; ++i) bytes += kRecords[i].bytes[2];
  return bytes;
}
static_assert(propertyBytes() == 300, "300 property bytes are set");

// Order of the records, as runs of one group (record numbers from 1).
struct Run {
  size_t first;
  size_t last;
  uint8_t group;
};
constexpr Run kOrder[] = {
    {3, 3, GLOBAL},     {4, 7, FRR_CTL},      {8, 11, INT_CTL},       {12, 17, PA},
    {18, 25, PREAMBLE}, {26, 28, SYNC},       {29, 70, PKT},          {71, 82, MATCH},
    {83, 86, MODEM},    {87, 93, SYNTH},      {94, 97, MODEM},        {98, 98, PA},
    {99, 103, FREQ_CONTROL}, {104, 140, MODEM}, {141, 144, MODEM_CHFLT}, {145, 153, MODEM},
    {154, 159, GLOBAL}, {160, 225, RX_HOP},
};
constexpr bool orderHolds() {
  for (const Run &run : kOrder) {
    for (size_t record = run.first; record <= run.last; ++record) {
      if (kRecords[record - 1].bytes[1] != run.group) return false;
    }
  }
  return true;
}
static_assert(orderHolds(), "records in the order of the groups");

// Inside the runs that are sent in index order, each record starts where the
// previous one ended.
constexpr bool indexOrder(size_t first, size_t last) {
  for (size_t record = first + 1; record <= last; ++record) {
    const Command &prev = kRecords[record - 2];
    const Command &cur = kRecords[record - 1];
    if (cur.bytes[3] != prev.bytes[3] + prev.bytes[2]) return false;
  }
  return true;
}
static_assert(indexOrder(4, 7) && indexOrder(8, 11) && indexOrder(18, 25) &&
                  indexOrder(26, 28) && indexOrder(71, 82) && indexOrder(87, 93) &&
                  indexOrder(99, 103) && indexOrder(141, 144) && indexOrder(160, 225),
              "FRR_CTL, INT_CTL, PREAMBLE, SYNC, MATCH, SYNTH, FREQ_CONTROL, CHFLT, RX_HOP "
              "in index order");
static_assert(indexOrder(29, 69) && kRecords[69].bytes[3] == 0x36,
              "PKT 0x00-0x34 in index order, then 0x36-0x39");
static_assert(kRecords[97].bytes[1] == PA && kRecords[97].bytes[3] == 0x03,
              "record 98 is PA_TC");
// The MODEM records as sent, first index of each.
constexpr uint8_t kModemOrder[] = {
    0x00, 0x01, 0x02, 0x51,                                            // 83-86
    0x03, 0x06, 0x0A, 0x18,                                            // 94-97
    0x19, 0x1A, 0x1B, 0x1E, 0x1F, 0x22, 0x24, 0x27, 0x29, 0x2B, 0x2A,  // 104-114
    0x2C, 0x2D, 0x2E, 0x30, 0x32, 0x35, 0x38, 0x39, 0x3A, 0x3B, 0x3C,  // 115-125
    0x3D, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x50, 0x45, 0x46, 0x48, 0x49,  // 126-136
    0x4B, 0x4C, 0x4D, 0x4E,                                            // 137-140
    0x54, 0x5B, 0x5C, 0x55, 0x5D, 0x5E, 0x20, 0x57, 0x5F,              // 145-153
};
static_assert(sizeof(kModemOrder) == 54);
constexpr bool modemOrderHolds() {
  size_t next = 0;
  for (size_t i = 2; i < kRecordCount; ++i) {
    if (kRecords[i].bytes[1] != MODEM) continue;
    if (kRecords[i].bytes[3] != kModemOrder[next++]) return false;
  }
  return next == sizeof(kModemOrder);
}
static_assert(modemOrderHolds(), "MODEM records in the order sent");
constexpr uint8_t kGlobalOrder[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x07, 0x08};
constexpr uint8_t kPaOrder[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x03};
template <size_t N>
constexpr bool groupOrderHolds(uint8_t group, const uint8_t (&order)[N]) {
  size_t next = 0;
  for (size_t i = 2; i < kRecordCount; ++i) {
    if (kRecords[i].bytes[1] != group) continue;
    if (next >= N || kRecords[i].bytes[3] != order[next++]) return false;
  }
  return next == N;
}
static_assert(groupOrderHolds(GLOBAL, kGlobalOrder) && groupOrderHolds(PA, kPaOrder));

// The exported table is initialised element by element from kTable (C++
// cannot initialise a plain array from a std::array in one expression); the
// count of the expansion is checked against the table's size below.
#define VELKOR_B1(i) kTable[(i)]
#define VELKOR_B8(i)                                                                          \
  VELKOR_B1(i), VELKOR_B1((i) + 1), VELKOR_B1((i) + 2), VELKOR_B1((i) + 3), VELKOR_B1((i) + 4), \
      VELKOR_B1((i) + 5), VELKOR_B1((i) + 6), VELKOR_B1((i) + 7)
#define VELKOR_B64(i)                                                                 \
  VELKOR_B8(i), VELKOR_B8((i) + 8), VELKOR_B8((i) + 16), VELKOR_B8((i) + 24),         \
      VELKOR_B8((i) + 32), VELKOR_B8((i) + 40), VELKOR_B8((i) + 48), VELKOR_B8((i) + 56)
#define VELKOR_B512(i)                                                                  \
  VELKOR_B64(i), VELKOR_B64((i) + 64), VELKOR_B64((i) + 128), VELKOR_B64((i) + 192),    \
      VELKOR_B64((i) + 256), VELKOR_B64((i) + 320), VELKOR_B64((i) + 384),              \
      VELKOR_B64((i) + 448)
// 1433 = 2 * 512 + 6 * 64 + 3 * 8 + 1
static_assert(2 * 512 + 6 * 64 + 3 * 8 + 1 == kTableSize);

}  // namespace

extern "C" {

const uint8_t Radio_Configuration_Data_Array[RADIO_CONFIGURATION_DATA_ARRAY_SIZE] = {
    VELKOR_B512(0),     VELKOR_B512(512),   VELKOR_B64(1024),   VELKOR_B64(1088),
    VELKOR_B64(1152),   VELKOR_B64(1216),   VELKOR_B64(1280),   VELKOR_B64(1344),
    VELKOR_B8(1408),    VELKOR_B8(1416),    VELKOR_B8(1424),    VELKOR_B1(1432)};

const tRadioConfiguration RadioConfiguration = {
    Radio_Configuration_Data_Array,
    /*Radio_ChannelNumber=*/0,
    /*Radio_PacketLength=*/12,
    /*Radio_State_After_Power_Up=*/3,
    /*Radio_Delay_Cnt_After_Reset=*/0xF000,
    /*Radio_Variable_Packet_State=*/1,
    /*Radio_CustomPayload=*/
    {0x1C, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5,
     0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5,
     0xC5, 0xC5, 0xC5},
};

}  // extern "C"

#undef VELKOR_B1
#undef VELKOR_B8
#undef VELKOR_B64
#undef VELKOR_B512
