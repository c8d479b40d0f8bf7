/*
 * Redirects this process's stdout and stderr descriptors into the files out and err in a temporary
 * directory, and finish() restores the saved descriptors and reads both files back. Stdio buffers
 * are flushed before each switch so text lands on the side it was written to.
 */
#include "support/std_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wyn::test {
namespace {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void redirect(int fd, const std::filesystem::path& file) {
  const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (target < 0) throw std::runtime_error("cannot open capture file");
  ::dup2(target, fd);
  ::close(target);
}

}  // namespace

StdCapture::StdCapture() {
  std::fflush(stdout);
  std::fflush(stderr);
  // The saved copies are put at descriptor 3 or above, away from 0 to 2.
  saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  redirect(STDOUT_FILENO, dir_.path() / "out");
  redirect(STDERR_FILENO, dir_.path() / "err");
}

StdCapture::~StdCapture() { finish(); }

std::pair<std::string, std::string> StdCapture::finish() {
  // After a first finish, a second call such as the destructor's returns two empty strings.
  if (saved_out_ < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out_, STDOUT_FILENO);
  ::dup2(saved_err_, STDERR_FILENO);
  ::close(saved_out_);
  ::close(saved_err_);
  saved_out_ = saved_err_ = -1;
  return {slurp(dir_.path() / "out"), slurp(dir_.path() / "err")};
}

}  // namespace wyn::test
