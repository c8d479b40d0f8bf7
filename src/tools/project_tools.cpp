/*
 * Implements the project tools of ToolServer by forwarding each one to a named hook in the
 * attached application and handing back the hook's answer. Each tool turns its parameter record
 * into one positional JSON array, most through a payload builder here. Most tools go through
 * call_when_ready, which first awaits ensure_agent_hooks and only then builds the array and awaits
 * call_hook. wyn_pipeline_status uses call_if_attached instead, and wyn_cancel calls its hook
 * without the readiness wait. Every path ends in finish or fail, so a hook's failure becomes a
 * tool error shaped by to_tool_error and its success becomes a JSON text result.
 */
#include "tools/project_tools.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "tools/optional_json.hpp"
#include "tools/results.hpp"
#include "tools/tool_server.hpp"
#include "wyn/hooks.hpp"
#include "wyn/session.hpp"

namespace wyn::tools {
namespace {

// Hook names the application answers to; each tool below uses exactly one of them.
constexpr const char* kCancelHook = "__wyn_pipeline_cancel";
constexpr const char* kGetPlanHook = "__wyn_get_plan";
constexpr const char* kPoolListHook = "__wyn_pool_list";
constexpr const char* kGetBrainstormHook = "__wyn_get_brainstorm";
constexpr const char* kCoverTemplatesHook = "__wyn_cover_templates";
constexpr const char* kValidateProjectHook = "__wyn_validate_project";
constexpr const char* kOpenProjectHook = "__wyn_open_project";
constexpr const char* kCreateProjectHook = "__wyn_create_project";
constexpr const char* kSetBrainstormHook = "__wyn_set_brainstorm";
constexpr const char* kSetPlanHook = "__wyn_set_plan";
constexpr const char* kRunPipelineHook = "__wyn_run_pipeline";
constexpr const char* kImportPageImagesHook = "__wyn_import_page_images";
constexpr const char* kPoolAddHook = "__wyn_pool_add";
constexpr const char* kCoverDesignHook = "__wyn_cover_design";
constexpr const char* kPipelineStatusHook = "__wyn_pipeline_status";

// Whatever the application answers goes back unread.
CallOutcome finish(Result<Json, AgentError> answer) {
  // A failed call becomes an error through to_tool_error, which may attach image-integrity data; a
  // success is written out by json_result as the text of the result.
  if (!answer) return fail(to_tool_error(answer.error()));
  return json_result(std::move(*answer));
}

// The hooks of most tools exist only once the application has installed
// them, so those tools wait for them first. The list is built only after the
// wait, so a tool that cannot reach its hook builds nothing.
template <class BuildArgs>
boost::asio::awaitable<CallOutcome> call_when_ready(Session& session, const char* hook,
                                                    BuildArgs build_args) {
  auto ready = co_await ensure_agent_hooks(session);
  if (!ready) co_return fail(to_tool_error(ready.error()));
  Json args = build_args();
  auto answer = co_await call_hook(session, hook, std::move(args));
  co_return finish(std::move(answer));
}

// Hooks that only read state take no arguments, so they are sent an empty array rather than null;
// the function itself is passed to call_when_ready as the builder.
Json no_args() { return Json::array(); }

// JSON has no spelling for infinities or NaN.
Json finite_or_null(const std::optional<double>& v) {
  // Example: a custom_width of 8.5 is sent as 8.5, while an absent width, a NaN or an infinity all
  // become null.
  if (!v || !std::isfinite(*v)) return nullptr;
  return Json(*v);
}

// Keys appear in alphabetical order; name, pages and size are sent as given, and unit and
// workspace are sent as null when absent.
Json create_project_payload(const CreateProjectParams& p) {
  return Json{{"customHeight", finite_or_null(p.custom_height)},
              {"customWidth", finite_or_null(p.custom_width)},
              {"name", p.name},
              {"pages", p.pages},
              {"size", p.size},
              {"unit", or_null(p.unit)},
              {"workspace", or_null(p.workspace)}};
}

// The five fields are sent as they are, with no null fallback, and target_audience is renamed to
// the camelCase targetAudience.
Json brainstorm_payload(const BrainstormParams& p) {
  return Json{{"difficulty", p.difficulty},
              {"features", p.features},
              {"style", p.style},
              {"targetAudience", p.target_audience},
              {"theme", p.theme}};
}

// The pipeline's own defaults apply to what is null, so none are filled in.
Json run_pipeline_payload(const RunPipelineParams& p) {
  return Json{{"palette", or_null(p.palette)},
              {"simulate", or_null(p.simulate)},
              {"skipCompleted", or_null(p.skip_completed)},
              {"stages", or_null(p.stages)}};
}

// The cover editor tells "not given" from "given empty", so members that
// were not given are left out rather than sent as null.
Json cover_design_payload(const CoverDesignParams& p) {
  // action is always present and every other member appears only when set, so a record with
  // nothing but an action yields an object with the single key action.
  Json payload{{"action", to_string(p.action)}};
  if (p.object_id) payload["objectId"] = *p.object_id;
  if (p.prompt) payload["prompt"] = *p.prompt;
  if (p.reference_names) payload["referenceNames"] = *p.reference_names;
  if (p.section) payload["section"] = to_string(*p.section);
  if (p.suggest_prompt) payload["suggestPrompt"] = *p.suggest_prompt;
  if (p.template_id) payload["templateId"] = *p.template_id;
  // texts is rebuilt as a JSON object keyed by id; if an id occurs more than once the later text
  // wins, and a given but empty collection is sent as {}.
  if (p.texts) {
    Json texts = Json::object();
    for (const auto& [id, text] : *p.texts) texts[id] = text;
    payload["texts"] = std::move(texts);
  }
  return payload;
}

Json import_page_images_payload(const ImportPageImagesParams& p) {
  // An absent crop_mode is sent as contain, and stage is always sent.
  return Json{{"cropMode", to_string(p.crop_mode.value_or(PageCropMode::contain))},
              {"images", page_images_json(p.images)},
              {"stage", to_string(p.stage)}};
}

}  // namespace

// Rows go out in the order given; an absent color_prompt becomes the empty string rather than
// null, and an absent index becomes null. Example: a row with only subject and sketch_prompt
// yields {"color_prompt":"","index":null,"sketch_prompt":…,"subject":…}.
Json plan_rows_json(const std::vector<PlanRowParam>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    out.push_back(Json{{"color_prompt", row.color_prompt.value_or("")},
                       {"index", or_null(row.index)},
                       {"sketch_prompt", row.sketch_prompt},
                       {"subject", row.subject}});
  }
  return out;
}

Json reference_images_json(const std::vector<RefImageParam>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    out.push_back(Json{{"description", or_null(item.description)},
                       {"kind", item.kind},
                       {"label", or_null(item.label)},
                       {"path", item.path}});
  }
  return out;
}

Json page_images_json(const std::vector<PageImageParam>& images) {
  Json out = Json::array();
  for (const auto& image : images) {
    out.push_back(Json{{"page", image.page}, {"path", image.path}});
  }
  return out;
}

Tool ToolServer::wyn_cover_templates(EmptyParams) {
  co_return co_await call_when_ready(session, kCoverTemplatesHook, no_args);
}

Tool ToolServer::wyn_cover_design(CoverDesignParams p) {
  // The lambda captures the record by reference, which holds because a coroutine's parameters live
  // in its frame and the lambda runs while this call is suspended in call_when_ready. The payload
  // is wrapped in a one-element array because hooks take positional arguments.
  auto args = [&] { return Json::array({cover_design_payload(p)}); };
  co_return co_await call_when_ready(session, kCoverDesignHook, std::move(args));
}

Tool ToolServer::wyn_create_project(CreateProjectParams p) {
  auto args = [&] { return Json::array({create_project_payload(p)}); };
  co_return co_await call_when_ready(session, kCreateProjectHook, std::move(args));
}

Tool ToolServer::wyn_open_project(OpenProjectParams p) {
  // The folder path is passed on untouched as the single positional argument.
  auto args = [&] { return Json::array({Json(p.path)}); };
  co_return co_await call_when_ready(session, kOpenProjectHook, std::move(args));
}

Tool ToolServer::wyn_validate_project(EmptyParams) {
  co_return co_await call_when_ready(session, kValidateProjectHook, no_args);
}

Tool ToolServer::wyn_import_page_images(ImportPageImagesParams p) {
  auto args = [&] { return Json::array({import_page_images_payload(p)}); };
  co_return co_await call_when_ready(session, kImportPageImagesHook, std::move(args));
}

Tool ToolServer::wyn_add_reference_images(AddReferenceImagesParams p) {
  auto args = [&] {
    // Two positional arguments: the item list and the analyze flag, which defaults to true.
    // Example: with analyze omitted the hook receives [[{…}, …], true].
    return Json::array({reference_images_json(p.items), Json(p.analyze.value_or(true))});
  };
  co_return co_await call_when_ready(session, kPoolAddHook, std::move(args));
}

Tool ToolServer::wyn_get_pool(EmptyParams) {
  co_return co_await call_when_ready(session, kPoolListHook, no_args);
}

Tool ToolServer::wyn_get_brainstorm(EmptyParams) {
  co_return co_await call_when_ready(session, kGetBrainstormHook, no_args);
}

Tool ToolServer::wyn_set_brainstorm(BrainstormParams p) {
  auto args = [&] { return Json::array({brainstorm_payload(p)}); };
  co_return co_await call_when_ready(session, kSetBrainstormHook, std::move(args));
}

Tool ToolServer::wyn_get_plan(EmptyParams) {
  co_return co_await call_when_ready(session, kGetPlanHook, no_args);
}

Tool ToolServer::wyn_set_plan(SetPlanParams p) {
  auto args = [&] { return Json::array({plan_rows_json(p.rows)}); };
  co_return co_await call_when_ready(session, kSetPlanHook, std::move(args));
}

Tool ToolServer::wyn_run_pipeline(RunPipelineParams p) {
  auto args = [&] { return Json::array({run_pipeline_payload(p)}); };
  co_return co_await call_when_ready(session, kRunPipelineHook, std::move(args));
}

// Progress is only worth reporting for the application the pipeline runs
// in: this tool never attaches or launches.
Tool ToolServer::wyn_pipeline_status(PipelineStatusParams p) {
  Json args = Json::array();
  // The cursor defaults to 0, so a first poll sends [0].
  args.push_back(p.cursor.value_or(0));
  auto answer = co_await call_if_attached(session, kPipelineStatusHook, std::move(args));
  // Whatever kept call_if_attached from answering, the client gets the fixed not-attached message
  // pointing at wyn_status, not the underlying error.
  if (!answer) co_return fail(to_tool_error(kNotAttachedCallStatus));
  co_return finish(std::move(*answer));
}

// Cancelling skips the readiness wait so that it reaches a running pipeline
// at once; it still connects like any hook call.
Tool ToolServer::wyn_cancel(EmptyParams) {
  // No builder is deferred here, so no_args is called directly.
  auto answer = co_await call_hook(session, kCancelHook, no_args());
  co_return finish(std::move(answer));
}

}  // namespace wyn::tools
