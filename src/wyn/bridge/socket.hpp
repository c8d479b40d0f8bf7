// The bridge's raw sockets: the loopback listener, and the accept that takes
// one connection from it. Every descriptor is close-on-exec from the start,
// so that a child process started by another thread at the same moment never
// inherits one.
//
//   auto listener = open_listener();            // 127.0.0.1, a free port
//   int fd = accept_cloexec(listener->fd.get());
//
// Plain POSIX, no Asio: the bridge hands the descriptors to Asio itself.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace wyn::bridge {

struct Listener {
  UniqueFd fd;  // non-blocking
  std::uint16_t port = 0;
};

// Binds 127.0.0.1:0 and listens. The failure is the system's description of
// the error.
Result<Listener, std::string> open_listener();

// One accept(2) on the listener; the new descriptor, or -1 with errno set.
int accept_cloexec(int listener);

}  // namespace wyn::bridge
