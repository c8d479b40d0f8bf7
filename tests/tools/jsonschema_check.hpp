// Runs tests/node/validate_jsonschema.mjs on one input object and returns the
// problems it reports (empty when everything holds). A validator that cannot
// run is reported as a problem, never as success.
//
//   auto problems = wyn::test::jsonschema_problems({{"documents", docs}});
//   EXPECT_TRUE(problems.empty()) << wyn::json::write_pretty(problems);
#pragma once

#include <filesystem>
#include <string>

#include "json/json.hpp"
#include "support/schema_check.hpp"

namespace wyn::test {

inline Json jsonschema_problems(const Json& input) {
  namespace fs = std::filesystem;
  const fs::path node_dir = WYN_TEST_NODE_DIR;
  if (!fs::exists(node_dir / "node_modules" / "ajv")) {
    return Json::array({"ajv is not installed: run npm ci in " + node_dir.string()});
  }
  bool ok = false;
  auto output = run_node_script("validate_jsonschema.mjs", {}, json::write_compact(input), ok);
  if (!ok) return Json::array({output});
  auto problems = json::read(output);
  if (!problems || !problems->is_array()) return Json::array({"validator said: " + output});
  return *problems;
}

}  // namespace wyn::test
