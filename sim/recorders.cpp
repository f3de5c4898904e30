#include "recorders.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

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

// Large enough that a simulated day's files go out in a handful of writes.
constexpr std::size_t kFileBuffer = 1U << 20;

}  // namespace

// ----------------------------------------------------------- OutputFile ----

OutputFile::~OutputFile() { (void)close(); }

bool OutputFile::open(const std::string &path) {
  (void)close();
  path_ = path;
  failed_ = false;
  error_ = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  buffer_.resize(kFileBuffer);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  return true;
}

void OutputFile::fail() {
  if (!failed_) error_ = errno;
  failed_ = true;
}

void OutputFile::write(const void *data, std::size_t size) {
  if (file_ == nullptr || size == 0) return;
  if (std::fwrite(data, 1, size, file_) != size) fail();
}

void OutputFile::put(uint8_t byte) {
  if (file_ == nullptr) return;
  if (std::fputc(byte, file_) == EOF) fail();
}

bool OutputFile::close() {
  if (file_ == nullptr) return !failed_;
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) fail();
  if (std::fclose(file_) != 0) fail();
  file_ = nullptr;
  return !failed_;
}

std::string OutputFile::failure() const {
  if (!failed_) return {};
  return "writing " + path_ + " failed: " +
         (error_ != 0 ? std::string(std::strerror(error_)) : std::string("write error"));
}

// ------------------------------------------------------ ConsoleRecorder ----

void ConsoleRecorder::onByte(uint8_t byte) {
  file_.put(byte);
  ++bytes_;
  if (byte == '\n') {
    previous_ = current_;
    current_.clear();
  } else if (byte != '\r' && byte != '\f') {
    current_.push_back(static_cast<char>(byte));
  }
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
  const Nanos t = start < 0 ? 0 : start;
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
  char row[160];
  int n = std::snprintf(row, sizeof row, "%" PRIu64 ",%" PRId64 ",", passes_, begin_);
  if (levelKnown_) {
    uint32_t bits = 0;
    std::memcpy(&bits, &battery_, sizeof bits);
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "%08" PRIx32 ",%.9g,%u,%u,",
                       bits, static_cast<double>(battery_), static_cast<unsigned>(dutyCycle_),
                       static_cast<unsigned>(activePeriod_));
  } else {
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",,,,");
  }
  if (outcomeKnown_) {
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "%d,%d\n",
                       sent_ ? 1 : 0, aggregated_ ? 1 : 0);
  } else {
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",\n");
  }
  file_.write(row, static_cast<std::size_t>(n));
  open_ = false;
}

bool PassRecorder::close() {
  if (open_) writeOpenPass();
  return file_.close();
}

}  // namespace velkor::world
