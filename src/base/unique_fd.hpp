// UniqueFd: owns one descriptor and closes it, unless it was released; and
// set_cloexec for the systems that cannot ask for close-on-exec when the
// descriptor is made.
//
//   UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
//   if (fd.get() < 0) return fail(errno_text(errno));
//   fd.reset();                  // closes now
#pragma once

#include <utility>

#include "base/result.hpp"

namespace wyn {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_;
};

// Sets FD_CLOEXEC, keeping the other descriptor flags; false with errno set
// when it could not.
bool set_cloexec(int fd);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are both close-on-exec, so that a child started at the
// same moment by another thread never inherits them. The error is errno.
Result<Pipe, int> make_cloexec_pipe();

}  // namespace wyn
