#include "base/write_all.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"

namespace wyn {
namespace {

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// Installs a SIGUSR1 handler without SA_RESTART, so that a blocked write
// returns early (a short count, or EINTR when nothing was taken yet).
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction sa {};
    sa.sa_handler = count_interruption;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, &old_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

PipeEnds make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe: " << errno;
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Far more than a pipe holds, read slowly while the writer is interrupted
// again and again: every byte arrives once and in order.
TEST(WriteAll, CarriesOnAcrossShortWritesAndInterruptions) {
  InterruptingSignal signal;
  interruptions = 0;
  auto pipe = make_pipe();
  const std::string data = pattern(1 << 20);

  std::atomic<bool> done{false};
  Result<void, int> result = fail(0);
  std::thread writer([&] {
    result = write_all(pipe.write.get(), data);
    pipe.write.reset();
    done = true;
  });

  std::string received;
  char buf[4096];
  for (;;) {
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto n = ::read(pipe.read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();

  ASSERT_TRUE(result.ok()) << "errno " << result.error();
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(WriteAll, ReportsTheErrnoOfAFailedWrite) {
  ::signal(SIGPIPE, SIG_IGN);
  auto pipe = make_pipe();
  pipe.read.reset();
  auto closed = write_all(pipe.write.get(), "line\n");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), EPIPE);

  auto bad = write_all(-1, "line\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), EBADF);
}

TEST(WriteAll, AnEmptyTextWritesNothingAndSucceeds) { EXPECT_TRUE(write_all(-1, "").ok()); }

}  // namespace
}  // namespace wyn
