// The onboarding payload that wyn_setup sends to __wyn_onboard, written out
// compactly as it travels in the call frame.
#include <ostream>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tools/setup_tools.hpp"

namespace wyn::tools {
namespace {

ProviderParam provider(std::string name, std::optional<std::string> key = std::nullopt,
                       std::optional<std::string> model = std::nullopt) {
  return ProviderParam{std::move(name), std::move(key), std::move(model)};
}

// Four mode strings in TaskModesParam field order, which the expected payloads show to be text,
// sketch, coloring, book: text=api, sketch=local, coloring=api, book=local.
TaskModesParam modes() { return TaskModesParam{"api", "local", "api", "local"}; }

// One table row: the instance name, the setup parameters, and the exact compact payload expected
// for them.
struct PayloadCase {
  const char* name;
  SetupParams params;
  const char* payload;
};

// Lets gtest name a failing case by its name field instead of printing the struct's raw bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class Payload : public ::testing::TestWithParam<PayloadCase> {};

// Expected texts are compact JSON with keys in byte order; provider fields that were not given
// appear as null, not left out.
TEST_P(Payload, IsWrittenWithSortedKeysAndNulls) {
  EXPECT_EQ(json::write_compact(onboarding_payload(GetParam().params)), GetParam().payload);
}

// Sets only the four fields under test; install and msix_path stay at their defaults in every
// case.
SetupParams with(std::optional<std::vector<ProviderParam>> providers,
                 std::optional<std::string> active = std::nullopt,
                 std::optional<TaskModesParam> task_modes = std::nullopt,
                 std::optional<bool> download = std::nullopt) {
  SetupParams p;
  p.providers = std::move(providers);
  p.active_provider = std::move(active);
  p.task_modes = std::move(task_modes);
  p.download_models = download;
  return p;
}

// The cases pin down how onboarding_payload fills gaps. With no active provider given, the first
// provider's name is used (openai in the first case), or null when the list is empty.
// downloadModels is true unless given. taskModes appears only when given. With no providers list
// at all, neither providers nor activeProvider is sent, even when an active one was given. The
// final lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Payload,
    ::testing::Values(
        PayloadCase{
            "first_provider_is_active",
            with(std::vector{provider("openai", "sk-1", "gpt-x"), provider("gemini", "g-2")}),
            R"({"activeProvider":"openai","downloadModels":true,"providers":[)"
            R"({"apiKey":"sk-1","model":"gpt-x","provider":"openai"},)"
            R"({"apiKey":"g-2","model":null,"provider":"gemini"}]})"},
        PayloadCase{"given_active_provider", with(std::vector{provider("openai")}, "gemini"),
                    R"({"activeProvider":"gemini","downloadModels":true,"providers":[)"
                    R"({"apiKey":null,"model":null,"provider":"openai"}]})"},
        PayloadCase{"empty_active_provider", with(std::vector{provider("openai")}, ""),
                    R"({"activeProvider":"","downloadModels":true,"providers":[)"
                    R"({"apiKey":null,"model":null,"provider":"openai"}]})"},
        PayloadCase{
            "empty_providers_with_modes", with(std::vector<ProviderParam>{}, std::nullopt, modes()),
            R"({"activeProvider":null,"downloadModels":true,"providers":[],)"
            R"("taskModes":{"book":"local","coloring":"api","sketch":"local","text":"api"}})"},
        PayloadCase{
            "empty_providers_given_active",
            with(std::vector<ProviderParam>{}, "local", modes(), false),
            R"({"activeProvider":"local","downloadModels":false,"providers":[],)"
            R"("taskModes":{"book":"local","coloring":"api","sketch":"local","text":"api"}})"},
        PayloadCase{
            "active_without_providers_is_not_sent", with(std::nullopt, "openai", modes(), true),
            R"({"downloadModels":true,)"
            R"("taskModes":{"book":"local","coloring":"api","sketch":"local","text":"api"}})"},
        PayloadCase{"texts_pass_through_unchanged",
                    with(std::vector{provider("Open AI\n", "k\"ey\\", "")}),
                    R"({"activeProvider":"Open AI\n","downloadModels":true,"providers":[)"
                    R"({"apiKey":"k\"ey\\","model":"","provider":"Open AI\n"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty provider list must give an empty array, as the payloads with "providers":[] expect.
TEST(ProvidersJson, EmptyListGivesEmptyArray) { EXPECT_EQ(providers_json({}), Json::array()); }

}  // namespace
}  // namespace wyn::tools
