// Recorders: what a bench would capture from the node, written to files
// through std::FILE (so that they also work under semihosting).
//
//   console.log   the raw bytes the console UART sent, exactly
//   frames.pcap   every frame on the air, by anyone (classic pcap,
//                 nanosecond timestamps, link type 147 USER0; a record holds
//                 the bytes written to the transmit FIFO, without preamble,
//                 sync word or CRC; its time is the start of the frame)
//   passes.csv    one row per pass of the main cycle
//
// The recorders take their input through plain calls; the world connects
// them to the simulated chip, the radio medium and the trace hooks.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

namespace velkor::world {

// Path of file inside the output directory directory ("" = here).
std::string joinPath(const std::string &directory, const char *file);

// "cannot create PATH: <the system's reason>", from errno as a failed open
// left it.
std::string cannotCreate(const std::string &path);

// A text file that could not be written to its end (a full disk) is cut
// back to its last line end, so that no cut row or line is left to pass for
// a whole one. False when even that fails.
bool cutToLastWholeLine(const std::string &path);

// A file of the run could not be written to its end: "PROGRAM: failure"
// goes to stderr at once, and the process's exit status becomes 74
// (ExitStatus::IoError) whatever the run's end was. The run goes on to its
// end: the other files are closed whole and the summary is still printed.
void reportWriteFailure(const std::string &failure);
[[nodiscard]] bool writeFailureReported();

// One output file. Writes are gathered in a large buffer of its own and
// reach the file in blocks of that size; close() reports whether every
// byte reached the file.
class OutputFile {
 public:
  // Size of the buffer; the most that claim() hands out at once.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();

  // Opens path for writing (truncating it). False when it cannot be created.
  bool open(const std::string &path);
  // Writes through a converter instead: argv's program gets the bytes on
  // its standard input and writes path itself (vcd2fst for signals.fst).
  // False, with errno, when it cannot be started. close() waits for it and
  // fails when it did not end with status 0.
  bool openThrough(const std::vector<std::string> &argv, const std::string &path);
  [[nodiscard]] bool isOpen() const { return file_ != nullptr; }
  void write(const void *data, std::size_t size) {
    if (file_ == nullptr || size == 0) return;
    if (size > kBufferSize - used_) {
      writeLarge(data, size);
      return;
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }
  void put(uint8_t byte) {
    if (file_ == nullptr) return;
    if (used_ == kBufferSize) drain();
    buffer_[used_++] = static_cast<char>(byte);
  }
  // Room for up to `size` bytes (at most kBufferSize) at the end of the
  // buffer, to format into in place; commit() with the end of the text
  // written there. Null when the file is not open.
  char *claim(std::size_t size) {
    if (file_ == nullptr) return nullptr;
    if (size > kBufferSize - used_) drain();
    return buffer_.get() + used_;
  }
  void commit(const char *end) {
    if (file_ != nullptr) used_ = static_cast<std::size_t>(end - buffer_.get());
  }
  // Writes out what the buffer holds now (a live capture's reader sees
  // each record as it is written).
  void flush();
  // Writes out the buffer and closes; false when a write or the close
  // failed.
  bool close();
  [[nodiscard]] const std::string &path() const { return path_; }
  // After a failed write or close: "writing PATH failed: <the system's
  // reason>" (a full disk: "No space left on device"), and what the file
  // keeps; empty otherwise. A text file (.csv, .vcd, .txt, .gtkw) is cut
  // back to its last whole line when it is closed.
  [[nodiscard]] std::string failure() const;

 private:
  void drain();
  void writeLarge(const void *data, std::size_t size);
  void fail();

  std::FILE *file_ = nullptr;
  std::string path_;
  long converter_ = -1;        // the converter's process, while it runs
  std::string converterName_;  // and its name, for the failure's text
  int converterStatus_ = 0;    // its exit status, -1 ended otherwise
  // Left uninitialised: a page of it costs nothing until written (a run
  // opens a dozen files, most of them small).
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  bool cutToWholeLine_ = false;
  int error_ = 0;  // errno of the first failure
};

// console.log: the bytes as sent. Also keeps the line being sent, so that
// the reason of a halt (a message without a line end) can be reported.
class ConsoleRecorder {
 public:
  bool open(const std::string &path) { return file_.open(path); }
  void onByte(uint8_t byte);
  // onByte() for each of count bytes, in one go.
  void onBytes(const uint8_t *bytes, size_t count);
  bool close() { return file_.close(); }
  [[nodiscard]] const OutputFile &file() const { return file_; }
  // The console's last line: the unterminated one being sent, or else the
  // last complete one (without CR LF).
  [[nodiscard]] std::string lastLine() const;
  [[nodiscard]] uint64_t bytes() const { return bytes_; }

 private:
  OutputFile file_;
  std::string current_;
  std::string previous_;
  uint64_t bytes_ = 0;
};

// frames.pcap.
class PcapRecorder {
 public:
  static constexpr uint32_t kMagicNanoseconds = 0xA1B23C4DU;
  static constexpr uint32_t kLinkTypeUser0 = 147U;
  static constexpr uint32_t kSnapLength = 65535U;

  bool open(const std::string &path);
  // The calendar time of power-up, in ns since 1970, added to every
  // record's time (default 0: times since power-up).
  void setEpoch(Nanos epoch) { epoch_ = epoch; }
  // A frame whose transmission starts at `start` (virtual time since
  // power-up).
  void onFrame(Nanos start, const uint8_t *bytes, std::size_t length);
  bool close() { return file_.close(); }
  [[nodiscard]] const OutputFile &file() const { return file_; }
  [[nodiscard]] uint64_t frames() const { return frames_; }

 private:
  void put16(uint16_t v);
  void put32(uint32_t v);
  OutputFile file_;
  uint64_t frames_ = 0;
  Nanos epoch_ = 0;
};

// passes.csv:
//   pass,t_ns,battery_bits,battery,duty_cycle,active_period,sent,aggregated
// t_ns is the time the pass began (LED 7 on); battery_bits the float's bit
// pattern in 8 hex digits, battery the same value printed so that it reads
// back to the same float. A pass the run ended in the middle of is written
// with the fields it did not reach left empty.
class PassRecorder {
 public:
  static constexpr const char *kHeader =
      "pass,t_ns,battery_bits,battery,duty_cycle,active_period,sent,aggregated\n";

  bool open(const std::string &path);
  void onBegin(Nanos at);
  void onLevel(float battery, uint8_t dutyCycle, uint8_t activePeriod);
  void onOutcome(bool sent, bool aggregated);
  // Writes a pass still open, then closes the file.
  bool close();
  [[nodiscard]] const OutputFile &file() const { return file_; }
  [[nodiscard]] uint64_t passes() const { return passes_; }

 private:
  void writeOpenPass();
  OutputFile file_;
  uint64_t passes_ = 0;
  bool open_ = false;
  bool levelKnown_ = false;
  bool outcomeKnown_ = false;
  Nanos begin_ = 0;
  float battery_ = 0.0F;
  uint8_t dutyCycle_ = 0;
  uint8_t activePeriod_ = 0;
  bool sent_ = false;
  bool aggregated_ = false;
};

}  // namespace velkor::world
