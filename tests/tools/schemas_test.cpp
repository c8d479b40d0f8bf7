/*
 * Checks the JSON Schema document built for each parameter record, looked up by name through
 * input_schema_of or by type through cached_input_schema. Small documents are compared as exact
 * compact text. The other documents are checked through their root and $defs key layout, the form
 * each field type takes, every description, and the phrase order in long descriptions. The last
 * checks are that a document is built once per type across threads, and that a validator run
 * accepts and refuses the same arguments as the reader. Written keys come out sorted, while
 * required lists keep field declaration order.
 */
#include "tools/schemas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/jsonschema_check.hpp"
#include "tools/records_by_name.hpp"
#include "wyn/installer.hpp"

namespace wyn::tools {
namespace {

using test::input_schema_of;

// The $schema member as it appears in compact text, spliced into the expected strings.
const std::string kDialect = R"("$schema":"https://json-schema.org/draft/2020-12/schema")";

// Compact text of a record's document, with keys sorted and no whitespace.
std::string text_of(const std::string& record) {
  return json::write_compact(*input_schema_of(record));
}

// Where each literal occurs in `text`, failing the test when one is missing or
// out of order.
void expect_in_order(const std::string& text, const std::vector<std::string>& literals) {
  // at moves past each match, so every literal must start after the end of the previous one.
  std::size_t at = 0;
  for (const auto& literal : literals) {
    auto found = text.find(literal, at);
    ASSERT_NE(found, std::string::npos)
        << "missing or out of order: " << literal << "\nin: " << text;
    at = found + literal.size();
  }
}

// Counts newlines plus one, so "a\nb" gives 2 and a text without newlines gives 1.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// EmptyParams has only $schema and type, with no properties or required key.
TEST(InputSchemas, DocumentsWrittenOut) {
  EXPECT_EQ(text_of("EmptyParams"), "{" + kDialect + R"(,"type":"object"})");
  EXPECT_EQ(text_of("OpenProjectParams"),
            "{" + kDialect +
                R"(,"properties":{"path":{"description":"Absolute path of an existing WYN project )"
                R"(folder.","type":"string"}},"required":["path"],"type":"object"})");

  // The sketch prompt's wording is checked by content below; everything else
  // stands here byte for byte.
  const Json& plan = *input_schema_of("SetPlanParams");
  // Written compactly, the description becomes a quoted, escaped JSON string that splices straight
  // into the expected text below.
  const std::string sketch = json::write_compact(
      plan.at(Json::json_pointer("/$defs/PlanRowParam/properties/sketch_prompt/description")));
  // $defs comes before $schema because 'd' sorts before 's'. Inside the text, properties are
  // sorted, while required keeps the order subject, sketch_prompt.
  EXPECT_EQ(
      text_of("SetPlanParams"),
      R"({"$defs":{"PlanRowParam":{"properties":{"color_prompt":{"description":"OPTIONAL — omit )"
      R"(to let WYN auto-author the colors from the sketch prompt at\ncolorize time )"
      R"((recommended). When provided: 100-150 chars, colors only, a color\nfor every element on )"
      R"(the page.","type":["string","null"]},"index":{"description":"'001'-style page index; )"
      R"(omit to assign by position.","type":["string","null"]},"sketch_prompt":{"description":)" +
          sketch +
          R"(,"type":"string"},"subject":{"description":"Short page subject, e.g. \"Axolotl )"
          R"(meets a duckling\".","type":"string"}},"required":["subject","sketch_prompt"],)"
          R"("type":"object"}},)" +
          kDialect +
          R"(,"properties":{"rows":{"description":"One row per page — row count MUST equal the )"
          R"(project's page count (wyn_get_plan.pages).","items":{"$ref":"#/$defs/PlanRowParam"},)"
          R"("type":"array"}},"required":["rows"],"type":"object"})");
}

// The expected root layout of one record's document.
struct Shape {
  const char* record;
  std::vector<std::string> properties;               // in written order
  // Compared with the exact order of the array, so declaration order matters, e.g. stage before
  // images.
  std::optional<std::vector<std::string>> required;  // nullopt: no "required" key
  std::vector<std::string> defs;                     // empty: no "$defs" key
};

// Keys in the object's iteration order, which these tests take as its written order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each record's root keys must match exactly. Records with no required field, such as SetupParams,
// RunPipelineParams and PipelineStatusParams, carry no required key at all.
TEST(InputSchemas, RootShapeOfEveryDocument) {
  const Shape shapes[] = {
      {"EmptyParams", {}, std::nullopt, {}},
      {"SetupParams",
       {"active_provider", "download_models", "install", "msix_path", "providers", "task_modes"},
       std::nullopt,
       {"ProviderParam", "TaskModesParam"}},
      {"CreateProjectParams",
       {"custom_height", "custom_width", "name", "pages", "size", "unit", "workspace"},
       std::vector<std::string>{"name", "pages", "size"},
       {}},
      {"OpenProjectParams", {"path"}, std::vector<std::string>{"path"}, {}},
      {"CoverDesignParams",
       {"action", "object_id", "prompt", "reference_names", "section", "suggest_prompt",
        "template_id", "texts"},
       std::vector<std::string>{"action"},
       {}},
      {"ImportPageImagesParams",
       {"crop_mode", "images", "stage"},
       std::vector<std::string>{"stage", "images"},
       {"PageImageParam"}},
      {"AddReferenceImagesParams",
       {"analyze", "items"},
       std::vector<std::string>{"items"},
       {"RefImageParam"}},
      {"BrainstormParams",
       {"difficulty", "features", "style", "target_audience", "theme"},
       std::vector<std::string>{"target_audience", "theme", "difficulty", "style", "features"},
       {}},
      {"SetPlanParams", {"rows"}, std::vector<std::string>{"rows"}, {"PlanRowParam"}},
      {"RunPipelineParams", {"palette", "simulate", "skip_completed", "stages"}, std::nullopt, {}},
      {"PipelineStatusParams", {"cursor"}, std::nullopt, {}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.record);
    const Json& doc = *input_schema_of(s.record);
    std::vector<std::string> root_keys;
    // Builds the expected root keys in sorted order and leaves out the optional ones the record
    // lacks.
    if (!s.defs.empty()) root_keys.push_back("$defs");
    root_keys.push_back("$schema");
    if (!s.properties.empty()) root_keys.push_back("properties");
    if (s.required) root_keys.push_back("required");
    root_keys.push_back("type");
    EXPECT_EQ(keys_of(doc), root_keys);
    EXPECT_EQ(doc.at("$schema"), "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(doc.at("type"), "object");
    if (!s.properties.empty()) {
      EXPECT_EQ(keys_of(doc.at("properties")), s.properties);
    }
    if (s.required) {
      EXPECT_EQ(doc.at("required"), Json(*s.required));
    }
    if (!s.defs.empty()) {
      EXPECT_EQ(keys_of(doc.at("$defs")), s.defs);
    }
  }
}

// A nested definition has only properties, required and type, with no $schema or description of
// its own.
TEST(InputSchemas, NestedRecordDefinitions) {
  struct Def {
    const char* record;
    const char* name;
    std::vector<std::string> properties;
    std::vector<std::string> required;
  };
  // TaskModesParam requires all four fields, listed in declaration order, while its properties are
  // sorted.
  const Def defs[] = {
      {"SetupParams", "ProviderParam", {"api_key", "model", "provider"}, {"provider"}},
      {"SetupParams",
       "TaskModesParam",
       {"book", "coloring", "sketch", "text"},
       {"text", "sketch", "coloring", "book"}},
      {"ImportPageImagesParams", "PageImageParam", {"page", "path"}, {"page", "path"}},
      {"AddReferenceImagesParams",
       "RefImageParam",
       {"description", "kind", "label", "path"},
       {"path", "kind"}},
      {"SetPlanParams",
       "PlanRowParam",
       {"color_prompt", "index", "sketch_prompt", "subject"},
       {"subject", "sketch_prompt"}},
  };
  for (const auto& d : defs) {
    SCOPED_TRACE(d.name);
    const Json& def = input_schema_of(d.record)->at("$defs").at(d.name);
    EXPECT_EQ(keys_of(def), (std::vector<std::string>{"properties", "required", "type"}));
    EXPECT_EQ(keys_of(def.at("properties")), d.properties);
    EXPECT_EQ(def.at("required"), Json(d.required));
    EXPECT_EQ(def.at("type"), "object");
  }
}

// One property per form a field type takes, without its description.
TEST(InputSchemas, PropertyFormByFieldType) {
  struct Form {
    const char* record;
    const char* pointer;
    const char* schema;
  };
  // Unsigned fields carry a uint32 or uint64 format and minimum 0. Optional fields add "null" to
  // type, and optional enums add null to the enum list. An optional nested record becomes anyOf a
  // $ref and null. A string map uses additionalProperties, and a floating-point field becomes a
  // number with format double.
  const Form forms[] = {
      {"OpenProjectParams", "/properties/path", R"({"type":"string"})"},
      {"CreateProjectParams", "/properties/pages",
       R"({"format":"uint32","minimum":0,"type":"integer"})"},
      {"CoverDesignParams", "/properties/action",
       R"({"enum":["state","open","configure","respond_template","suggest","generate",)"
       R"("background","delete_object","save","export"],"type":"string"})"},
      {"ImportPageImagesParams", "/properties/stage",
       R"({"enum":["sketch","coloring"],"type":"string"})"},
      {"SetPlanParams", "/properties/rows",
       R"({"items":{"$ref":"#/$defs/PlanRowParam"},"type":"array"})"},
      {"CreateProjectParams", "/properties/unit", R"({"type":["string","null"]})"},
      {"SetupParams", "/properties/install", R"({"type":["boolean","null"]})"},
      {"RunPipelineParams", "/properties/palette",
       R"({"format":"uint32","minimum":0,"type":["integer","null"]})"},
      {"PipelineStatusParams", "/properties/cursor",
       R"({"format":"uint64","minimum":0,"type":["integer","null"]})"},
      {"CreateProjectParams", "/properties/custom_width",
       R"({"format":"double","type":["number","null"]})"},
      {"RunPipelineParams", "/properties/stages",
       R"({"items":{"type":"string"},"type":["array","null"]})"},
      {"SetupParams", "/properties/providers",
       R"({"items":{"$ref":"#/$defs/ProviderParam"},"type":["array","null"]})"},
      {"CoverDesignParams", "/properties/texts",
       R"({"additionalProperties":{"type":"string"},"type":["object","null"]})"},
      {"CoverDesignParams", "/properties/section",
       R"({"enum":["front","back",null],"type":["string","null"]})"},
      {"ImportPageImagesParams", "/properties/crop_mode",
       R"({"enum":["contain","cover",null],"type":["string","null"]})"},
      {"SetupParams", "/properties/task_modes",
       R"({"anyOf":[{"$ref":"#/$defs/TaskModesParam"},{"type":"null"}]})"},
      {"ImportPageImagesParams", "/$defs/PageImageParam/properties/page",
       R"({"format":"uint32","minimum":0,"type":"integer"})"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(std::string(f.record) + f.pointer);
    Json property = input_schema_of(f.record)->at(Json::json_pointer(f.pointer));
    // The description is removed so only the form is compared; its wording is checked in
    // Descriptions.
    property.erase("description");
    EXPECT_EQ(json::write_compact(property), f.schema);
  }
  // The two lists of records carry no description at all.
  EXPECT_EQ(
      json::write_compact(input_schema_of("ImportPageImagesParams")->at("properties").at("images")),
      R"({"items":{"$ref":"#/$defs/PageImageParam"},"type":"array"})");
  EXPECT_EQ(json::write_compact(
                input_schema_of("AddReferenceImagesParams")->at("properties").at("items")),
            R"({"items":{"$ref":"#/$defs/RefImageParam"},"type":"array"})");
  // The description of a nullable record stands beside anyOf, not inside it.
  EXPECT_EQ(keys_of(input_schema_of("SetupParams")->at("properties").at("task_modes")),
            (std::vector<std::string>{"anyOf", "description"}));
}

// Each description is compared exactly, embedded line breaks included.
TEST(InputSchemas, Descriptions) {
  struct Description {
    const char* record;
    const char* pointer;
    std::string text;
  };
  // Built from kReleaseHost, so the expected text follows that constant rather than copying it.
  const std::string install =
      "Install WYN first (skipped when a same-or-newer version is installed). Source:\n"
      "msix_path → local build output → " +
      std::string(kReleaseHost) +
      " latest release\n"
      "(resumable download; can take minutes on the first install).";
  // custom_width and custom_height share one description text.
  const std::string custom = "Required when size='custom' (in `unit`).";
  const Description descriptions[] = {
      {"SetupParams", "/properties/install", install},
      {"SetupParams", "/properties/msix_path",
       "Explicit .msix path; omit to auto-resolve (local build, else official download)."},
      {"SetupParams", "/properties/providers", "Cloud AI providers to configure."},
      {"SetupParams", "/properties/active_provider",
       "Which configured provider becomes active; defaults to the first."},
      {"SetupParams", "/properties/task_modes",
       "Per-task API/local routing; omit to keep WYN's current setting."},
      {"SetupParams", "/properties/download_models",
       "When local AI is routed and models (~7.4 GB) are missing, download them."},
      {"SetupParams", "/$defs/ProviderParam/properties/provider", "'openai' or 'google'"},
      {"SetupParams", "/$defs/ProviderParam/properties/api_key",
       "API key for this provider. Ask your user for it; it is stored in WYN's OS keychain."},
      {"SetupParams", "/$defs/ProviderParam/properties/model",
       "Optional model override (otherwise WYN's default for the provider)."},
      {"SetupParams", "/$defs/TaskModesParam/properties/text",
       "'api' or 'local' — chat/plan text generation"},
      {"SetupParams", "/$defs/TaskModesParam/properties/sketch",
       "'api' or 'local' — line-art sketch generation"},
      {"SetupParams", "/$defs/TaskModesParam/properties/coloring", "'api' or 'local' — coloring"},
      {"SetupParams", "/$defs/TaskModesParam/properties/book",
       "'api' or 'local' — book cover/matter images"},
      {"CreateProjectParams", "/properties/name", "Project name (becomes the folder name)."},
      {"CreateProjectParams", "/properties/pages", "Page count, 20-200."},
      {"CreateProjectParams", "/properties/size",
       "'8.5x11' | '8x10' | '8.5x8.5' | '7.5x9.25' | 'a4' | 'custom'"},
      {"CreateProjectParams", "/properties/workspace",
       "Parent folder; omit to use WYN's last-used workspace."},
      {"CreateProjectParams", "/properties/custom_width", custom},
      {"CreateProjectParams", "/properties/custom_height", custom},
      {"CreateProjectParams", "/properties/unit", "'in' (default) or 'cm'"},
      {"CoverDesignParams", "/properties/action",
       "open/state, configure a template or prompt, suggest a project-adapted prompt,\n"
       "generate a full image, generate a background, delete_object, save, or export PDF."},
      {"CoverDesignParams", "/properties/section",
       "Required for configure/respond_template/suggest/generate/background."},
      {"CoverDesignParams", "/properties/template_id",
       "configure only: ID from wyn_cover_templates; use \"none\" to clear. Omit to keep."},
      {"CoverDesignParams", "/properties/suggest_prompt",
       "configure: suggest only if the template changed. respond_template: true accepts, false "
       "declines the pending suggestion."},
      {"CoverDesignParams", "/properties/prompt",
       "configure: full design prompt; background: texture prompt. {Name} tokens attach\n"
       "project entity images; {art_objs} attaches placed front-cover artwork for front "
       "generation. Back generation is text and texture only."},
      {"CoverDesignParams", "/properties/reference_names",
       "configure only: names from state.editor.references, without braces; appended as tokens."},
      {"CoverDesignParams", "/properties/object_id",
       "delete_object only: ID from state.editor.objects. Deleting a full back design\n"
       "restores the elements it replaced. Hidden elements are excluded from export."},
      {"CoverDesignParams", "/properties/texts",
       "configure only: replace existing text objects by id. Get ids/content from state."},
      {"ImportPageImagesParams", "/properties/stage",
       "sketch imports line art; coloring imports colored pages for Process/Finalize."},
      {"ImportPageImagesParams", "/properties/crop_mode",
       "contain (default) preserves all artwork on white; cover crops to fill."},
      {"ImportPageImagesParams", "/$defs/PageImageParam/properties/page",
       "1-based page number within the project."},
      {"ImportPageImagesParams", "/$defs/PageImageParam/properties/path",
       "Absolute local path of source artwork. WYN normalizes it to project pixels."},
      {"AddReferenceImagesParams", "/properties/analyze",
       "Run vision analysis to derive style/appearance descriptions (default true; needs a\n"
       "configured API provider, small API cost)."},
      {"AddReferenceImagesParams", "/$defs/RefImageParam/properties/path",
       "Absolute path of an image file on this machine."},
      {"AddReferenceImagesParams", "/$defs/RefImageParam/properties/kind",
       "'style' (whole-image art style reference) or 'entity' (a recurring character/object)."},
      {"AddReferenceImagesParams", "/$defs/RefImageParam/properties/label",
       "Entity token label — REQUIRED for kind='entity'. Whitespace-free, max 15 chars;\n"
       "plan sketch_prompts reference it as {Label}."},
      {"AddReferenceImagesParams", "/$defs/RefImageParam/properties/description",
       "Optional appearance description; omit to let vision analysis write it."},
      {"BrainstormParams", "/properties/target_audience",
       "Who will color the book, e.g. \"children 5-10\", \"adults who like intricate patterns\"."},
      {"BrainstormParams", "/properties/theme",
       "The book's concept/theme, e.g. \"pond life with a friendly axolotl\"."},
      {"BrainstormParams", "/properties/difficulty",
       "Detail/complexity level, e.g. \"simple bold outlines\" or \"intricate\"."},
      {"BrainstormParams", "/properties/style",
       "Artistic style, e.g. \"cute kawaii, thick clean lines\"."},
      {"BrainstormParams", "/properties/features",
       "Special/unique features, e.g. \"each page hides a tiny snail to find\"."},
      {"RunPipelineParams", "/properties/stages",
       "Stages to run, in pipeline order. Default: all of sketch, coloring, book, assets, videos."},
      {"RunPipelineParams", "/properties/skip_completed",
       "Skip stages/pages already complete on disk (default true — the resume behavior)."},
      {"RunPipelineParams", "/properties/palette",
       "Marker palette: 1=Copic 358 (default), 2=Honolulu 216, 3=Tombow 108, 0=none."},
      {"PipelineStatusParams", "/properties/cursor",
       "Event cursor from the previous call's nextCursor (default 0 = from the start)."},
  };
  // Each pointer must resolve, since at() throws on a missing path and fails the test.
  for (const auto& d : descriptions) {
    SCOPED_TRACE(std::string(d.record) + d.pointer);
    EXPECT_EQ(input_schema_of(d.record)->at(Json::json_pointer(d.pointer)).at("description"),
              d.text);
  }
}

// The two longest descriptions are checked for line count, for having no trailing newline, and for
// phrases in order, rather than byte for byte.
TEST(InputSchemas, LongDescriptionsCarryTheirContentInOrder) {
  const std::string sketch =
      input_schema_of("SetPlanParams")
          ->at(Json::json_pointer("/$defs/PlanRowParam/properties/sketch_prompt"))
          .at("description");
  EXPECT_EQ(line_count(sketch), 4u);
  EXPECT_NE(sketch.back(), '\n');
  expect_in_order(
      sketch, {"MUST START", "composition declaration", "\"Single full-page scene.\"", "default",
               "panels", "user asked", "\"N-panel layout: <each panel's contents>\"", "100-150",
               "LINE-ART", "NO color words", "{Label}", "wyn_get_pool"});

  const std::string simulate =
      input_schema_of("RunPipelineParams")->at("properties").at("simulate").at("description");
  EXPECT_EQ(line_count(simulate), 5u);
  EXPECT_NE(simulate.back(), '\n');
  expect_in_order(
      simulate, {"recordings", "tutorials", "real OS cursor", "keystrokes", "mouse and keyboard",
                 "focused", "unobstructed", "Default false = headless", "no OS input", "minimized",
                 "explicitly asks", "visible demo"});
}

// Four threads must receive the very object the first call built, and its text must be unchanged
// afterwards.
TEST(InputSchemas, BuiltOnceAndSharedAcrossThreads) {
  const Json* first = cached_input_schema<SetupParams>().get();
  const std::string text = json::write_compact(*first);
  std::vector<std::thread> threads;
  std::vector<const Json*> seen(4, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = cached_input_schema<SetupParams>().get(); });
  }
  for (auto& t : threads) t.join();
  for (const Json* s : seen) EXPECT_EQ(s, first);
  EXPECT_EQ(json::write_compact(*cached_input_schema<SetupParams>()), text);
}

// Every document is a valid 2020-12 schema that compiles strictly, and it
// agrees with the argument reader: what it accepts, the reader reads, and
// what it refuses, the reader refuses too.
TEST(InputSchemas, ValidSchemasThatAgreeWithTheReader) {
  // Sample arguments the reader and the schema must both accept or both refuse.
  struct Agreement {
    const char* record;
    std::vector<const char*> accepted;
    std::vector<const char*> refused;
  };
  // CreateProjectParams accepts pages 0, since neither the schema nor the reader enforces the
  // 20-200 range in its description, but it refuses -1 and 2.5. PipelineStatusParams accepts the
  // largest u64, and EmptyParams accepts unknown keys.
  const Agreement agreements[] = {
      {"EmptyParams", {"{}", R"({"anything": [1]})"}, {}},
      {"SetupParams",
       {"{}", R"({"install": true, "providers": [{"provider": "openai", "api_key": null}],
                  "task_modes": {"text": "api", "sketch": "local", "coloring": "api", "book": "api"}})",
        R"({"task_modes": null, "providers": null, "download_models": false})"},
       {R"({"install": "yes"})", R"({"providers": [{"api_key": "k"}]})",
        R"({"task_modes": {"text": "api"}})", R"({"msix_path": 3})"}},
      {"CreateProjectParams",
       {R"({"name": "n", "pages": 24, "size": "a4"})",
        R"({"name": "n", "pages": 0, "size": "custom", "custom_width": 8, "custom_height": 8.5,
            "unit": "in", "workspace": null})"},
       {R"({"name": "n", "size": "a4"})", R"({"name": "n", "pages": -1, "size": "a4"})",
        R"({"name": "n", "pages": 2.5, "size": "a4"})",
        R"({"name": "n", "pages": 2, "size": "a4", "custom_width": "8"})"}},
      {"OpenProjectParams", {R"({"path": "/p"})"}, {"{}", R"({"path": null})"}},
      {"CoverDesignParams",
       {R"({"action": "export"})",
        R"({"action": "configure", "section": "front", "texts": {"a": "b"},
            "reference_names": ["x"], "suggest_prompt": true, "template_id": "none"})",
        R"({"action": "state", "section": null})"},
       {R"({"action": "Export"})", R"({"section": "front"})",
        R"({"action": "state", "section": "top"})", R"({"action": "state", "texts": {"a": 1}})"}},
      {"ImportPageImagesParams",
       {R"({"stage": "sketch", "images": []})",
        R"({"stage": "coloring", "images": [{"page": 1, "path": "/a.png"}], "crop_mode": "cover"})"},
       {R"({"stage": "color", "images": []})", R"({"stage": "sketch"})",
        R"({"stage": "sketch", "images": [{"page": 1}]})",
        R"({"stage": "sketch", "images": [], "crop_mode": "fill"})"}},
      {"AddReferenceImagesParams",
       {R"({"items": [{"path": "/a", "kind": "entity", "label": "Axo"}], "analyze": false})"},
       {R"({"items": [{"path": "/a"}]})", R"({"items": null})"}},
      {"BrainstormParams",
       {R"({"target_audience": "a", "theme": "b", "difficulty": "c", "style": "d", "features": "e"})"},
       {R"({"target_audience": "a", "theme": "b", "difficulty": "c", "style": "d"})",
        R"({"target_audience": 1, "theme": "b", "difficulty": "c", "style": "d", "features": "e"})"}},
      {"SetPlanParams",
       {R"({"rows": []})", R"({"rows": [{"subject": "s", "sketch_prompt": "p", "index": null}]})"},
       {R"({"rows": [{"subject": "s"}]})", R"({"rows": "x"})"}},
      {"RunPipelineParams",
       {"{}", R"({"stages": ["sketch"], "skip_completed": true, "palette": 2, "simulate": null})"},
       {R"({"stages": [1]})", R"({"palette": -2})", R"({"simulate": "no"})"}},
      {"PipelineStatusParams",
       {"{}", R"({"cursor": 18446744073709551615})", R"({"cursor": null})"},
       {R"({"cursor": -1})", R"({"cursor": 1.5})"}},
  };
  Json documents = Json::array();
  for (const auto& a : agreements) {
    Json accept = Json::array();
    Json reject = Json::array();
    for (const char* text : a.accepted) {
      auto v = json::read(text);
      ASSERT_TRUE(v.ok()) << text;
      // The streamed message, which reads error->message, is evaluated only when the expectation
      // fails, and that happens only when error holds a value.
      auto error = test::arguments_error(a.record, *v);
      EXPECT_FALSE(error.has_value()) << a.record << " " << text << ": " << error->message;
      accept.push_back(*v);
    }
    for (const char* text : a.refused) {
      auto v = json::read(text);
      ASSERT_TRUE(v.ok()) << text;
      EXPECT_TRUE(test::arguments_error(a.record, *v).has_value()) << a.record << " " << text;
      reject.push_back(*v);
    }
    documents.push_back({{"name", a.record},
                         {"schema", *input_schema_of(a.record)},
                         {"accept", accept},
                         {"reject", reject}});
  }
  // There must be one entry per top-level record, so a new record without agreement cases fails
  // here.
  ASSERT_EQ(documents.size(), test::top_level_records().size());
  // The validator must itself tell a broken document from a good one.
  documents.push_back({{"name", "control"}, {"schema", {{"type", "object"}, {"propertes", {}}}}});
  // The validator must compile each schema and test the accept and reject samples against it. Each
  // problem it reports begins with its document's name.
  Json problems = test::jsonschema_problems({{"documents", documents}});
  // Exactly one problem is allowed, the control's, so any real document or sample that disagrees
  // fails the test.
  ASSERT_EQ(problems.size(), 1u) << json::write_pretty(problems);
  // rfind with position 0 returning 0 means the problem text starts with "control:".
  EXPECT_EQ(problems[0].get<std::string>().rfind("control:", 0), 0u) << problems[0];
}

}  // namespace
}  // namespace wyn::tools
