// Every tool's argument reader on any JSON text: each top-level record reads
// the value or refuses it with a -32602 "failed to deserialize parameters: …"
// error and nothing else; the nested records and the enumerations read it or
// give a reason.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"
#include "tools/params.hpp"

namespace {

using wyn::Json;
namespace tools = wyn::tools;

constexpr std::string_view kPrefix = "failed to deserialize parameters: ";

template <class... Records>
void read_top_level(const std::optional<Json>& arguments) {
  auto read = [&](auto record) {
    auto r = tools::parameters_from_arguments<decltype(record)>(arguments);
    if (r) return;
    WYN_FUZZ_CHECK(r.error().code == -32602);
    WYN_FUZZ_CHECK(r.error().message.starts_with(kPrefix));
    WYN_FUZZ_CHECK(r.error().message.size() > kPrefix.size());
    WYN_FUZZ_CHECK(!r.error().data.has_value());
  };
  (read(Records{}), ...);
}

template <class... Records>
void read_nested(const Json& value) {
  auto read = [&](auto record) {
    auto r = tools::params_from_value<decltype(record)>(value);
    if (!r) WYN_FUZZ_CHECK(!r.error().empty());
  };
  (read(Records{}), ...);
}

template <class... Enums>
void read_enums(const Json& value) {
  auto read = [&](auto e) {
    auto r = tools::read_enum_value<decltype(e)>(value);
    if (r) {
      // A variant read by name is written back under that name.
      WYN_FUZZ_CHECK(value.is_object() || value == tools::to_string(*r));
      return;
    }
    WYN_FUZZ_CHECK(!r.error().empty());
  };
  (read(Enums{}), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = wyn::json::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  read_top_level<tools::EmptyParams, tools::SetupParams, tools::CreateProjectParams,
                 tools::OpenProjectParams, tools::CoverDesignParams, tools::ImportPageImagesParams,
                 tools::AddReferenceImagesParams, tools::BrainstormParams, tools::SetPlanParams,
                 tools::RunPipelineParams, tools::PipelineStatusParams>(*value);
  read_nested<tools::ProviderParam, tools::TaskModesParam, tools::PageImageParam,
              tools::RefImageParam, tools::PlanRowParam>(*value);
  read_enums<tools::PageImageStage, tools::PageCropMode, tools::CoverAction, tools::CoverSide>(
      *value);
  return 0;
}
