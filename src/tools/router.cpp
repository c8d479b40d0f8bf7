/*
 * Builds the single, immutable tool table and dispatches tools/call requests through it. kTools
 * pairs each ToolServer method pointer with a name and description, and the tool template uses the
 * method's parameter type to pick both the reader instantiated in route_call and the cached input
 * schema. build_router copies the table into a ToolRouter keyed by name, and tool_router creates
 * that router once, on first use. tools_listing_json serializes the router's definitions once, in
 * name order. call_tool looks a name up and answers an unknown one with a JSON-RPC invalid-params
 * error; otherwise it hands the optional arguments to the route, which either reads them into the
 * record and runs the method or returns an isError result.
 */
#include "tools/router.hpp"

#include <utility>

#include "mcp/error_codes.hpp"
#include "tools/params.hpp"
#include "tools/results.hpp"
#include "tools/schemas.hpp"

namespace wyn::tools {
namespace {

// Sent with kInvalidParams when call_tool finds no route; unlike an argument mismatch, this is a
// JSON-RPC error, not an isError result.
constexpr const char* kToolNotFound = "tool not found";

// The descriptions reach clients byte for byte, and agents and tests match
// them as they are, words that read oddly on this platform included (the
// MSIX of wyn_setup).

constexpr std::string_view kCoverTemplatesDescription =
    "List cover template IDs, names, preview paths and catalog recipes. The catalog's back "
    "recipes are demonstration layouts, NOT instructions for back generation: back generation "
    "uses only the typography mood and makes text plus a background texture, never preview pages "
    "or illustrations. Front generation may use project artwork, a collage or partial line art. "
    "Preview boards are never attached as generation references. wyn_cover_design configures "
    "each side; the default is \"None\".";

// The three suggest_prompt cases described here rely on cover_design_payload, which leaves
// suggestPrompt out entirely when it was not given.
constexpr std::string_view kCoverDesignDescription =
    "Control the Cover Editor, one action per call; follow the cover workflow in the server "
    "instructions. Front generation makes a full design, optionally referencing project art. "
    "Back generation makes the EXISTING TEXT AND A BACKGROUND TEXTURE ONLY: no preview pages, "
    "illustrations or ornaments, and no project art attached. A populated independent grid (max "
    "6 displayed pages) stays above back objects and below the barcode guide; only an "
    "exclusion-area map is sent. Hidden replaced objects are not exported. configure with "
    "suggest_prompt=true suggests only when template_id changes, false declines, omitted leaves "
    "editor.pendingTemplateSuggestions for respond_template. Automation has no blocking "
    "confirmation dialog. Mutations return operation.id; poll by that ID with action=state. "
    "Front and back jobs may overlap; save, export and delete operations on the same side, or "
    "global ones, are exclusive. Local cover image jobs run first in, first out. State includes "
    "busyBySide and localQueuedJobs (active plus waiting); the export result includes "
    "outputPath. Template demonstration content must never become book content. Uses the "
    "configured Text and Book AI routes, OAuth included.";

constexpr std::string_view kStatusDescription =
    "Snapshot of the whole WYN state: installed version, running and attached state, onboarding "
    "(provider keys, task modes, local model availability) and the open project's stage "
    "progress. Call this first. If WYN is already running it will ATTACH to that instance to "
    "read its live route and project progress, but it never LAUNCHES WYN; use wyn_setup or a "
    "project tool for that.";

constexpr std::string_view kSetupDescription =
    "One-shot machine setup: optionally installs the WYN MSIX, launches or attaches to WYN, then "
    "runs headless onboarding (AI provider keys, per-task API or local models, optional local "
    "model download). Idempotent: finished steps are skipped. Returns fast; then poll "
    "wyn_setup_status until done (model download can take ~30+ min). Ask your user for the API "
    "keys; never invent them.";

constexpr std::string_view kSetupStatusDescription =
    "Progress of a wyn_setup onboarding run: {phase, progress(0-100), message, error, done, "
    "warnings}. Poll every few seconds (model download phase can run ~30+ minutes).";

constexpr std::string_view kCreateProjectDescription =
    "Create a new coloring-book project and open its Plan tab. INTAKE RULE: name, what the book "
    "is about, page count and size must be known before calling. Take them from the user's brief "
    "or document if there is one and confirm the values found with the user before calling; ask "
    "explicitly only for what is missing (and offer attaching optional reference images). Fails "
    "if the folder exists; then use wyn_open_project.";

constexpr std::string_view kOpenProjectDescription =
    "Open an existing WYN project by folder path; returns progress and read-only imageIntegrity "
    "(expected dimensions and wrong-size page files). Invalid page files do not prevent "
    "inspection, but block pipeline work until repaired. Never directly seed project stage "
    "folders.";

constexpr std::string_view kValidateProjectDescription =
    "Read-only check of the open project's page image dimensions. Returns valid, "
    "imageDimensions, checkedFiles, issues (page, path, actual dimensions) and nextAction. "
    "Missing pages are fine before generation; existing wrong-size or unreadable pages "
    "(PNG/JPEG/WebP/SVG) are reported. Does not resize files or change project settings. Use it "
    "before resuming a project prepared outside WYN.";

constexpr std::string_view kImportPageImagesDescription =
    "Import page artwork made outside WYN, or natively, through WYN's normal contain/cover "
    "intake: flattens transparency onto white and resizes to the project's imageDimensions "
    "(square normally 1024x1024). stage=sketch is for line art, coloring for colored pages. "
    "Unlike reference images, these are actual pages. Target slots must be empty; existing page "
    "or derived artifacts are refused, and outputs are never overwritten or deleted. All sources "
    "are decoded before any page is published. Does not generate, process or vectorize: run the "
    "pipeline afterwards with skip_completed=true (planned pages left unfilled may incur "
    "generation). Never write files directly into the 001_sketch/002_coloring/004_assets folders "
    "or fabricate completion flags.";

// The analyze default of true stated here is applied in wyn_add_reference_images before the hook
// is called.
constexpr std::string_view kAddReferenceImagesDescription =
    "Register reference images from local file paths in the project's image pool. Kind \"style\" "
    "images anchor the drawing style; kind \"entity\" images define recurring characters or "
    "objects and need a label (no whitespace, max 15 chars) that plan sketch prompts reference as "
    "{Label}. analyze=true (the default) derives style/appearance descriptions by vision, which "
    "needs a configured provider.";

constexpr std::string_view kGetPoolDescription =
    "List the project's image pool (style/entity items, labels, analysis state) and the current "
    "sketch style anchors.";

constexpr std::string_view kGetBrainstormDescription =
    "Read the project's brainstorm (5 concept fields) — null when not yet set.";

constexpr std::string_view kSetBrainstormDescription =
    "Write the project's brainstorm. GATHER THESE FROM YOUR USER'S INTENT before calling — all "
    "five must be non-empty: target_audience (who colors it), theme (concept), difficulty (detail "
    "level), style (artistic style), features (special/unique ideas). This drives every "
    "downstream generation prompt.";

constexpr std::string_view kGetPlanDescription =
    "Read the editable page plan: {pages, projectPages, entityLabels, rows}. Use pages for the "
    "required row count and entityLabels for valid {Label} tokens before authoring wyn_set_plan.";

// color_prompt being optional matches plan_rows_json, which sends an omitted one as an empty
// string.
constexpr std::string_view kSetPlanDescription =
    "Write the editable page-by-page plan, keeping existing locked rows. AUTHOR THE ROWS "
    "YOURSELF from the user's intent and the brainstorm. Rules: row count MUST equal "
    "wyn_get_plan.pages. sketch_prompt starts with a composition declaration ('Single full-page "
    "scene.' by default; panels only if the user asked), then 100-150 chars of pure line-art "
    "description, NO color words, {Label} tokens only from the entityLabels of wyn_get_pool. "
    "color_prompt is OPTIONAL: omit it and WYN writes cohesive colors from the sketch prompts at "
    "colorize time (recommended). A plan breaking the rules is rejected with per-row errors; "
    "otherwise warnings are returned.";

// palette, simulate, skip_completed and stages are sent as null when omitted, so the defaults
// described here are the pipeline's own.
constexpr std::string_view kRunPipelineDescription =
    "Start the generation pipeline (sketch → coloring → book → assets → videos) on the open "
    "project; needs the brainstorm and a complete plan. Long-running (minutes to hours) and "
    "returns at once: poll wyn_pipeline_status every 5-10 s. By default it submits one \"Run "
    "Rest\" batch per substage, waits for all queued and in-flight work and saved outputs, then "
    "advances. Re-running with skip_completed=true fills only missing outputs and never "
    "regenerates completed pages. Use the individual page tools only for an explicitly requested "
    "page rework. Headless by default (no cursor or keyboard takeover; the window may be "
    "minimized); simulate=true is a visible demo for recordings only.";

constexpr std::string_view kPipelineStatusDescription =
    "Pipeline progress: {running, done, cancelled, error, stageStates, events (from cursor), "
    "nextCursor, progress (on-disk stage flags)}. Pass the previous nextCursor to get only new "
    "events.";

// wyn_cancel skips the hook readiness wait, so this request goes out at once even while a pipeline
// is running.
constexpr std::string_view kCancelDescription =
    "Request cancellation of the running pipeline (takes effect between steps).";

// Arguments that do not fit end the call before the tool starts; the client
// sees the reader's message as an isError result, not as a JSON-RPC error.
Tool argument_error(mcp::ErrorData error) { co_return argument_error_result(error); }

// The record a tool method reads.
template <class M>
struct MethodRecord;
// Only a non-const ToolServer method returning Tool and taking one record matches this
// specialization; the primary template has no body, so a method with any other signature fails to
// compile at its kTools line.
template <class P>
struct MethodRecord<Tool (ToolServer::*)(P)> {
  using Type = P;
};

// There is one instantiation per method, and its address is the ToolInvoker stored in the route.
// Example: for wyn_get_plan, P is EmptyParams, so the absent or empty arguments are read into an
// EmptyParams record before the method runs.
template <auto kMethod>
Tool route_call(ToolServer& server, std::optional<Json> arguments) {
  using P = typename MethodRecord<decltype(kMethod)>::Type;
  auto params = parameters_from_arguments<P>(arguments);
  // A reader failure returns the isError result without touching the server, so a tool method
  // never sees a partially read record.
  if (!params) return argument_error(std::move(params).error());
  return (server.*kMethod)(std::move(*params));
}

// A compile-time row of kTools, made of views of constant literals and two function pointers,
// which lets the whole table be constexpr.
struct ToolEntry {
  std::string_view name;
  std::string_view description;
  ToolInvoker call;
  // Points at cached_input_schema for the tool's record; build_router calls it once per entry.
  const std::shared_ptr<const Json>& (*input_schema)();
};

template <auto kMethod>
constexpr ToolEntry tool(std::string_view name, std::string_view description) {
  using P = typename MethodRecord<decltype(kMethod)>::Type;
  // P is taken from the method pointer, so the reader and the schema of a tool always use the same
  // record.
  return {name, description, &route_call<kMethod>, &cached_input_schema<P>};
}

// Every tool, in registration order; the record each reads follows from its
// method. Adding a tool takes a line here and its ToolServer method, and,
// when it reads a record of its own, the record (param_records.hpp) and its
// fields (param_fields.hpp): the readers and schemas are instantiated from
// this table.
using S = ToolServer;
// Eighteen entries. Their order here does not set the listing order, because the router's map
// sorts by name, and a repeated name would keep only the later entry.
constexpr ToolEntry kTools[] = {
    tool<&S::wyn_cover_templates>("wyn_cover_templates", kCoverTemplatesDescription),
    tool<&S::wyn_cover_design>("wyn_cover_design", kCoverDesignDescription),
    tool<&S::wyn_status>("wyn_status", kStatusDescription),
    tool<&S::wyn_setup>("wyn_setup", kSetupDescription),
    tool<&S::wyn_setup_status>("wyn_setup_status", kSetupStatusDescription),
    tool<&S::wyn_create_project>("wyn_create_project", kCreateProjectDescription),
    tool<&S::wyn_open_project>("wyn_open_project", kOpenProjectDescription),
    tool<&S::wyn_validate_project>("wyn_validate_project", kValidateProjectDescription),
    tool<&S::wyn_import_page_images>("wyn_import_page_images", kImportPageImagesDescription),
    tool<&S::wyn_add_reference_images>("wyn_add_reference_images", kAddReferenceImagesDescription),
    tool<&S::wyn_get_pool>("wyn_get_pool", kGetPoolDescription),
    tool<&S::wyn_get_brainstorm>("wyn_get_brainstorm", kGetBrainstormDescription),
    tool<&S::wyn_set_brainstorm>("wyn_set_brainstorm", kSetBrainstormDescription),
    tool<&S::wyn_get_plan>("wyn_get_plan", kGetPlanDescription),
    tool<&S::wyn_set_plan>("wyn_set_plan", kSetPlanDescription),
    tool<&S::wyn_run_pipeline>("wyn_run_pipeline", kRunPipelineDescription),
    tool<&S::wyn_pipeline_status>("wyn_pipeline_status", kPipelineStatusDescription),
    tool<&S::wyn_cancel>("wyn_cancel", kCancelDescription),
};

ToolRouter build_router() {
  ToolRouter router;
  for (const ToolEntry& entry : kTools) {
    // The definition keeps the entry's views plus a copy of the shared schema pointer, and the
    // route's invoker is the matching route_call instantiation.
    router.add(ToolRoute{{entry.name, entry.description, entry.input_schema()}, entry.call});
  }
  return router;
}

}  // namespace

void ToolRouter::add(ToolRoute route) {
  // The map owns its key, so the name is copied out of the view; in the table built here, the
  // definition's own view points at a string literal and stays valid.
  std::string key(route.definition.name);
  routes_.insert_or_assign(std::move(key), std::move(route));
}

const ToolRoute* ToolRouter::find(std::string_view name) const {
  // The transparent std::less<> comparator lets a string_view look up the std::string keys without
  // building a string.
  auto it = routes_.find(name);
  // nullptr marks an unknown name. Otherwise the pointer refers into the map node and stays valid
  // while the router lives, which for tool_router is the whole program.
  return it == routes_.end() ? nullptr : &it->second;
}

std::vector<const ToolDefinition*> ToolRouter::definitions() const {
  // The map's own order is the byte-wise order of the names.
  std::vector<const ToolDefinition*> out;
  out.reserve(routes_.size());
  // Pointers rather than copies, so the definitions and their schemas are not duplicated. Example
  // order: wyn_cancel precedes wyn_cover_design because 'a' sorts before 'o'.
  for (const auto& [name, route] : routes_) out.push_back(&route.definition);
  return out;
}

const ToolRouter& tool_router() {
  // A function-local static, so the table is built on the first call, and the language guarantees
  // that concurrent first calls build it only once.
  static const ToolRouter router = build_router();
  return router;
}

Json definition_json(const ToolDefinition& definition) {
  // The views are copied into owning strings, and the schema pointer is dereferenced so that the
  // listing holds the schema's JSON itself.
  return {{"description", std::string(definition.description)},
          {"inputSchema", *definition.input_schema},
          {"name", std::string(definition.name)}};
}

const std::shared_ptr<const std::string>& tools_listing_json() {
  // Built on the first call from the name-sorted definitions and kept as compact text, so every
  // listing reply shares the same string instead of writing the JSON again.
  static const std::shared_ptr<const std::string> listing = [] {
    Json tools = Json::array();
    for (const ToolDefinition* definition : tool_router().definitions()) {
      tools.push_back(definition_json(*definition));
    }
    return std::make_shared<const std::string>(json::write_compact(tools));
  }();
  return listing;
}

// Returns a copy of the shared pointer, so each caller shares ownership of the single listing.
std::shared_ptr<const std::string> ToolServer::tools_json() const { return tools_listing_json(); }

Tool ToolServer::call_tool(std::string name, std::optional<Json> arguments) {
  // The lookup is exact and case-sensitive, so a name such as WYN_CANCEL is not found.
  const ToolRoute* route = tool_router().find(name);
  // An unknown name fails at once with invalid params, and its arguments are never read.
  if (!route) co_return fail(mcp::ErrorData{mcp::kInvalidParams, kToolNotFound, std::nullopt});
  // The route reads the arguments and runs the method, or it returns the argument error; either
  // way its outcome is passed back unchanged.
  co_return co_await route->call(*this, std::move(arguments));
}

}  // namespace wyn::tools
