#include "recorders.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "exit_status.h"
#include "number_text.h"
#include "output_filter.h"
#include "sim_kernel.h"
#include "stdout_check.h"

namespace velkor::world {

std::string joinPath(const std::string &directory, const char *file) {
  if (directory.empty()) return file;
  const char last = directory.back();
  return (last == '/' || last == '\\') ? directory + file : directory + "/" + file;
}
std::string cannotCreate(const std::string &path) {
  return "cannot create " + path + ": " + std::strerror(errno);
}

namespace {

bool endsWith(const std::string &text, const char *tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The files made of lines; the others (console.log, the pcaps) are bytes
// or records, kept as far as they reached the disk.
bool isLineFile(const std::string &path) {
  return endsWith(path, ".csv") || endsWith(path, ".vcd") || endsWith(path, ".txt") ||
         endsWith(path, ".gtkw");
}

bool writeFailed = false;

void exitWriteFailed() {
  if (!flushStdout()) {
    std::fprintf(stderr, "%s: writing the standard output failed\n",
                 sim::Kernel::instance().programName());
  }
  std::fflush(stderr);
  std::_Exit(code(ExitStatus::IoError));
}

}  // namespace

bool cutToLastWholeLine(const std::string &path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Back from the end, a block at a time, to the last line end.
  constexpr std::uintmax_t kBlock = 64 * 1024;
  std::uintmax_t end = size;
  std::uintmax_t keep = 0;
  char block[kBlock];
  while (end > 0) {
    const std::uintmax_t start = end > kBlock ? end - kBlock : 0;
    in.seekg(static_cast<std::streamoff>(start));
    in.read(block, static_cast<std::streamsize>(end - start));
    if (!in) return false;
    std::size_t i = static_cast<std::size_t>(end - start);
    while (i > 0 && block[i - 1] != '\n') --i;
    if (i > 0) {
      keep = start + i;
      break;
    }
    end = start;
  }
  in.close();
  if (keep == size) return true;
  std::filesystem::resize_file(path, keep, error);
  return !error;
}

void reportWriteFailure(const std::string &failure) {
  std::fprintf(stderr, "%s: %s\n", sim::Kernel::instance().programName(), failure.c_str());
  std::fflush(stderr);
  if (!writeFailed) std::atexit(exitWriteFailed);
  writeFailed = true;
}

bool writeFailureReported() { return writeFailed; }

// ----------------------------------------------------------- OutputFile ----

OutputFile::~OutputFile() { (void)close(); }

bool OutputFile::open(const std::string &path) {
  (void)close();
  path_ = path;
  failed_ = false;
  cutToWholeLine_ = false;
  used_ = 0;
  error_ = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  // The buffer here gathers the writes; the stream passes them on as they
  // come.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return true;
}

bool OutputFile::openThrough(const std::vector<std::string> &argv, const std::string &path) {
  (void)close();
  path_ = path;
  failed_ = false;
  used_ = 0;
  error_ = 0;
  converterStatus_ = 0;
  const OutputFilter filter = startOutputFilter(argv);
  if (filter.input == nullptr) return false;
  file_ = filter.input;
  converter_ = filter.process;
  converterName_ = argv.front();
  std::setvbuf(file_, nullptr, _IONBF, 0);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return true;
}

void OutputFile::fail() {
  if (!failed_) error_ = errno;
  failed_ = true;
}

void OutputFile::drain() {
  if (used_ == 0) return;
  if (std::fwrite(buffer_.get(), 1, used_, file_) != used_) fail();
  used_ = 0;
}

void OutputFile::writeLarge(const void *data, std::size_t size) {
  drain();
  if (size < kBufferSize) {
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  } else if (std::fwrite(data, 1, size, file_) != size) {
    fail();
  }
}

void OutputFile::flush() {
  if (file_ == nullptr) return;
  drain();
  if (std::fflush(file_) != 0) fail();
}

bool OutputFile::close() {
  if (file_ == nullptr) return !failed_;
  drain();
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) fail();
  if (std::fclose(file_) != 0) fail();
  file_ = nullptr;
  if (converter_ > 0) {
    // The converter has its whole input now; the file is whole once it has
    // ended well.
    converterStatus_ = finishOutputFilter(converter_);
    converter_ = -1;
    if (converterStatus_ != 0) failed_ = true;
  }
  if (failed_ && isLineFile(path_)) cutToWholeLine_ = cutToLastWholeLine(path_);
  return !failed_;
}

std::string OutputFile::failure() const {
  if (!failed_) return {};
  if (error_ == 0 && converterStatus_ != 0) {
    return "writing " + path_ + " failed: " + converterName_ +
           (converterStatus_ > 0 ? " exited with status " + std::to_string(converterStatus_)
                                 : std::string(" ended abnormally"));
  }
  return "writing " + path_ + " failed: " +
         (error_ != 0 ? std::string(std::strerror(error_)) : std::string("write error")) +
         (cutToWholeLine_ ? " (the file ends at its last whole line)"
                          : " (the file is incomplete)");
}

// ------------------------------------------------------ ConsoleRecorder ----

void ConsoleRecorder::onByte(uint8_t byte) {
  file_.put(byte);
  ++bytes_;
  if (byte == '\n') {
    previous_.swap(current_);
    current_.clear();
  } else if (byte != '\r' && byte != '\f') {
    current_.push_back(static_cast<char>(byte));
  }
}

void ConsoleRecorder::onBytes(const uint8_t *bytes, size_t count) {
  file_.write(bytes, count);
  bytes_ += count;
  // The text between line ends, CRs and form feeds joins the line at once.
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (byte != '\n' && byte != '\r' && byte != '\f') continue;
    current_.append(reinterpret_cast<const char *>(bytes + start), i - start);
    if (byte == '\n') {
      previous_.swap(current_);
      current_.clear();
    }
    start = i + 1;
  }
  current_.append(reinterpret_cast<const char *>(bytes + start), count - start);
}

std::string ConsoleRecorder::lastLine() const {
  return current_.empty() ? previous_ : current_;
}

// --------------------------------------------------------- PcapRecorder ----

// Every field is written least significant byte first, so the file is the
// same whatever the byte order of the machine that runs the simulation.
void PcapRecorder::put16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  file_.write(b, sizeof b);
}

void PcapRecorder::put32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  file_.write(b, sizeof b);
}

bool PcapRecorder::open(const std::string &path) {
  if (!file_.open(path)) return false;
  put32(kMagicNanoseconds);
  put16(2);  // version 2.4
  put16(4);
  put32(0);  // time zone offset
  put32(0);  // timestamp accuracy
  put32(kSnapLength);
  put32(kLinkTypeUser0);
  return true;
}

void PcapRecorder::onFrame(Nanos start, const uint8_t *bytes, std::size_t length) {
  const Nanos t = (start < 0 ? 0 : start) + epoch_;
  put32(static_cast<uint32_t>(t / kSecond));
  put32(static_cast<uint32_t>(t % kSecond));
  const auto kept = static_cast<uint32_t>(length < kSnapLength ? length : kSnapLength);
  put32(kept);
  put32(static_cast<uint32_t>(length));
  file_.write(bytes, kept);
  ++frames_;
}

// --------------------------------------------------------- PassRecorder ----

bool PassRecorder::open(const std::string &path) {
  if (!file_.open(path)) return false;
  file_.write(kHeader, std::strlen(kHeader));
  return true;
}

void PassRecorder::onBegin(Nanos at) {
  if (open_) writeOpenPass();
  open_ = true;
  levelKnown_ = false;
  outcomeKnown_ = false;
  begin_ = at;
  ++passes_;
}

void PassRecorder::onLevel(float battery, uint8_t dutyCycle, uint8_t activePeriod) {
  battery_ = battery;
  dutyCycle_ = dutyCycle;
  activePeriod_ = activePeriod;
  levelKnown_ = true;
}

void PassRecorder::onOutcome(bool sent, bool aggregated) {
  sent_ = sent;
  aggregated_ = aggregated;
  outcomeKnown_ = true;
  if (open_) writeOpenPass();
}

void PassRecorder::writeOpenPass() {
  // "pass,t_ns,%08x bits,%.9g battery,duty cycle,active period,sent,
  // aggregated", the fields not known yet left empty.
  char *const row = file_.claim(8 * (text::kMaxNumberText + 1));
  if (row == nullptr) {
    open_ = false;
    return;
  }
  char *end = text::putUnsigned(row, passes_);
  *end++ = ',';
  end = text::putSigned(end, begin_);
  *end++ = ',';
  if (levelKnown_) {
    uint32_t bits = 0;
    std::memcpy(&bits, &battery_, sizeof bits);
    end = text::putHex8(end, bits);
    *end++ = ',';
    end = text::putGeneral(end, static_cast<double>(battery_), 9);
    *end++ = ',';
    end = text::putUnsigned(end, dutyCycle_);
    *end++ = ',';
    end = text::putUnsigned(end, activePeriod_);
    *end++ = ',';
  } else {
    std::memcpy(end, ",,,,", 4);
    end += 4;
  }
  if (outcomeKnown_) {
    *end++ = sent_ ? '1' : '0';
    *end++ = ',';
    *end++ = aggregated_ ? '1' : '0';
  } else {
    *end++ = ',';
  }
  *end++ = '\n';
  file_.commit(end);
  open_ = false;
}

bool PassRecorder::close() {
  if (open_) writeOpenPass();
  return file_.close();
}

}  // namespace velkor::world
