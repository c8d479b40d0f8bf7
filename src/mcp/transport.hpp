// Newline-delimited message framing over byte streams, behind two small
// interfaces so the protocol can run over stdin/stdout or an in-memory pair.
//
//   FramedLineSource in(std::make_unique<FdByteSource>(0));
//   while (auto line = in.next_line()) handle(*line);   // nullopt: input ended
//   FdLineSink out(1);
//   std::string_view line = R"({"id":1,"jsonrpc":"2.0","result":{}})";
//   out.write_line({&line, 1});
//
// A line is every byte up to and including a line feed, read 8 KiB at a
// time. A line longer than kMaxLineBytes (line feed counted) is dropped whole
// and reading goes on. From the rest the line feed, one carriage return
// before it and a leading UTF-8 byte-order mark are removed; empty lines are
// skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wyn::mcp {

inline constexpr std::size_t kReadBufferSize = 8192;
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// Where input bytes come from. read() blocks; it returns the number of bytes
// read, 0 at the end of input, or a negative number when reading failed
// (which counts as the end of input).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
};

// One message text per call, blocking; nullopt once the input has ended.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual std::optional<std::string> next_line() = 0;
};

// Writes one message (the concatenation of `parts`) and a line feed, whole,
// and flushes it.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual Result<void, std::string> write_line(std::span<const std::string_view> parts) = 0;
};

class FdByteSource final : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override;

 private:
  int fd_;
};

class FramedLineSource final : public LineSource {
 public:
  explicit FramedLineSource(std::unique_ptr<ByteSource> bytes,
                            std::size_t max_line = kMaxLineBytes);
  std::optional<std::string> next_line() override;

 private:
  // Reads one more buffer into pending_; false at the end of input.
  bool fill();

  std::unique_ptr<ByteSource> bytes_;
  std::size_t max_line_;
  std::string pending_;      // bytes read; those before start_ are framed already
  std::size_t start_ = 0;    // first byte of the line being framed
  std::size_t scanned_ = 0;  // bytes before this index hold no line feed
  bool discarding_ = false;  // inside a line that is too long
  bool ended_ = false;
};

class FdLineSink final : public LineSink {
 public:
  explicit FdLineSink(int fd) : fd_(fd) {}
  Result<void, std::string> write_line(std::span<const std::string_view> parts) override;

 private:
  int fd_;
};

}  // namespace wyn::mcp
