/*
 * Tests UniqueFd's ownership rules and set_cloexec on the two ends of a fresh pipe. They check,
 * through is_open, that a descriptor closes exactly when its owner is destroyed, reset or replaced
 * by move assignment, and never after release or after being moved from.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace wyn {
namespace {

// fcntl fails with EBADF only for a descriptor that is not open, so any other result counts as
// open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

struct Pair {
  int a;
  int b;
};

// EXPECT rather than ASSERT, since ASSERT cannot return from a function with a value; a failed
// pipe leaves both ends at -1.
Pair raw_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe(fds), 0);
  return {fds[0], fds[1]};
}

TEST(UniqueFd, ClosesOnDestructionAndNotAfterRelease) {
  auto [a, b] = raw_pipe();
  { UniqueFd owned(a); }
  EXPECT_FALSE(is_open(a));
  {
    UniqueFd owned(b);
    EXPECT_EQ(owned.release(), b);
    EXPECT_EQ(owned.get(), -1);
  }
  EXPECT_TRUE(is_open(b));
  ::close(b);
}

// A descriptor replaced by a move would otherwise leak, and a moved-from
// owner must not close what it gave away.
TEST(UniqueFd, MoveAssignmentClosesTheOldDescriptorAndTakesTheNew) {
  auto [a, b] = raw_pipe();
  UniqueFd first(a);
  UniqueFd second(b);
  first = std::move(second);
  EXPECT_FALSE(is_open(a));
  EXPECT_EQ(first.get(), b);
  EXPECT_EQ(second.get(), -1);
  UniqueFd third(std::move(first));
  EXPECT_EQ(third.get(), b);
  EXPECT_TRUE(is_open(b));
  third.reset();
  EXPECT_FALSE(is_open(b));
}

TEST(SetCloexec, SetsTheFlagAndReportsABadDescriptor) {
  auto [a, b] = raw_pipe();
  UniqueFd read(a), write(b);
  ASSERT_TRUE(set_cloexec(read.get()));
  EXPECT_NE(::fcntl(read.get(), F_GETFD) & FD_CLOEXEC, 0);
  // pipe does not set close-on-exec, so the write end still being clear shows that only the given
  // descriptor was changed.
  EXPECT_EQ(::fcntl(write.get(), F_GETFD) & FD_CLOEXEC, 0);
  errno = 0;
  EXPECT_FALSE(set_cloexec(-1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace wyn
