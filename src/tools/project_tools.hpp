// The argument lists of the project tools: each tool sends its hook one
// positional JSON array built from its parameter record. The list builders
// shared by several payloads are offered here; each keeps the order given.
//
//   Json rows = plan_rows_json(params.rows);   // [{"color_prompt":"", ...}]
#pragma once

#include <vector>

#include "json/json.hpp"
#include "tools/param_records.hpp"

namespace wyn::tools {

// Rows keep their snake_case parameter names; color_prompt defaults to ""
// and index to null.
Json plan_rows_json(const std::vector<PlanRowParam>& rows);

// {"description", "kind", "label", "path"}; absent label/description: null.
Json reference_images_json(const std::vector<RefImageParam>& items);

// {"page", "path"}.
Json page_images_json(const std::vector<PageImageParam>& images);

}  // namespace wyn::tools
