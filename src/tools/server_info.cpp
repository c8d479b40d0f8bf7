// The initialize answer's identity: name, version, a tools-only capability
// set and the instructions an agent reads before its first tool call.
#include "tools/tool_server.hpp"

#include <string>

#include "tools/server_identity.hpp"

namespace wyn::tools {
namespace {

// The protocol layer replaces this with the version it agreed.
constexpr const char* kAnnouncedVersion = "2026-07-28";

// Four paragraphs, one per line: the workflow, then the three rules an agent
// most often gets wrong.
constexpr const char* kOverview =
    "Drive Wynmere (WYN) end to end: wyn_status → wyn_setup (installation and AI configuration) → "
    "wyn_create_project → wyn_add_reference_images → wyn_set_brainstorm → wyn_set_plan → "
    "wyn_run_pipeline → poll wyn_pipeline_status.\n"
    "UNATTENDED: once the user's brief and the setup are sufficient, create, plan, run and poll "
    "through to completion without asking for intermediate approval. wyn_run_pipeline submits one "
    "\"Run Rest\" batch per substage, waits for real outputs and by default resumes missing pages; "
    "never use the app's \"Run All\" action to recover partial work. If errorDetails reports "
    "AUTH_REQUIRED, ask the user to sign in once and do not loop on authentication. Resolve "
    "recoverable errors and resume with skip_completed=true. Never report success before the "
    "pipeline reports done=true.\n"
    "PAGE INTEGRITY: wyn_create_project returns imageDimensions. Bring page artwork made outside "
    "the app, or generated natively, in through wyn_import_page_images; wyn_add_reference_images "
    "only fills the reference pool. Never seed stage folders directly, fabricate progress flags or "
    "hard-code page pixels; read the project's dimensions (square is normally 1024x1024). "
    "wyn_open_project reports imageIntegrity; wyn_validate_project is a read-only audit. The "
    "pipeline checks existing images before generation and after each batch, also in resume, force "
    "and demo mode. PROJECT_IMAGE_INVALID cannot be fixed by retrying: existing outputs are "
    "preserved, and the affected source, mask and vector files are backed up and repaired without "
    "paying for a regeneration.\n"
    "INTAKE (before wyn_create_project): four things are needed before a project is created: "
    "1) the project name, 2) the description or theme intent, 3) the page count (20-200), 4) the "
    "page size; reference image file paths (style or entity) are optional. When the user supplied "
    "a brief or planning document, PARSE these values from it, summarise the brief as you "
    "understood it and proceed under the user's authorisation, asking only for what the document "
    "leaves open. Write the brainstorm and the page plan yourself from the user's intent.";

// Appended directly after kOverview in the instructions. kOverview's last paragraph has no
// trailing newline, so the two leading newlines and the Markdown heading are what make this cover
// guide read as its own section. Backticks and escaped quotes are part of the text the agent
// receives, so tool and action names stay visible as code there.
constexpr const char* kCoverWorkflow =
    "\n\n# Cover workflow for MCP agents\n"
    "\n"
    "Use `wyn_cover_templates` to discover template IDs, then `wyn_cover_design`. The app must "
    "have a project open, and both the app and its sidecar must support these tools. MCP "
    "parameters are snake_case; the editor state returned is camelCase.\n"
    "\n"
    "Agent operation is unattended once the brief and setup suffice: make routine design choices "
    "from the project context and continue through export without asking for intermediate "
    "approval; `wyn_run_pipeline` performs this workflow automatically. For explicit cover edits, "
    "`configure.texts` maps the IDs of existing text objects to replacement text, and "
    "`state.editor.objects` holds their current content. Set the real title before generation, "
    "and keep acronyms such as \"WWII\" exactly as written.\n"
    "\n"
    "`save` and `export` may be submitted while generation is running; they queue behind the jobs "
    "before them and fail when those fail. Poll their operation IDs until completion. Do not "
    "switch projects or start another pipeline while cover jobs run.\n"
    "\n"
    "## Generation rules\n"
    "\n"
    "- Front: a full cover design. Templates may use a collage or partial line art. `{Name}` and "
    "`{art_objs}` attach real project artwork; the available names are those in "
    "`editor.references`.\n"
    "- Back: the existing text and a subtle background texture ONLY. Never request illustrations, "
    "preview pages, ornaments, icons, frames or collages, and do not attach project artwork; a "
    "selected template contributes only its typographic mood, not its back layout or illustration "
    "recipe.\n"
    "- A populated preview grid on the back is required. Its page pixels are NOT sent to the image "
    "model: a geometry-only exclusion map reserves its position, including its rotation and "
    "overlap margins. Keep text and detail outside that region, and do not reproduce the map "
    "itself.\n"
    "- The editable grid shows at most six pages. It stays above the generated image and the other "
    "back objects, and below the separate barcode guide. Rendering, hit testing and export use the "
    "effective visible layer order; hidden replaced objects are not exported; deleting a generated "
    "back image restores the previous replacement state.\n"
    "- Template boards are previews for choosing a template, never reference images for "
    "generation; do not copy their demonstration subjects, colours, titles or published-book "
    "designs.\n"
    "\n"
    "## Template changes and confirmation\n"
    "\n"
    "- `{\"action\":\"open\"}` opens the Cover Editor.\n"
    "- `{\"action\":\"configure\",\"section\":\"front\",\"template_id\":\"07-artbook\","
    "\"suggest_prompt\":true}` selects a template and asks for a prompt suggestion ONLY when the "
    "normalised template ID changed. `\"none\"` clears the template; leaving out `template_id` "
    "keeps the current one; selecting the same ID again does not regenerate a prompt. `prompt` "
    "sets the prompt text explicitly; `reference_names` appends reference tokens for front "
    "generation.\n"
    "- A person editing by hand sees a Suggest Prompt confirmation after a template change; "
    "automation has no blocking dialog:\n"
    "  - `suggest_prompt:true` accepts and suggests on a change.\n"
    "  - `suggest_prompt:false` declines and keeps the prompt unless `prompt` was supplied "
    "explicitly.\n"
    "  - When `suggest_prompt` is left out, inspect `editor.pendingTemplateSuggestions.front/back`, "
    "then send `{\"action\":\"respond_template\",\"section\":\"front\",\"suggest_prompt\":true}` "
    "(or false); this does nothing when no decision is pending.\n"
    "  - `{\"action\":\"suggest\",\"section\":\"front\"}` asks for a fresh suggestion even without "
    "a template change and resolves that side's pending confirmation.\n"
    "\n"
    "## Jobs, concurrency and export\n"
    "\n"
    "- Mutations return `operation.id`. Poll `{\"action\":\"state\"}`, find that ID in "
    "`operations` and wait until its `status` is `complete` or `error`; read `error` on failure. "
    "`operation` is only a compatibility field for the latest job, not a combined status.\n"
    "- After configuring or suggesting each side, submit "
    "`{\"action\":\"generate\",\"section\":\"front\"}` and "
    "`{\"action\":\"generate\",\"section\":\"back\"}` without waiting for the other side. "
    "Operations on the same side stay exclusive. Cloud image calls may overlap; local cover image "
    "calls, `background` included, run first in, first out through the existing engine, and a "
    "failed local call does not block the next one queued. This is a queue for cover calls only, "
    "not a new global scheduler for local AI.\n"
    "- The state exposes `editor.busyBySide`, `editor.localQueuedJobs` (outstanding local cover "
    "calls, the active one included), `editor.pendingTemplateSuggestions`, `editor.templates`, the "
    "prompts, the reference names and the visible and hidden objects. Jobs survive reconnects of "
    "the sidecar while the app stays open, but not a restart of the app; the recent job history is "
    "bounded; final saves made by automation are serialised.\n"
    "- Wait for both sides before `save`, `export` or `delete_object`, which are exclusive global "
    "mutations. `{\"action\":\"export\"}` saves the cover and exports a PDF, and the finished "
    "job's result includes `outputPath`. `background` generates only the background of one "
    "section, not a full front design. `delete_object` requires `object_id`. Pixels generated "
    "earlier do not change by themselves when prompts or policies change; regenerate the image "
    "when that is needed.\n";

}  // namespace

// Builds the initialize result from compile-time constants only, so every call returns an equal
// object and the const method touches no session state. The tools capability is an empty object:
// it declares that tools exist and sets none of that capability's optional flags.
Json ToolServer::server_info() const {
  // The keys are written in alphabetical order. The instructions string is made by concatenating
  // the two constants, so a change to either text changes what the agent reads before its first
  // tool call. kServerName and kServerVersion are string_views, so they are turned into
  // std::string before they go into the Json.
  return Json{
      {"capabilities", {{"tools", Json::object()}}},
      {"instructions", std::string(kOverview) + kCoverWorkflow},
      {"protocolVersion", kAnnouncedVersion},
      {"serverInfo",
       {{"name", std::string(kServerName)}, {"version", std::string(kServerVersion)}}},
  };
}

}  // namespace wyn::tools
