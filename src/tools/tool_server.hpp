// ToolServer: the MCP handler of wyn-mcp. Built once at start-up and shared by
// every request; its only mutable state is inside the Session, behind the
// Session's own lock. Its wyn_* methods are the tools, each listed once in
// the tool table (router.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "mcp/handler.hpp"
#include "tools/param_records.hpp"
#include "wyn/session.hpp"

namespace wyn::tools {

using mcp::CallOutcome;
using Tool = boost::asio::awaitable<CallOutcome>;

class ToolServer final : public mcp::Handler {
 public:
  explicit ToolServer(SessionConfig config = {}) : session(std::move(config)) {}

  Json server_info() const override;
  std::shared_ptr<const std::string> tools_json() const override;
  Tool call_tool(std::string name, std::optional<Json> arguments) override;

  // The tools, in the tool table's order.
  Tool wyn_cover_templates(EmptyParams p);
  Tool wyn_cover_design(CoverDesignParams p);
  Tool wyn_status(EmptyParams p);
  Tool wyn_setup(SetupParams p);
  Tool wyn_setup_status(EmptyParams p);
  Tool wyn_create_project(CreateProjectParams p);
  Tool wyn_open_project(OpenProjectParams p);
  Tool wyn_validate_project(EmptyParams p);
  Tool wyn_import_page_images(ImportPageImagesParams p);
  Tool wyn_add_reference_images(AddReferenceImagesParams p);
  Tool wyn_get_pool(EmptyParams p);
  Tool wyn_get_brainstorm(EmptyParams p);
  Tool wyn_set_brainstorm(BrainstormParams p);
  Tool wyn_get_plan(EmptyParams p);
  Tool wyn_set_plan(SetPlanParams p);
  Tool wyn_run_pipeline(RunPipelineParams p);
  Tool wyn_pipeline_status(PipelineStatusParams p);
  Tool wyn_cancel(EmptyParams p);

  Session session;
};

}  // namespace wyn::tools
