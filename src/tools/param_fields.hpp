// The one table of the parameter records: each record's JSON name, its fields
// in declaration order (JSON name, member, description shown to clients) and
// each enumeration's variants. The argument readers and the input-schema
// generator both walk this table, so what a client is told and what is read
// cannot drift apart. Internal to the tool layer.
//
//   for_each_field<CreateProjectParams>([](std::size_t i, const auto& f) {
//     use(f.name, f.member, f.description);
//   });
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/param_records.hpp"
#include "wyn/installer.hpp"

namespace wyn::tools::fields {

// One entry of a record's table. It ties a JSON property name to a pointer-to-member of R, and
// Type exposes the member's type so kRequired and read_field can choose on it without naming the
// record.
template <class R, class M>
struct Field {
  using Type = M;
  // Compared byte for byte with each object key by read_object_form. Keys matching no entry are
  // skipped, and this text is also what "missing field" reports.
  std::string_view name;
  // The readers write the value through record.*member, so the record needs no per-field code.
  M R::*member;
  std::string_view description;  // empty: the property has none
};

// Deduces R and M from the member pointer, so table entries need no template arguments. For
// example, field("page", &PageImageParam::page, …) gives Field<PageImageParam, std::uint32_t>.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, std::string_view description) {
  return {name, member, description};
}

// Matches std::optional exactly. This one trait decides both whether a field is required and
// whether a JSON null is accepted for it.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Lets read_field read a JSON array into any std::vector member, element by element.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// A field is required unless its member is an optional.
template <class F>
constexpr bool kRequired = !IsOptional<typename F::Type>::value;

// A text whose one "{}" is replaced at compile time, so a description can
// name the release host without a second spelling of it.
template <const std::string_view& Text, const std::string_view& Value>
struct Filled {
  // Finds the first "{}" only, so any later "{}" would stay in the text as written.
  static constexpr std::size_t kAt = Text.find("{}");
  static_assert(kAt != std::string_view::npos, "the text has no {}");
  // The array size drops the two bytes of "{}" and adds the value, with no NUL added. For example,
  // "ab{}c" (5) filled with "XY" (2) gives 5 − 2 + 2 = 5 chars, "abXYc".
  static constexpr auto kChars = [] {
    std::array<char, Text.size() - 2 + Value.size()> out{};
    auto at = std::copy(Text.begin(), Text.begin() + kAt, out.begin());
    at = std::copy(Value.begin(), Value.end(), at);
    std::copy(Text.begin() + kAt + 2, Text.end(), at);
    return out;
  }();
  // Views a static array, so it lasts for the whole program and can be stored as a Field's
  // description.
  static constexpr std::string_view kValue{kChars.data(), kChars.size()};
};

// The descriptions reach clients byte for byte, and agents and tests match
// them as they are, words that read oddly on this platform included (MSIX,
// msix_path).
inline constexpr std::string_view kInstallDescription =
    "Install WYN first (skipped when a same-or-newer version is installed). Source:\n"
    "msix_path → local build output → {} latest release\n"
    "(resumable download; can take minutes on the first install).";
// Shared by custom_width and custom_height so both properties tell clients the same thing.
inline constexpr std::string_view kCustomDimension = "Required when size='custom' (in `unit`).";

// Only declared. Each record type gets an explicit specialization with kName and kFields, and a
// type without one fails IsRecord.
template <class R>
struct Record;

// read_field's last branch asserts this, so a member type with neither a reader nor a table is a
// compile error rather than a silent skip.
template <class T>
concept IsRecord = requires {
  Record<T>::kName;
};

// No fields, so kFieldCount is 0. Any object reads cleanly because its keys are all ignored, while
// an array form must be empty.
template <>
struct Record<EmptyParams> {
  // kName appears in "struct <kName>" and in the array-length error texts, so changing it changes
  // what clients see.
  static constexpr std::string_view kName = "EmptyParams";
  static constexpr std::tuple<> kFields{};
};

// Only provider is required. Each element of SetupParams.providers is read through this table, in
// object or array form.
template <>
struct Record<ProviderParam> {
  static constexpr std::string_view kName = "ProviderParam";
  static constexpr auto kFields = std::make_tuple(
      field("provider", &ProviderParam::provider, "'openai' or 'google'"),
      field("api_key", &ProviderParam::api_key,
            "API key for this provider. Ask your user for it; it is stored in WYN's OS keychain."),
      field("model", &ProviderParam::model,
            "Optional model override (otherwise WYN's default for the provider)."));
};

// All four members are plain strings, so every key is required. The 'api'/'local' values are only
// described to clients; the reader accepts any string.
template <>
struct Record<TaskModesParam> {
  static constexpr std::string_view kName = "TaskModesParam";
  static constexpr auto kFields = std::make_tuple(
      field("text", &TaskModesParam::text, "'api' or 'local' — chat/plan text generation"),
      field("sketch", &TaskModesParam::sketch, "'api' or 'local' — line-art sketch generation"),
      field("coloring", &TaskModesParam::coloring, "'api' or 'local' — coloring"),
      field("book", &TaskModesParam::book, "'api' or 'local' — book cover/matter images"));
};

// Every member is optional, so an empty object reads cleanly and the tool body fills the defaults.
template <>
struct Record<SetupParams> {
  static constexpr std::string_view kName = "SetupParams";
  // The install description is filled at compile time with wyn::kReleaseHost through Filled.
  static constexpr auto kFields = std::make_tuple(
      field("install", &SetupParams::install,
            Filled<kInstallDescription, wyn::kReleaseHost>::kValue),
      field("msix_path", &SetupParams::msix_path,
            "Explicit .msix path; omit to auto-resolve (local build, else official download)."),
      field("providers", &SetupParams::providers, "Cloud AI providers to configure."),
      field("active_provider", &SetupParams::active_provider,
            "Which configured provider becomes active; defaults to the first."),
      field("task_modes", &SetupParams::task_modes,
            "Per-task API/local routing; omit to keep WYN's current setting."),
      field("download_models", &SetupParams::download_models,
            "When local AI is routed and models (~7.4 GB) are missing, download them."));
};

// name, pages and size are required. pages only has to fit u32: the 20-200 range is stated to
// clients but not checked by the reader.
template <>
struct Record<CreateProjectParams> {
  static constexpr std::string_view kName = "CreateProjectParams";
  static constexpr auto kFields = std::make_tuple(
      field("name", &CreateProjectParams::name, "Project name (becomes the folder name)."),
      field("pages", &CreateProjectParams::pages, "Page count, 20-200."),
      field("size", &CreateProjectParams::size,
            "'8.5x11' | '8x10' | '8.5x8.5' | '7.5x9.25' | 'a4' | 'custom'"),
      field("workspace", &CreateProjectParams::workspace,
            "Parent folder; omit to use WYN's last-used workspace."),
      field("custom_width", &CreateProjectParams::custom_width, kCustomDimension),
      field("custom_height", &CreateProjectParams::custom_height, kCustomDimension),
      field("unit", &CreateProjectParams::unit, "'in' (default) or 'cm'"));
};

// A single required string; an empty or absent arguments object fails with "missing field `path`".
template <>
struct Record<OpenProjectParams> {
  static constexpr std::string_view kName = "OpenProjectParams";
  static constexpr auto kFields = std::make_tuple(
      field("path", &OpenProjectParams::path, "Absolute path of an existing WYN project folder."));
};

// action is a non-optional enum, so it is required even though the struct defaults it to state.
// The default only shows when a record is built in code.
template <>
struct Record<CoverDesignParams> {
  static constexpr std::string_view kName = "CoverDesignParams";
  static constexpr auto kFields = std::make_tuple(
      field("action", &CoverDesignParams::action,
            "open/state, configure a template or prompt, suggest a project-adapted prompt,\n"
            "generate a full image, generate a background, delete_object, save, or export PDF."),
      field("section", &CoverDesignParams::section,
            "Required for configure/respond_template/suggest/generate/background."),
      field("template_id", &CoverDesignParams::template_id,
            "configure only: ID from wyn_cover_templates; use \"none\" to clear. Omit to keep."),
      field("suggest_prompt", &CoverDesignParams::suggest_prompt,
            "configure: suggest only if the template changed. respond_template: true accepts, "
            "false declines the pending suggestion."),
      field("prompt", &CoverDesignParams::prompt,
            "configure: full design prompt; background: texture prompt. {Name} tokens attach\n"
            "project entity images; {art_objs} attaches placed front-cover artwork for front "
            "generation. Back generation is text and texture only."),
      field("reference_names", &CoverDesignParams::reference_names,
            "configure only: names from state.editor.references, without braces; appended as "
            "tokens."),
      field("object_id", &CoverDesignParams::object_id,
            "delete_object only: ID from state.editor.objects. Deleting a full back design\n"
            "restores the elements it replaced. Hidden elements are excluded from export."),
      field("texts", &CoverDesignParams::texts,
            "configure only: replace existing text objects by id. Get ids/content from state."));
};

// Both fields are required. Each element of ImportPageImagesParams.images is read through this
// table.
template <>
struct Record<PageImageParam> {
  static constexpr std::string_view kName = "PageImageParam";
  static constexpr auto kFields = std::make_tuple(
      field("page", &PageImageParam::page, "1-based page number within the project."),
      field("path", &PageImageParam::path,
            "Absolute local path of source artwork. WYN normalizes it to project pixels."));
};

// The empty description on images means the property carries none. stage is a non-optional enum
// and therefore required.
template <>
struct Record<ImportPageImagesParams> {
  static constexpr std::string_view kName = "ImportPageImagesParams";
  static constexpr auto kFields = std::make_tuple(
      field("stage", &ImportPageImagesParams::stage,
            "sketch imports line art; coloring imports colored pages for Process/Finalize."),
      field("images", &ImportPageImagesParams::images, ""),
      field("crop_mode", &ImportPageImagesParams::crop_mode,
            "contain (default) preserves all artwork on white; cover crops to fill."));
};

// label is optional in the type, so "REQUIRED for kind='entity'" is told to clients but not
// enforced while reading.
template <>
struct Record<RefImageParam> {
  static constexpr std::string_view kName = "RefImageParam";
  static constexpr auto kFields = std::make_tuple(
      field("path", &RefImageParam::path, "Absolute path of an image file on this machine."),
      field("kind", &RefImageParam::kind,
            "'style' (whole-image art style reference) or 'entity' (a recurring "
            "character/object)."),
      field("label", &RefImageParam::label,
            "Entity token label — REQUIRED for kind='entity'. Whitespace-free, max 15 chars;\n"
            "plan sketch_prompts reference it as {Label}."),
      field("description", &RefImageParam::description,
            "Optional appearance description; omit to let vision analysis write it."));
};

// The empty description on items means the property carries none.
template <>
struct Record<AddReferenceImagesParams> {
  static constexpr std::string_view kName = "AddReferenceImagesParams";
  static constexpr auto kFields = std::make_tuple(
      field("items", &AddReferenceImagesParams::items, ""),
      field("analyze", &AddReferenceImagesParams::analyze,
            "Run vision analysis to derive style/appearance descriptions (default true; needs a\n"
            "configured API provider, small API cost)."));
};

// All five members are plain strings, so a brainstorm call must send every key.
template <>
struct Record<BrainstormParams> {
  static constexpr std::string_view kName = "BrainstormParams";
  static constexpr auto kFields = std::make_tuple(
      field("target_audience", &BrainstormParams::target_audience,
            "Who will color the book, e.g. \"children 5-10\", \"adults who like intricate "
            "patterns\"."),
      field("theme", &BrainstormParams::theme,
            "The book's concept/theme, e.g. \"pond life with a friendly axolotl\"."),
      field("difficulty", &BrainstormParams::difficulty,
            "Detail/complexity level, e.g. \"simple bold outlines\" or \"intricate\"."),
      field("style", &BrainstormParams::style,
            "Artistic style, e.g. \"cute kawaii, thick clean lines\"."),
      field("features", &BrainstormParams::features,
            "Special/unique features, e.g. \"each page hides a tiny snail to find\"."));
};

// In array form a row needs exactly four elements in this order, with null allowed for the
// optional ones, e.g. ["001", "Axolotl meets a duckling", "Single full-page scene. …", null].
template <>
struct Record<PlanRowParam> {
  static constexpr std::string_view kName = "PlanRowParam";
  static constexpr auto kFields = std::make_tuple(
      field("index", &PlanRowParam::index, "'001'-style page index; omit to assign by position."),
      field("subject", &PlanRowParam::subject,
            "Short page subject, e.g. \"Axolotl meets a duckling\"."),
      field("sketch_prompt", &PlanRowParam::sketch_prompt,
            "MUST START with a composition declaration: \"Single full-page scene.\" (the default; "
            "never emit panels\n"
            "unless the user asked) or \"N-panel layout: <each panel's contents>\". Then 100-150 "
            "chars describing\n"
            "the LINE-ART scene. NO color words. May reference entity images as {Label} tokens "
            "exactly matching\n"
            "labels from wyn_get_pool."),
      field("color_prompt", &PlanRowParam::color_prompt,
            "OPTIONAL — omit to let WYN auto-author the colors from the sketch prompt at\n"
            "colorize time (recommended). When provided: 100-150 chars, colors only, a color\n"
            "for every element on the page."));
};

// The row count matching the page count is only stated to clients; reading accepts any length.
template <>
struct Record<SetPlanParams> {
  static constexpr std::string_view kName = "SetPlanParams";
  static constexpr auto kFields =
      std::make_tuple(field("rows", &SetPlanParams::rows,
                            "One row per page — row count MUST equal the project's page count "
                            "(wyn_get_plan.pages)."));
};

// All optional. palette is read as u32, so 0-4294967295 pass the reader whatever the description
// lists.
template <>
struct Record<RunPipelineParams> {
  static constexpr std::string_view kName = "RunPipelineParams";
  static constexpr auto kFields = std::make_tuple(
      field("stages", &RunPipelineParams::stages,
            "Stages to run, in pipeline order. Default: all of sketch, coloring, book, assets, "
            "videos."),
      field("skip_completed", &RunPipelineParams::skip_completed,
            "Skip stages/pages already complete on disk (default true — the resume behavior)."),
      field("palette", &RunPipelineParams::palette,
            "Marker palette: 1=Copic 358 (default), 2=Honolulu 216, 3=Tombow 108, 0=none."),
      field("simulate", &RunPipelineParams::simulate,
            "Demo mode for recordings and tutorials: drives the UI with a real OS cursor and "
            "keystrokes.\n"
            "It takes over the user's mouse and keyboard and needs the WYN window focused and\n"
            "unobstructed for the whole run. Default false = headless: no OS input, and the run\n"
            "continues while the window is behind other windows or minimized.\n"
            "Set true only when the user explicitly asks for a visible demo."));
};

// The cursor is read as u64, so a negative or fractional number fails as a type or value error.
template <>
struct Record<PipelineStatusParams> {
  static constexpr std::string_view kName = "PipelineStatusParams";
  static constexpr auto kFields = std::make_tuple(
      field("cursor", &PipelineStatusParams::cursor,
            "Event cursor from the previous call's nextCursor (default 0 = from the start)."));
};

// decltype yields a const tuple type, so the const is stripped before taking its size. This count
// sizes the seen array in read_object_form.
template <class R>
constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cv_t<decltype(Record<R>::kFields)>>;

// Calls f(index, field) for every field of R in declaration order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
  // std::apply unpacks kFields into a pack. The comma fold runs left to right, so each i matches
  // the field's position; for an empty record the fold is empty and i goes unused.
  std::apply(
      [&](const auto&... each) {
        [[maybe_unused]] std::size_t i = 0;
        (f(i++, each), ...);
      },
      Record<R>::kFields);
}

// Only declared. An enum is readable only once it has a specialization with kVariants.
template <class E>
struct Enumeration;

// Checked by read_field before the record branch, so enums never reach params_from_value.
template <class T>
concept IsEnumeration = requires {
  Enumeration<T>::kVariants;
};

// The array order is the order names appear in error texts, here "`sketch` or `coloring`".
template <>
struct Enumeration<PageImageStage> {
  static constexpr std::array<std::pair<std::string_view, PageImageStage>, 2> kVariants{{
      {"sketch", PageImageStage::sketch},
      {"coloring", PageImageStage::coloring},
  }};
};

// Two variants, so an unknown name reports "expected `contain` or `cover`".
template <>
struct Enumeration<PageCropMode> {
  static constexpr std::array<std::pair<std::string_view, PageCropMode>, 2> kVariants{{
      {"contain", PageCropMode::contain},
      {"cover", PageCropMode::cover},
  }};
};

// The JSON name "export" maps to export_, which exists because export is a C++ keyword. With ten
// variants the error text lists all of them as "one of `state`, `open`, …" in this order.
template <>
struct Enumeration<CoverAction> {
  static constexpr std::array<std::pair<std::string_view, CoverAction>, 10> kVariants{{
      {"state", CoverAction::state},
      {"open", CoverAction::open},
      {"configure", CoverAction::configure},
      {"respond_template", CoverAction::respond_template},
      {"suggest", CoverAction::suggest},
      {"generate", CoverAction::generate},
      {"background", CoverAction::background},
      {"delete_object", CoverAction::delete_object},
      {"save", CoverAction::save},
      {"export", CoverAction::export_},
  }};
};

// Used for CoverDesignParams.section; "front" and "back" are the only accepted names.
template <>
struct Enumeration<CoverSide> {
  static constexpr std::array<std::pair<std::string_view, CoverSide>, 2> kVariants{{
      {"front", CoverSide::front},
      {"back", CoverSide::back},
  }};
};

}  // namespace wyn::tools::fields
