// Sends our own standard output and standard error to files for a while, so
// a test can show what reached each of them (for instance that a child never
// wrote to our stdout).
//
//   StdCapture cap;
//   launch();
//   auto [out, err] = cap.finish();
//
// Keep the span short: gtest's own messages during it are captured too.
#pragma once

#include <string>
#include <utility>

#include "support/fake_programs.hpp"

namespace wyn::test {

class StdCapture {
 public:
  StdCapture();
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;
  ~StdCapture();

  // Restores both streams and returns what was written to {stdout, stderr}.
  std::pair<std::string, std::string> finish();

 private:
  TempDir dir_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace wyn::test
