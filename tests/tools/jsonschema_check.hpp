// Runs tests/node/validate_jsonschema.mjs on one input object and returns the
// problems it reports (empty when everything holds). A validator that cannot
// run is reported as a problem, never as success.
//
//   auto problems = wyn::test::jsonschema_problems({{"documents", docs}});
//   EXPECT_TRUE(problems.empty()) << wyn::json::write_pretty(problems);
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/json.hpp"

namespace wyn::test {

inline Json jsonschema_problems(const Json& input) {
  namespace fs = std::filesystem;
  const fs::path node_dir = WYN_TEST_NODE_DIR;
  if (!fs::exists(node_dir / "node_modules" / "ajv")) {
    return Json::array({"ajv is not installed: run npm ci in " + node_dir.string()});
  }
  std::string pattern = (fs::temp_directory_path() / "wyn-jsonschema-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Json::array({"cannot make a temporary file for the validator"});
  ::close(fd);
  const fs::path input_file = pattern;
  {
    std::ofstream out(input_file, std::ios::binary);
    out << json::write_compact(input);
  }
  const std::string command = "node '" + (node_dir / "validate_jsonschema.mjs").string() +
                              "' < '" + input_file.string() + "'";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    int status = ::pclose(pipe);
    if (status != 0) output = "validator exited with status " + std::to_string(status);
  }
  fs::remove(input_file);
  auto problems = json::read(output);
  if (!problems || !problems->is_array()) return Json::array({"validator said: " + output});
  return *problems;
}

}  // namespace wyn::test
