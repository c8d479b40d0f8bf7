#include "mcp/transport.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace wyn::mcp {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The message inside a framed line, or nullopt for a line that carries none.
std::optional<std::string> message_of(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  if (std::string_view(line).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    line.erase(0, kByteOrderMark.size());
  }
  return line;
}

}  // namespace

std::ptrdiff_t FdByteSource::read(char* buffer, std::size_t size) {
  for (;;) {
    auto n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

FramedLineSource::FramedLineSource(std::unique_ptr<ByteSource> bytes, std::size_t max_line)
    : bytes_(std::move(bytes)), max_line_(max_line) {}

bool FramedLineSource::fill() {
  if (ended_) return false;
  char buffer[kReadBufferSize];
  auto n = bytes_->read(buffer, sizeof buffer);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> FramedLineSource::next_line() {
  for (;;) {
    auto lf = pending_.find('\n', scanned_);
    if (lf == std::string::npos) {
      if (discarding_) {
        // Nothing of an overlong line is kept, however long it runs.
        pending_.clear();
      } else if (pending_.size() >= max_line_) {
        // Even with a line feed in the next byte the line would be too long.
        discarding_ = true;
        pending_.clear();
      }
      scanned_ = pending_.size();
      if (fill()) continue;
      // A last line without its line feed still counts when it fits.
      if (discarding_ || pending_.empty()) return std::nullopt;
      scanned_ = 0;
      return message_of(std::exchange(pending_, {}));
    }
    std::string line = pending_.substr(0, lf + 1);
    pending_.erase(0, lf + 1);
    scanned_ = 0;
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    if (line.size() > max_line_) continue;
    if (auto message = message_of(std::move(line))) return message;
  }
}

Result<void, std::string> FdLineSink::write_line(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes += '\n';
  std::string_view rest = bytes;
  while (!rest.empty()) {
    auto n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string(std::strerror(errno)));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace wyn::mcp
