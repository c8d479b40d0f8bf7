/*
 * Closes owned descriptors and makes close-on-exec pipes: atomically through pipe2, or on Apple by
 * fcntl after pipe.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wyn {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

Result<Pipe, int> make_cloexec_pipe() {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return fail(errno);
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  // The ends are already owned by pipe, so they close if setting the flag fails.
  if (!set_cloexec(fds[0]) || !set_cloexec(fds[1])) return fail(errno);
  return pipe;
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
}

}  // namespace wyn
