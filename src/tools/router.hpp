// The tool table: the definition of every tool that tools/list shows and,
// for each, the route that tools/call takes to its ToolServer method. Built
// once and never changed; routes hold no state, so any number run at once.
//
//   if (const ToolRoute* route = tool_router().find("wyn_get_plan"))
//     auto outcome = co_await route->call(server, arguments);
//   std::shared_ptr<const std::string> listing = tools_listing_json();
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "tools/tool_server.hpp"

namespace wyn::tools {

// What a client sees of a tool: exactly name, description and inputSchema.
struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::shared_ptr<const Json> input_schema;
};

// Reads the arguments (absent: empty object) into the tool's record and
// yields the tool method's call; arguments that do not fit yield the isError
// result "failed to deserialize parameters: …" and the method is not run.
using ToolInvoker = Tool (*)(ToolServer& server, std::optional<Json> arguments);

struct ToolRoute {
  ToolDefinition definition;
  ToolInvoker call;
};

class ToolRouter {
 public:
  // A route under a name already present replaces the earlier one.
  void add(ToolRoute route);
  // Exact name, letter case included.
  const ToolRoute* find(std::string_view name) const;
  // Every definition, sorted by name byte by byte.
  std::vector<const ToolDefinition*> definitions() const;

 private:
  std::map<std::string, ToolRoute, std::less<>> routes_;
};

const ToolRouter& tool_router();

// {"description":…,"inputSchema":…,"name":…}
Json definition_json(const ToolDefinition& definition);

// The compact JSON text of every definition, sorted by name; built once.
const std::shared_ptr<const std::string>& tools_listing_json();

}  // namespace wyn::tools
