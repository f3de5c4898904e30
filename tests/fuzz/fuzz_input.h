// Reading a fuzzer's bytes as the values a harness needs. Every read takes
// what is left: past the end of the input, numbers read as 0 and byte
// strings come back short, so any input (also the empty one) is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velkor::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  [[nodiscard]] size_t remaining() const { return size_ - used_; }
  [[nodiscard]] bool empty() const { return used_ == size_; }

  uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  bool flag() { return (byte() & 1U) != 0; }
  // Little-endian. Each read is its own statement: the order in which the
  // operands of one expression are evaluated is up to the compiler, and an
  // input must mean the same with GCC (replay) as with clang (libFuzzer).
  uint16_t u16() {
    const uint16_t low = byte();
    const uint16_t high = byte();
    return static_cast<uint16_t>(low | (high << 8));
  }
  uint32_t u32() {
    const uint32_t low = u16();
    const uint32_t high = u16();
    return low | (high << 16);
  }
  uint64_t u64() {
    const uint64_t low = u32();
    const uint64_t high = u32();
    return low | (high << 32);
  }
  // An integer in [lo, hi] (lo <= hi), from as few bytes as the span needs.
  int64_t between(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    uint64_t raw = 0;
    for (uint64_t reach = span; reach != 0; reach >>= 8) raw = (raw << 8) | byte();
    if (span != UINT64_MAX) raw %= span + 1;
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + raw);
  }
  // A fraction in [0, 1] in steps of 1/65535.
  double unit() { return u16() / 65535.0; }
  std::vector<uint8_t> bytes(size_t count) {
    const size_t n = count < remaining() ? count : remaining();
    std::vector<uint8_t> out(data_ + used_, data_ + used_ + n);
    used_ += n;
    return out;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace velkor::fuzz
