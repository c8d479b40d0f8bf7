// Line framing of the input and the output, at the byte level.
#include "mcp/transport.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wyn::mcp {
namespace {

// Hands out the input in pieces of at most `chunk` bytes and remembers the
// largest read asked for.
class ChunkSource final : public ByteSource {
 public:
  // A chunk of 1 forces every line across many reads; largest_ask may be null when the caller does
  // not track it.
  ChunkSource(std::string bytes, std::size_t chunk, std::size_t* largest_ask)
      : bytes_(std::move(bytes)), chunk_(chunk), largest_ask_(largest_ask) {}
  // Hands out at most chunk bytes, fewer near the end, and 0 once every byte has been handed out.
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (largest_ask_) *largest_ask_ = std::max(*largest_ask_, size);
    auto n = std::min({size, chunk_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
  std::size_t* largest_ask_;
};

// Serves one read holding a complete line and the start of another, then returns -1 on every later
// read.
class FailingSource final : public ByteSource {
 public:
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (served_) return -1;
    served_ = true;
    std::string line = "{\"a\":1}\n{\"b\"";
    std::copy_n(line.data(), std::min(size, line.size()), buffer);
    return static_cast<std::ptrdiff_t>(line.size());
  }

 private:
  bool served_ = false;
};

// Collects every line the framer yields from bytes delivered in chunk-sized pieces, with max_line
// as the limit counting the line feed.
std::vector<std::string> frame(const std::string& bytes, std::size_t chunk,
                               std::size_t max_line = kMaxLineBytes,
                               std::size_t* largest_ask = nullptr) {
  FramedLineSource source(std::make_unique<ChunkSource>(bytes, chunk, largest_ask), max_line);
  std::vector<std::string> lines;
  while (auto line = source.next_line()) lines.push_back(*line);
  return lines;
}

const std::string kBom = "\xEF\xBB\xBF";

TEST(Framing, SplitsLinesAndStripsWhatSurroundsTheMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Only one CR before the LF is stripped. A byte-order mark is stripped once at a line's start,
  // so two marks leave one. A final line counts even without its LF.
  const Case cases[] = {
      {"plain", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"only one carriage return is removed", "a\r\r\n", {"a\r"}},
      {"carriage return inside", "a\rb\n", {"a\rb"}},
      {"empty lines are skipped", "\n\r\n\na\n\n", {"a"}},
      {"byte-order mark", kBom + "{}\n" + kBom + kBom + "x\n", {"{}", kBom + "x"}},
      {"mark and carriage return together", kBom + "a\r\n", {"a"}},
      {"a line of only a mark leaves an empty message", kBom + "\n" + "b\n", {"", "b"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"nothing", "", {}},
      {"blanks are content", " \n", {" "}},
      {"a NUL is content",
       std::string("a\0b\n\0\n", 6),
       {std::string("a\0b", 3), std::string(1, '\0')}},
  };
  for (const auto& c : cases) {
    // Running each case at 1 byte, 3 bytes and the full buffer size shows that the result does not
    // depend on where reads split the input.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kReadBufferSize}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(frame(c.bytes, chunk), c.lines);
    }
  }
}

TEST(Framing, LinesOverTheLimitAreDroppedWholeAndReadingGoesOn) {
  // Limit 10 bytes counting the line feed: 9 bytes of content fit.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"exactly the limit", std::string(9, 'x') + "\nok\n", {std::string(9, 'x'), "ok"}},
      {"one byte over", std::string(10, 'x') + "\nok\n", {"ok"}},
      {"far over", std::string(100, 'x') + "\nok\n", {"ok"}},
      {"the carriage return counts", std::string(9, 'x') + "\r\nok\n", {"ok"}},
      {"several in a row", std::string(30, 'a') + "\n" + std::string(11, 'b') + "\nok\n", {"ok"}},
      {"overlong last line without line feed", "ok\n" + std::string(40, 'z'), {"ok"}},
  };
  // Chunk 4 splits the 10-byte limit unevenly, so the line feed falls both inside and at the edge
  // of a read.
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, kReadBufferSize}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(frame(c.bytes, chunk, 10), c.lines);
    }
  }
}

TEST(Framing, SixteenMebibytesWithTheLineFeedIsTheLargestLine) {
  const std::string fits(kMaxLineBytes - 1, 'f');
  const std::string too_long(kMaxLineBytes, 'g');
  // largest_ask shows the framer never requests more than kReadBufferSize in one read, even while
  // gathering or skipping a 16 MiB line.
  std::size_t largest_ask = 0;
  auto lines =
      frame(fits + "\n" + too_long + "\n" + "next\n", kReadBufferSize, kMaxLineBytes, &largest_ask);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), fits.size());
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(largest_ask, kReadBufferSize);
}

TEST(Framing, ReadErrorEndsTheInputLikeEndOfFile) {
  FramedLineSource source(std::make_unique<FailingSource>());
  EXPECT_EQ(source.next_line(), "{\"a\":1}");
  // The unterminated tail is still returned as a last line when the read fails, just as at end of
  // file; later calls keep returning nothing.
  EXPECT_EQ(source.next_line(), "{\"b\"");
  EXPECT_EQ(source.next_line(), std::nullopt);
  EXPECT_EQ(source.next_line(), std::nullopt);
}

TEST(Framing, OutputIsTheLineAndOneLineFeedAndFailsOnAClosedPipe) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdLineSink sink(fds[1]);
  // Parts are joined with nothing between them, so an empty part adds nothing, and a line of only
  // an empty part is written as a lone line feed.
  const std::string_view pieces[] = {R"({"id":)", "", "1}"};
  const std::string_view empty[] = {""};
  ASSERT_TRUE(sink.write_line(pieces).ok());
  ASSERT_TRUE(sink.write_line(empty).ok());
  char buffer[64];
  // A single read suffices because both lines together are far smaller than a pipe's buffer.
  auto n = ::read(fds[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "{\"id\":1}\n\n");
  ::close(fds[0]);
  const std::string_view x[] = {"x"};
  auto broken = sink.write_line(x);
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(broken.error().empty());
  ::close(fds[1]);
}

// Writes one line through FdLineSink into a pipe that a second thread
// drains, so lines larger than the pipe go out in partial writes.
std::optional<std::string> written_through_a_pipe(std::span<const std::string_view> parts) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::string read_back;
  // The reader drains the pipe until read returns 0, which happens only after write_line returns
  // and the write end is closed. Joining it before closing the read end keeps its descriptor valid
  // throughout.
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      auto n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      read_back.append(buffer, static_cast<std::size_t>(n));
    }
  });
  FdLineSink sink(fds[1]);
  const bool ok = sink.write_line(parts).ok();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  if (!ok) return std::nullopt;
  return read_back;
}

TEST(Framing, AnOutputLineLargerThanThePipeIsWrittenWholeAcrossPartialWrites) {
  // Three mebibytes is far more than a pipe buffers, so the write only completes while the reader
  // drains it.
  const std::string head = R"({"result":")", body(3 * 1024 * 1024, 'x'), tail = "\"}";
  const std::string_view parts[] = {head, body, tail};
  EXPECT_EQ(written_through_a_pipe(parts), head + body + tail + "\n");
}

// The sink once dropped every part after the eighth without a word.
TEST(Framing, EveryPartOfAnOutputLineIsWrittenHoweverManyThereAre) {
  // Each part is its index and a comma, so the expected line is all parts in order; the counts
  // range from nine to thousands.
  for (std::size_t count : {9u, 64u, 3000u}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back(std::to_string(i) + ",");
    std::vector<std::string_view> parts(texts.begin(), texts.end());
    std::string expected;
    for (const auto& t : texts) expected += t;
    EXPECT_EQ(written_through_a_pipe(parts), expected + "\n") << count << " parts";
  }
}

}  // namespace
}  // namespace wyn::mcp
