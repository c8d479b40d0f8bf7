/*
 * Opens the loopback listener and accepts from it with raw POSIX calls, making each descriptor
 * close-on-exec in the creating call where the platform allows and with a separate step otherwise.
 * The listener binds port 0, so the system picks a free port, which getsockname then reads back.
 */
#include "wyn/bridge/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.hpp"

namespace wyn::bridge {

int accept_cloexec(int listener) {
#ifdef __linux__
  // accept4 sets close-on-exec in the same call as the accept.
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return fd;
  if (!set_cloexec(fd)) {
    // errno is saved across close, so the caller still sees the set_cloexec failure.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
#ifdef SO_NOSIGPIPE
  // Where offered, writing to a peer that has gone fails with an error instead of raising SIGPIPE;
  // the option's result is not checked.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
#endif
}

Result<Listener, std::string> open_listener() {
#ifdef SOCK_CLOEXEC
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text(errno));
#else
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() < 0 || !set_cloexec(fd.get())) return fail(errno_text(errno));
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return fail(errno_text(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(errno_text(errno));
  }
  // Non-blocking, so accept_cloexec returns EAGAIN when no connection waits and the caller can
  // wait on readiness instead.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(errno_text(errno));
  }
  // ntohs turns the port read back in network order into host order.
  return Listener{std::move(fd), ntohs(addr.sin_port)};
}

}  // namespace wyn::bridge
