// The machine-wide lock on the shared folder /Users/Shared, which the servers
// that the end-to-end tests and the benchmarks start all write to. CTest keeps
// the tests apart within one run; the lock also keeps apart runs from several
// checkouts on one machine, and benchmarks run beside tests.
//
//   SharedFolderLock lock;   // blocks until no one else holds it
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace wyn::test {

class SharedFolderLock {
 public:
  SharedFolderLock() {
    fd_ = ::open("/tmp/wyn-mcp-users-shared.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~SharedFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SharedFolderLock(const SharedFolderLock&) = delete;
  SharedFolderLock& operator=(const SharedFolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace wyn::test
