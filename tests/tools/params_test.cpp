/*
 * Checks how parameters_from_arguments turns a tool call's arguments into the parameter records,
 * and which error it reports when it cannot. Most tests hand expect_cases a table of rows, each
 * naming a record by string, with a JSON text and an expected reason; the error must then carry
 * code -32602, kPrefix followed by that reason, and no data. Typed tests use read_ok to get a
 * record back and check its fields, covering the array form of nested records, null optionals and
 * -0. The last tests read nested records and enum values directly.
 */
#include "tools/params.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tools/records_by_name.hpp"

namespace wyn::tools {
namespace {

// Every parameter error message starts with this text; expect_cases puts it before each expected
// reason.
constexpr const char* kPrefix = "failed to deserialize parameters: ";
// The ten cover action names in the order the unknown-variant message lists them, which is also
// the order of the CoverAction rows in EveryVariantByItsJsonName.
constexpr const char* kCoverActions =
    "one of `state`, `open`, `configure`, `respond_template`, `suggest`, `generate`, "
    "`background`, `delete_object`, `save`, `export`";

// Reads `arguments` (nullptr: absent) into the named top-level record and
// returns the error, or nullopt when the record was read.
std::optional<mcp::ErrorData> read_error(const std::string& record, const char* arguments) {
  // Stays empty when arguments is nullptr, which the reader takes as a call with no arguments
  // member.
  std::optional<Json> args;
  if (arguments) {
    auto parsed = json::read(arguments);
    // Malformed test JSON marks the test failed, but the row still runs with args left empty, as
    // if the arguments were absent.
    if (!parsed) ADD_FAILURE() << "test arguments are not JSON: " << arguments;
    if (parsed) args = std::move(*parsed);
  }
  // A record name not in the table makes map::at throw std::out_of_range.
  return test::arguments_error(record, args);
}

// Reads arguments straight into T. A parse or read failure becomes a test failure and a default T
// is returned, so the caller's field checks still run and fail visibly.
template <class T>
T read_ok(const char* arguments) {
  auto parsed = json::read(arguments);
  EXPECT_TRUE(parsed.ok()) << arguments;
  // Malformed text falls back to an empty object, not to absent arguments.
  auto r = parameters_from_arguments<T>(std::optional<Json>(parsed ? *parsed : Json::object()));
  EXPECT_TRUE(r.ok()) << arguments << " -> " << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

// One table row for expect_cases; several records can share one table.
struct Case {
  const char* record;
  const char* arguments;  // nullptr: the call had no arguments member
  std::string reason;     // empty: the record is read
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Names the row in any failure below, since one TEST checks many rows.
    SCOPED_TRACE(std::string(c.record) + " " + (c.arguments ? c.arguments : "<absent>"));
    auto error = read_error(c.record, c.arguments);
    if (c.reason.empty()) {
      // gtest evaluates the streamed message only on failure, so error->message is read only when
      // an error is present.
      EXPECT_FALSE(error.has_value()) << error->message;
      continue;
    }
    // ASSERT returns from expect_cases, so a missing error also skips the later rows of the table.
    ASSERT_TRUE(error.has_value());
    // -32602 is the JSON-RPC invalid params code.
    EXPECT_EQ(error->code, -32602);
    EXPECT_EQ(error->message, kPrefix + c.reason);
    EXPECT_FALSE(error->data.has_value());
  }
}

// Each reason names only the missing field, in backticks. Absent arguments read like an empty
// object, so the first required field is reported; the task_modes row lacks only book of its four
// fields.
TEST(ParamsReading, MissingRequiredField) {
  expect_cases({
      {"CreateProjectParams", nullptr, "missing field `name`"},
      {"CreateProjectParams", R"({"name": "a", "pages": 24})", "missing field `size`"},
      // Keys are matched exactly; another letter case is just an unknown key.
      {"CreateProjectParams", R"({"Name": "a", "pages": 24, "size": "a4"})",
       "missing field `name`"},
      {"OpenProjectParams", "{}", "missing field `path`"},
      {"CoverDesignParams", R"({"section": "front"})", "missing field `action`"},
      {"ImportPageImagesParams", R"({"images": []})", "missing field `stage`"},
      // The first missing field in declaration order, not in key order.
      {"BrainstormParams", R"({"theme": "t"})", "missing field `target_audience`"},
      {"BrainstormParams",
       R"({"target_audience": "a", "theme": "b", "difficulty": "c", "style": "d"})",
       "missing field `features`"},
      // Inside a nested record the reason carries no position.
      {"SetPlanParams",
       R"({"rows": [{"subject": "a", "sketch_prompt": "p"}, {"subject": "b", "sketch_prompt": "q"},
                    {"sketch_prompt": "r"}]})",
       "missing field `subject`"},
      {"SetupParams", R"({"providers": [{"model": "m"}]})", "missing field `provider`"},
      {"SetupParams", R"({"task_modes": {"text": "api", "sketch": "api", "coloring": "api"}})",
       "missing field `book`"},
      {"AddReferenceImagesParams", R"({"items": [{"path": "/a.png"}]})", "missing field `kind`"},
  });
}

// The reason names the received value by JSON kind (integer, floating point, string in quotes,
// boolean, null, map, sequence) and the type expected: u32, u64, f64, a string, a boolean, a
// sequence, a map, or struct and its name. A number with a fraction or exponent counts as floating
// point even when whole, so 2.4e1 shows as 24.0. Enum fields accept a name or a one-entry map,
// hence "expected string or map"; inside the map form the value must be null, hence "expected
// unit".
TEST(ParamsReading, InvalidType) {
  expect_cases({
      // Keys are visited in byte-wise order: name fails before pages and size.
      {"CreateProjectParams", R"({"size": 5, "pages": 24, "name": 7})",
       "invalid type: integer `7`, expected a string"},
      // A type failure wins over a required field that is missing.
      {"CreateProjectParams", R"({"pages": "24"})", R"(invalid type: string "24", expected u32)"},
      {"CreateProjectParams", R"({"pages": 24.5})",
       "invalid type: floating point `24.5`, expected u32"},
      {"CreateProjectParams", R"({"pages": 24.0})",
       "invalid type: floating point `24.0`, expected u32"},
      {"CreateProjectParams", R"({"pages": 2.4e1})",
       "invalid type: floating point `24.0`, expected u32"},
      {"CreateProjectParams", R"({"pages": null})", "invalid type: null, expected u32"},
      {"CreateProjectParams", R"({"pages": "a\"b\\c"})",
       R"(invalid type: string "a\"b\\c", expected u32)"},
      {"CreateProjectParams", R"({"name": "a", "pages": 2, "size": "a4", "custom_width": "8"})",
       R"(invalid type: string "8", expected f64)"},
      {"CreateProjectParams", R"({"custom_height": true})",
       "invalid type: boolean `true`, expected f64"},
      {"PipelineStatusParams", R"({"cursor": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"PipelineStatusParams", R"({"cursor": "1"})", R"(invalid type: string "1", expected u64)"},
      {"SetupParams", R"({"install": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {"SetupParams", R"({"task_modes": "api"})",
       R"(invalid type: string "api", expected struct TaskModesParam)"},
      {"SetupParams", R"({"providers": [5]})",
       "invalid type: integer `5`, expected struct ProviderParam"},
      {"SetupParams", R"({"providers": {"provider": "openai"}})",
       "invalid type: map, expected a sequence"},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": null})",
       "invalid type: null, expected a sequence"},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": ["x"]})",
       R"(invalid type: string "x", expected struct PageImageParam)"},
      {"CoverDesignParams", R"({"action": "configure", "texts": {"t1": 5}})",
       "invalid type: integer `5`, expected a string"},
      {"CoverDesignParams", R"({"action": "configure", "texts": []})",
       "invalid type: sequence, expected a map"},
      {"CoverDesignParams", R"({"action": "configure", "reference_names": [false]})",
       "invalid type: boolean `false`, expected a string"},
      {"RunPipelineParams", R"({"stages": "sketch"})",
       R"(invalid type: string "sketch", expected a sequence)"},
      {"RunPipelineParams", R"({"stages": [1]})", "invalid type: integer `1`, expected a string"},
      {"RunPipelineParams", R"({"simulate": 1})", "invalid type: integer `1`, expected a boolean"},
      // Inside a nested record, a type failure comes before a missing field.
      {"SetPlanParams", R"({"rows": [{"sketch_prompt": 5}]})",
       "invalid type: integer `5`, expected a string"},
      {"SetPlanParams", R"({"rows": {"x": 1}})", "invalid type: map, expected a sequence"},
      {"CoverDesignParams", R"({"action": {"save": true}})",
       "invalid type: boolean `true`, expected unit"},
      {"CoverDesignParams", R"({"action": null})", "invalid type: null, expected string or map"},
      {"CoverDesignParams", R"({"action": 3})",
       "invalid type: integer `3`, expected string or map"},
      {"CoverDesignParams", R"({"action": ["save"]})",
       "invalid type: sequence, expected string or map"},
      {"ImportPageImagesParams", R"({"stage": null, "images": []})",
       "invalid type: null, expected string or map"},
      {"CoverDesignParams", R"({"action": "state", "section": false})",
       "invalid type: boolean `false`, expected string or map"},
  });
}

// Values of the right kind but outside the field's range: u32 ends at 4294967295, so 4294967296
// fails, and any negative integer fails for an unsigned field. The map form of an enum needs
// exactly one key, so both {} and a two-key map fail.
TEST(ParamsReading, InvalidValue) {
  expect_cases({
      {"CreateProjectParams", R"({"pages": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"CreateProjectParams", R"({"pages": -1})", "invalid value: integer `-1`, expected u32"},
      {"RunPipelineParams", R"({"palette": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {"RunPipelineParams", R"({"palette": -9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {"PipelineStatusParams", R"({"cursor": -1})", "invalid value: integer `-1`, expected u64"},
      {"CoverDesignParams", R"({"action": {}})",
       "invalid value: map, expected map with a single key"},
      {"CoverDesignParams", R"({"action": {"open": null, "save": null}})",
       "invalid value: map, expected map with a single key"},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [], "crop_mode": {}})",
       "invalid value: map, expected map with a single key"},
  });
}

// Nested records can also be given as an array of their fields in declaration order. Too few
// elements names the struct and its field count; too many gives the fewer-elements message.
// PageImageParam holds page then path, so [3] is one short of 2, and PlanRowParam has four fields,
// so five elements are one too many.
TEST(ParamsReading, InvalidLengthOfArrayForm) {
  expect_cases({
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [[3]]})",
       "invalid length 1, expected struct PageImageParam with 2 elements"},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [[]]})",
       "invalid length 0, expected struct PageImageParam with 2 elements"},
      // Surplus elements are not read, whatever they hold.
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [[3, "/p.png", true]]})",
       "invalid length 3, expected fewer elements in array"},
      // Type failures of the elements read come first.
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [["3"]]})",
       R"(invalid type: string "3", expected u32)"},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [[3, 4, true]]})",
       "invalid type: integer `4`, expected a string"},
      {"SetupParams", R"({"task_modes": ["api", "api", "api"]})",
       "invalid length 3, expected struct TaskModesParam with 4 elements"},
      // Optional fields still take their place in the array form.
      {"SetupParams", R"({"providers": [["openai"]]})",
       "invalid length 1, expected struct ProviderParam with 3 elements"},
      {"AddReferenceImagesParams", R"({"items": [["/a.png", "style"]]})",
       "invalid length 2, expected struct RefImageParam with 4 elements"},
      {"SetPlanParams", R"({"rows": [["001", "s", "p", null, "x"]]})",
       "invalid length 5, expected fewer elements in array"},
  });
}

// Variant names match case-sensitively. The expected part lists the names in backticks: "one of"
// with commas for ten, "`a` or `b`" for two.
TEST(ParamsReading, UnknownVariant) {
  expect_cases({
      {"CoverDesignParams", R"({"action": "Open"})",
       std::string("unknown variant `Open`, expected ") + kCoverActions},
      {"CoverDesignParams", R"({"action": "export_"})",
       std::string("unknown variant `export_`, expected ") + kCoverActions},
      // In the one-entry form the key is checked before the value.
      {"CoverDesignParams", R"({"action": {"Save": true}})",
       std::string("unknown variant `Save`, expected ") + kCoverActions},
      {"ImportPageImagesParams", R"({"stage": "color", "images": []})",
       "unknown variant `color`, expected `sketch` or `coloring`"},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": [], "crop_mode": "Cover"})",
       "unknown variant `Cover`, expected `contain` or `cover`"},
      {"CoverDesignParams", R"({"action": "state", "section": "side"})",
       "unknown variant `side`, expected `front` or `back`"},
      // The name is shown exactly as received, not escaped.
      {"CoverDesignParams", R"({"action": "state", "section": "a\"b\\c\n"})",
       "unknown variant `a\"b\\c\n`, expected `front` or `back`"},
      {"CoverDesignParams", R"({"action": "state", "section": ""})",
       "unknown variant ``, expected `front` or `back`"},
  });
}

// An empty reason means the read must succeed. Unknown keys, even near-misses such as installl or
// Install, are ignored; null counts as an absent optional; and 0, 4294967295 for u32 and
// 18446744073709551615 for u64 are in range.
TEST(ParamsReading, AcceptedArguments) {
  expect_cases({
      {"EmptyParams", nullptr, ""},
      {"EmptyParams", "{}", ""},
      {"EmptyParams", R"({"x": 1, "y": {"deep": [null, "z"]}})", ""},
      {"CreateProjectParams", R"({"name": "a", "pages": 4294967295, "size": "a4"})", ""},
      {"CreateProjectParams", R"({"name": "", "pages": 0, "size": "", "custom_width": null})", ""},
      {"PipelineStatusParams", R"({"cursor": 18446744073709551615})", ""},
      {"PipelineStatusParams", "{}", ""},
      {"ImportPageImagesParams", R"({"stage": "sketch", "images": []})", ""},
      {"CoverDesignParams", R"({"action": {"save": null}, "section": null})", ""},
      {"SetupParams", R"({"task_modes": ["api", "local", "api", "local"], "providers": []})", ""},
      {"SetupParams", R"({"installl": 5, "Install": "x", "extra": [1, 2]})", ""},
      {"RunPipelineParams", R"({"stages": [], "palette": 0})", ""},
  });
}

// Checks the values read, not only success: strings keep spaces, integers keep the full u32 and
// u64 range, and fields not given stay empty.
TEST(ParamsReading, ReadsEveryFieldType) {
  auto create = read_ok<CreateProjectParams>(
      R"({"name": " My Book ", "pages": 24, "size": "custom", "custom_width": 8,
          "custom_height": 8.25, "workspace": "/w"})");
  EXPECT_EQ(create.name, " My Book ");  // taken unchanged
  EXPECT_EQ(create.pages, 24u);
  EXPECT_EQ(create.size, "custom");
  EXPECT_EQ(create.workspace, "/w");
  // An integer JSON number is accepted where f64 is expected, though a whole float is refused for
  // u32.
  EXPECT_EQ(create.custom_width, 8.0);
  EXPECT_EQ(create.custom_height, 8.25);
  EXPECT_FALSE(create.unit.has_value());

  auto cover = read_ok<CoverDesignParams>(
      R"({"action": "export", "section": {"back": null}, "texts": {"t2": "b", "t1": "a"},
          "reference_names": ["Axo", "Duck"], "suggest_prompt": false})");
  // The JSON name export reads as the enumerator export_.
  EXPECT_EQ(cover.action, CoverAction::export_);
  // The section was given in the one-entry form {"back": null}.
  EXPECT_EQ(cover.section, CoverSide::back);
  ASSERT_TRUE(cover.texts.has_value());
  EXPECT_EQ(*cover.texts, (std::map<std::string, std::string>{{"t1", "a"}, {"t2", "b"}}));
  EXPECT_EQ(cover.reference_names, (std::vector<std::string>{"Axo", "Duck"}));
  EXPECT_EQ(cover.suggest_prompt, false);
  EXPECT_FALSE(cover.prompt.has_value());

  auto status = read_ok<PipelineStatusParams>(R"({"cursor": 18446744073709551615})");
  EXPECT_EQ(status.cursor, 18446744073709551615ull);

  auto run = read_ok<RunPipelineParams>(
      R"({"stages": ["sketch", "book"], "skip_completed": true, "palette": 4294967295})");
  EXPECT_EQ(run.stages, (std::vector<std::string>{"sketch", "book"}));
  EXPECT_EQ(run.skip_completed, true);
  EXPECT_EQ(run.palette, 4294967295u);
  EXPECT_FALSE(run.simulate.has_value());
}

// -0 is the integer 0 for every unsigned field; -0.0 stays a float.
TEST(ParamsReading, NegativeZeroIsZero) {
  // Only -0 written as an integer reads as 0; the same zero written as a float is refused by the
  // rows below and printed as -0.0.
  auto create = read_ok<CreateProjectParams>(R"({"name": "a", "pages": -0, "size": "a4"})");
  EXPECT_EQ(create.pages, 0u);
  auto status = read_ok<PipelineStatusParams>(R"({"cursor": -0})");
  EXPECT_EQ(status.cursor, 0u);
  auto run = read_ok<RunPipelineParams>(R"({"palette": -0})");
  EXPECT_EQ(run.palette, 0u);
  // The rule also holds for the page element in a nested record's array form.
  auto import =
      read_ok<ImportPageImagesParams>(R"({"stage": "sketch", "images": [[-0, "/p.png"]]})");
  ASSERT_EQ(import.images.size(), 1u);
  EXPECT_EQ(import.images[0].page, 0u);
  expect_cases({
      {"CreateProjectParams", R"({"name": "a", "pages": -0.0, "size": "a4"})",
       "invalid type: floating point `-0.0`, expected u32"},
      {"PipelineStatusParams", R"({"cursor": -0e0})",
       "invalid type: floating point `-0.0`, expected u64"},
  });
}

// The array and object forms can be mixed within one list and give the same fields.
TEST(ParamsReading, ArrayFormReadsLikeObjectForm) {
  auto import = read_ok<ImportPageImagesParams>(
      R"({"stage": "coloring", "crop_mode": "cover",
          "images": [[3, "/p.png"], {"path": "/q.png", "page": 4}]})");
  EXPECT_EQ(import.stage, PageImageStage::coloring);
  EXPECT_EQ(import.crop_mode, PageCropMode::cover);
  ASSERT_EQ(import.images.size(), 2u);
  EXPECT_EQ(import.images[0].page, 3u);
  EXPECT_EQ(import.images[0].path, "/p.png");
  EXPECT_EQ(import.images[1].page, 4u);
  EXPECT_EQ(import.images[1].path, "/q.png");

  // ProviderParam's array order is provider, api_key, model; a null element leaves that optional
  // empty, as with google here.
  auto setup = read_ok<SetupParams>(
      R"({"providers": [{"provider": "openai", "api_key": "k"}, ["google", null, "m"]],
          "task_modes": ["api", "local", "api", "local"]})");
  ASSERT_TRUE(setup.providers.has_value());
  ASSERT_EQ(setup.providers->size(), 2u);
  EXPECT_EQ((*setup.providers)[0].provider, "openai");
  EXPECT_EQ((*setup.providers)[0].api_key, "k");
  EXPECT_FALSE((*setup.providers)[0].model.has_value());
  EXPECT_EQ((*setup.providers)[1].provider, "google");
  EXPECT_FALSE((*setup.providers)[1].api_key.has_value());
  EXPECT_EQ((*setup.providers)[1].model, "m");
  ASSERT_TRUE(setup.task_modes.has_value());
  EXPECT_EQ(setup.task_modes->text, "api");
  EXPECT_EQ(setup.task_modes->sketch, "local");
  EXPECT_EQ(setup.task_modes->coloring, "api");
  EXPECT_EQ(setup.task_modes->book, "local");
  // Only the fields given have values; the reader fills in no defaults.
  EXPECT_FALSE(setup.install.has_value());
  EXPECT_FALSE(setup.msix_path.has_value());
  EXPECT_FALSE(setup.active_provider.has_value());
  EXPECT_FALSE(setup.download_models.has_value());

  // PlanRowParam's array order is index, subject, sketch_prompt, color_prompt.
  auto plan =
      read_ok<SetPlanParams>(R"({"rows": [[null, "s", "p", null], ["002", "t", "q", "c"]]})");
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_FALSE(plan.rows[0].index.has_value());
  EXPECT_EQ(plan.rows[0].subject, "s");
  EXPECT_EQ(plan.rows[0].sketch_prompt, "p");
  EXPECT_FALSE(plan.rows[0].color_prompt.has_value());
  EXPECT_EQ(plan.rows[1].index, "002");
  EXPECT_EQ(plan.rows[1].color_prompt, "c");
}

// Every optional given as null reads as empty, whether a scalar, a list, a map, a nested record or
// a field of one.
TEST(ParamsReading, NullOptionalIsLikeAbsent) {
  auto setup = read_ok<SetupParams>(
      R"({"install": null, "msix_path": null, "providers": null, "active_provider": null,
          "task_modes": null, "download_models": null})");
  EXPECT_FALSE(setup.install || setup.msix_path || setup.providers || setup.active_provider ||
               setup.task_modes || setup.download_models);

  auto cover = read_ok<CoverDesignParams>(
      R"({"action": "state", "section": null, "template_id": null, "suggest_prompt": null,
          "prompt": null, "reference_names": null, "object_id": null, "texts": null})");
  EXPECT_EQ(cover.action, CoverAction::state);
  EXPECT_FALSE(cover.section || cover.template_id || cover.suggest_prompt || cover.prompt ||
               cover.reference_names || cover.object_id || cover.texts);

  auto refs = read_ok<AddReferenceImagesParams>(
      R"({"items": [{"path": "/a", "kind": "entity", "label": null, "description": null}],
          "analyze": null})");
  ASSERT_EQ(refs.items.size(), 1u);
  EXPECT_FALSE(refs.items[0].label || refs.items[0].description || refs.analyze);
}

// params_from_value reads one nested record from a bare Json and returns just the reason, without
// kPrefix. A value that is neither object nor array names the struct; the length message says
// element, not elements, for a one-field record.
TEST(ParamsReading, NestedRecordOutsideObjectOrArrayNamesTheStruct) {
  const std::pair<std::string, std::string> cases[] = {
      {params_from_value<PlanRowParam>(Json("x")).error(),
       R"(invalid type: string "x", expected struct PlanRowParam)"},
      {params_from_value<RefImageParam>(Json(nullptr)).error(),
       "invalid type: null, expected struct RefImageParam"},
      {params_from_value<OpenProjectParams>(Json::array()).error(),
       "invalid length 0, expected struct OpenProjectParams with 1 element"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// For each variant checks that to_string gives its JSON name and that read_enum_value reads both
// the plain name and the one-entry map {name: null} back to that same variant.
template <class E>
void expect_variants_round_trip(std::initializer_list<std::pair<E, const char*>> variants) {
  for (const auto& [variant, name] : variants) {
    EXPECT_STREQ(to_string(variant), name);
    auto read = read_enum_value<E>(Json(name));
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_EQ(*read, variant) << name;
    auto one_entry = read_enum_value<E>(Json{{name, nullptr}});
    ASSERT_TRUE(one_entry.ok()) << name;
    EXPECT_EQ(*one_entry, variant) << name;
  }
}

// The ten CoverAction rows follow the order of kCoverActions.
TEST(ParamsReading, EveryVariantByItsJsonName) {
  expect_variants_round_trip<PageImageStage>(
      {{PageImageStage::sketch, "sketch"}, {PageImageStage::coloring, "coloring"}});
  expect_variants_round_trip<PageCropMode>(
      {{PageCropMode::contain, "contain"}, {PageCropMode::cover, "cover"}});
  expect_variants_round_trip<CoverSide>({{CoverSide::front, "front"}, {CoverSide::back, "back"}});
  expect_variants_round_trip<CoverAction>({{CoverAction::state, "state"},
                                           {CoverAction::open, "open"},
                                           {CoverAction::configure, "configure"},
                                           {CoverAction::respond_template, "respond_template"},
                                           {CoverAction::suggest, "suggest"},
                                           {CoverAction::generate, "generate"},
                                           {CoverAction::background, "background"},
                                           {CoverAction::delete_object, "delete_object"},
                                           {CoverAction::save, "save"},
                                           {CoverAction::export_, "export"}});
}

}  // namespace
}  // namespace wyn::tools
