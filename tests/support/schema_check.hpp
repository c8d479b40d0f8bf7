// Checks server messages against the published MCP JSON schemas
// (tests/mcp-schema/<version>/schema.json) with ajv, through
// tests/node/validate_mcp.mjs. One node run checks a whole batch, so collect
// the messages a test sees and check them together:
//
//   wyn::test::SchemaBatch batch;
//   batch.add("2025-06-18", answer_line, "ListToolsResult");
//   batch.add("2025-06-18", error_line);               // envelope only
//   EXPECT_EQ(batch.check(), "");                      // "" when all valid
//
// A definition that ends in "Result" (InitializeResult, ListToolsResult,
// CallToolResult, DiscoverResult, ...) is checked against the message's
// "result"; any other name (UnsupportedProtocolVersionError, ...) against the
// whole message. The response envelope (JSONRPCResponse / JSONRPCError) is
// always checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace wyn::test {

class SchemaBatch {
 public:
  // `message` is one line the server wrote (compact JSON, no line feed).
  void add(std::string version, std::string_view message, std::string definition = "");
  void add_value(std::string version, Json message, std::string definition = "");
  std::size_t size() const { return cases_.size(); }

  // Runs the validator once for every case added so far and clears the batch.
  // Returns "" when every case is valid, otherwise one paragraph per invalid
  // case naming the version, the definition, the message and the reasons.
  std::string check();

 private:
  struct Case {
    std::string version;
    Json message;
    std::string definition;
    std::string unreadable;  // set when the line was not JSON
  };
  std::vector<Case> cases_;
};

// Runs `node tests/node/<script> <args...>` with `input` on stdin and returns
// its standard output; on failure `ok` is false and the text begins
// "validator: ".
std::string run_node_script(const std::string& script, const std::vector<std::string>& args,
                            const std::string& input, bool& ok);

// One message, one node run.
std::string check_message(std::string version, std::string_view message,
                          std::string definition = "");

}  // namespace wyn::test
