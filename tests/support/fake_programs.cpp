/*
 * Implements the test-side helpers for the fake programs: a temporary folder that removes itself,
 * a PATH and log-folder setup whose EnvGuard puts the environment back, and readers that turn each
 * fake's .log and .proc files into argument lists and records. Both readers go through read_lines
 * and split_tabs, so a field can carry a tab or a newline written as a backslash escape.
 */
#include "support/fake_programs.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace wyn::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "wyn-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why path_ takes the changed pattern.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal errors go into ec and are ignored, so the destructor never throws.
  fs::remove_all(path_, ec);
}

FakePrograms::FakePrograms() {
  const char* path = std::getenv("PATH");
  // Uses "/usr/bin:/bin" after the fakes when PATH is unset.
  env_.set("PATH", bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin"));
  env_.set("WYN_FAKE_LOG_DIR", logs_.path().string());
}

fs::path FakePrograms::bin_dir() { return fs::path(WYN_TEST_FAKES_DIR) / "bin"; }

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// Example: the line "a<TAB>b\tc" gives the fields "a" and "b<TAB>c". "\n" becomes a newline, and
// any other escaped character stands for itself. A final lone backslash is kept.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.push_back(field);
      field.clear();
      continue;
    }
    if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      field += e == 't' ? '\t' : e == 'n' ? '\n' : e;
      continue;
    }
    field += c;
  }
  fields.push_back(field);
  return fields;
}

}  // namespace

Calls FakePrograms::calls(std::string_view program) const {
  Calls calls;
  for (const auto& line : read_lines(log_dir() / (std::string(program) + ".log"))) {
    // An empty line records a call with no arguments; split_tabs would turn it into one empty
    // argument.
    if (line.empty())
      calls.emplace_back();
    else
      calls.push_back(split_tabs(line));
  }
  return calls;
}

std::vector<int> standard_signals_in(const std::string& hex_mask) {
  // Bit s-1 stands for signal s. Example: the mask "6" sets bits 1 and 2 and gives signals 2 and
  // 3.
  const unsigned long long mask = std::stoull(hex_mask, nullptr, 16);
  std::vector<int> signals;
  for (int s = 1; s < 32; ++s) {
    if (mask & (1ULL << (s - 1))) signals.push_back(s);
  }
  return signals;
}

std::vector<FakeProc> read_procs(const fs::path& log_dir, std::string_view program) {
  std::vector<FakeProc> procs;
  for (const auto& line : read_lines(log_dir / (std::string(program) + ".proc"))) {
    const auto fields = split_tabs(line);
    FakeProc p;
    // Fields missing from a short line keep their defaults.
    if (fields.size() > 0) p.pid = std::strtol(fields[0].c_str(), nullptr, 10);
    if (fields.size() > 1) p.cwd = fields[1];
    if (fields.size() > 2) p.fds = fields[2];
    if (fields.size() > 3) p.blocked = fields[3];
    if (fields.size() > 4) p.ignored = fields[4];
    procs.push_back(p);
  }
  return procs;
}

std::vector<FakeProc> FakePrograms::procs(std::string_view program) const {
  return read_procs(log_dir(), program);
}

bool FakePrograms::wait_for_calls(std::string_view program, std::size_t n,
                                  std::chrono::milliseconds timeout) const {
  // Rereads the whole log every 20 ms until n calls appear or the timeout passes.
  return eventually([&] { return calls(program).size() >= n; }, timeout);
}

}  // namespace wyn::test
