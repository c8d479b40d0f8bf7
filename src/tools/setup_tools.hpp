// The onboarding payload that wyn_setup hands to the application's
// __wyn_onboard, built from the tool's arguments. API keys travel only here.
//
//   Json payload = onboarding_payload(params);
//   // {"activeProvider":"openai","downloadModels":true,"providers":[...]}
#pragma once

#include <vector>

#include "json/json.hpp"
#include "tools/param_records.hpp"

namespace wyn::tools {

// One {"apiKey","model","provider"} object per entry, in order; absent
// optional members are null.
Json providers_json(const std::vector<ProviderParam>& providers);

// activeProvider and providers only when providers are given, taskModes
// only when given, downloadModels always (true unless given).
Json onboarding_payload(const SetupParams& p);

}  // namespace wyn::tools
