// Tool bodies that this build does not carry yet. Each answers the same
// internal error, so a client sees a clear failure instead of a silent one.
#include "tools/tool_server.hpp"

namespace wyn::tools {
namespace {

constexpr const char* kNotImplemented = "not implemented in this build";

mcp::ErrorData not_implemented() { return mcp::ErrorData{-32603, kNotImplemented, std::nullopt}; }

}  // namespace

Tool ToolServer::wyn_cover_templates(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_cover_design(CoverDesignParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_status(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_setup(SetupParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_setup_status(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_create_project(CreateProjectParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_open_project(OpenProjectParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_validate_project(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_import_page_images(ImportPageImagesParams) {
  co_return fail(not_implemented());
}

Tool ToolServer::wyn_add_reference_images(AddReferenceImagesParams) {
  co_return fail(not_implemented());
}

Tool ToolServer::wyn_get_pool(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_get_brainstorm(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_set_brainstorm(BrainstormParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_get_plan(EmptyParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_set_plan(SetPlanParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_run_pipeline(RunPipelineParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_pipeline_status(PipelineStatusParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_cancel(EmptyParams) { co_return fail(not_implemented()); }

}  // namespace wyn::tools
