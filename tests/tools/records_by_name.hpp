// The eleven top-level parameter records by name, so a table of test cases
// can name the record it reads.
//
//   auto error = wyn::test::arguments_error("OpenProjectParams", Json::object());
//   const Json& schema = *wyn::test::input_schema_of("OpenProjectParams");
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/params.hpp"
#include "tools/schemas.hpp"

namespace wyn::test {

// One record seen without its type: a reader that keeps only the error, and the record's input
// schema.
struct RecordEntry {
  std::function<std::optional<mcp::ErrorData>(const std::optional<Json>&)> read_error;
  std::shared_ptr<const Json> schema;
};

// The lambda captures nothing and drops a record that was read, so entries for every record type
// share one signature.
template <class T>
RecordEntry record_entry() {
  return {[](const std::optional<Json>& arguments) -> std::optional<mcp::ErrorData> {
            auto r = tools::parameters_from_arguments<T>(arguments);
            if (r) return std::nullopt;
            return r.error();
          },
          tools::cached_input_schema<T>()};
}

inline const std::map<std::string, RecordEntry>& top_level_records() {
  using namespace tools;
  // Built once on the first call, which the language makes thread-safe for a function-local
  // static; the keys are the names test tables pass as strings.
  static const std::map<std::string, RecordEntry> records = {
      {"EmptyParams", record_entry<EmptyParams>()},
      {"SetupParams", record_entry<SetupParams>()},
      {"CreateProjectParams", record_entry<CreateProjectParams>()},
      {"OpenProjectParams", record_entry<OpenProjectParams>()},
      {"CoverDesignParams", record_entry<CoverDesignParams>()},
      {"ImportPageImagesParams", record_entry<ImportPageImagesParams>()},
      {"AddReferenceImagesParams", record_entry<AddReferenceImagesParams>()},
      {"BrainstormParams", record_entry<BrainstormParams>()},
      {"SetPlanParams", record_entry<SetPlanParams>()},
      {"RunPipelineParams", record_entry<RunPipelineParams>()},
      {"PipelineStatusParams", record_entry<PipelineStatusParams>()},
  };
  return records;
}

// The reader's error for `arguments` (absent: nullopt), or nullopt when read.
inline std::optional<mcp::ErrorData> arguments_error(const std::string& record,
                                                     const std::optional<Json>& arguments) {
  // map::at throws std::out_of_range for a name not in the table, so a misspelled record name
  // fails loudly instead of reading nothing.
  return top_level_records().at(record).read_error(arguments);
}

// Returns a reference into the static table, valid for the whole run.
inline const std::shared_ptr<const Json>& input_schema_of(const std::string& record) {
  return top_level_records().at(record).schema;
}

}  // namespace wyn::test
