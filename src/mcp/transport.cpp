#include "mcp/transport.hpp"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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
        start_ = 0;
      } else if (pending_.size() - start_ >= max_line_) {
        // Even with a line feed in the next byte the line would be too long.
        discarding_ = true;
        pending_.clear();
        start_ = 0;
      } else if (start_ > 0) {
        // Framed lines are dropped only here, once per read, so that a buffer
        // of many short lines is not moved once per line.
        pending_.erase(0, start_);
        start_ = 0;
      }
      scanned_ = pending_.size();
      if (fill()) continue;
      // A last line without its line feed still counts when it fits.
      if (discarding_ || pending_.empty()) return std::nullopt;
      scanned_ = 0;
      return message_of(std::exchange(pending_, {}));
    }
    auto begin = start_;
    auto length = lf + 1 - begin;
    start_ = scanned_ = lf + 1;
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    if (length > max_line_) continue;
    if (auto message = message_of(pending_.substr(begin, length))) return message;
  }
}

Result<void, std::string> FdLineSink::write_line(std::span<const std::string_view> parts) {
  // The pieces and the line feed go out in one writev: nothing is copied
  // into a line buffer first. The usual line has three parts; a longer list
  // gets a vector instead of the stack array, so no part is ever left out.
  constexpr std::size_t kStackParts = 8;
  iovec stack_iov[kStackParts + 1];
  std::vector<iovec> heap_iov;
  iovec* iov = stack_iov;
  if (parts.size() > kStackParts) {
    heap_iov.resize(parts.size() + 1);
    iov = heap_iov.data();
  }
  std::size_t count = 0;
  for (auto part : parts) {
    if (part.empty()) continue;
    iov[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  static const char kLineFeed = '\n';
  iov[count++] = {const_cast<char*>(&kLineFeed), 1};
  iovec* next = iov;
  while (count > 0) {
    auto n = ::writev(fd_, next, static_cast<int>(std::min<std::size_t>(count, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string(std::strerror(errno)));
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return {};
}

}  // namespace wyn::mcp
