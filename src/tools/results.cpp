/*
 * Turns hook answers and failure texts into the replies that the tool server returns. A success
 * becomes a one-item text content list holding the pretty-printed answer. Every failure path runs
 * through shape, which always uses the internal-error code. When the message mentions one of the
 * application's image markers, shape adds a data object with a fixed code, the parsed report, a
 * next action and retryable set to false.
 */
#include "tools/results.hpp"

#include <exception>
#include <string>

#include "mcp/error_codes.hpp"

namespace wyn::tools {
namespace {

// The application's image-integrity markers, tested in this order.
constexpr std::string_view kImageInvalidMarker = "PROJECT_IMAGE_INVALID";
constexpr std::string_view kPageInputMissingMarker = "PROJECT_PAGE_INPUT_MISSING";
// PAGE_IMPORT_ is matched as a fragment, so any message containing it counts as an image failure,
// whatever follows it.
constexpr std::string_view kPageImportMarker = "PAGE_IMPORT_";
// The report, when the application sends one, follows this prefix.
constexpr std::string_view kReportPrefix = "PROJECT_IMAGE_INVALID: ";

constexpr const char* kImageIntegrityCode = "PROJECT_IMAGE_INVALID";
constexpr const char* kImageIntegrityNextAction =
    "Use wyn_validate_project. Preserve existing files, normalize source artwork through "
    "wyn_import_page_images into empty slots and rebuild affected masks/vectors. Never seed stage "
    "folders, change dimensions to hide the mismatch, or retry paid generation as a repair.";

// The text used when the answer cannot be written out; it still goes back as a success.
constexpr const char* kUnwritableAnswer = "null";

bool carries_image_marker(std::string_view text) {
  return text.find(kImageInvalidMarker) != std::string_view::npos ||
         text.find(kPageInputMissingMarker) != std::string_view::npos ||
         text.find(kPageImportMarker) != std::string_view::npos;
}

// Everything after the first prefix must be one JSON document; a report the
// client cannot trust is better shown as null than half-read.
Json image_integrity_report(std::string_view text) {
  auto at = text.find(kReportPrefix);
  // Example: "PROJECT_IMAGE_INVALID: {\"issues\":[]}" yields {"issues":[]}, while a message
  // holding only PROJECT_PAGE_INPUT_MISSING has no prefix and yields null, although it still gets
  // the data object.
  if (at == std::string_view::npos) return nullptr;
  auto report = json::read(text.substr(at + kReportPrefix.size()));
  if (!report) return nullptr;
  return std::move(*report);
}

mcp::ErrorData shape(std::string text) {
  mcp::ErrorData error{mcp::kInternalError, std::move(text), std::nullopt};
  // Messages without a marker stay plain, with no data member.
  if (!carries_image_marker(error.message)) return error;
  error.data = Json{{"code", kImageIntegrityCode},
                    {"imageIntegrity", image_integrity_report(error.message)},
                    {"nextAction", kImageIntegrityNextAction},
                    {"retryable", false}};
  return error;
}

std::string answer_text(const Json& answer) {
  try {
    return json::write_pretty(answer);
  } catch (const std::exception&) {
    // A throw from write_pretty does not fail the call; the client sees the text null in a
    // non-error result.
    return kUnwritableAnswer;
  }
}

Json text_result(std::string text, bool is_error) {
  Json item{{"text", std::move(text)}, {"type", "text"}};
  return Json{{"content", Json::array({std::move(item)})}, {"isError", is_error}};
}

}  // namespace

// Each of the public entry points below funnels into text_result or shape, so the two reply shapes
// are defined only once.
Json json_result(Json answer) { return text_result(answer_text(answer), false); }

Json argument_error_result(const mcp::ErrorData& error) { return text_result(error.message, true); }

mcp::ErrorData to_tool_error(const AgentError& e) { return shape(format_agent_error(e)); }

mcp::ErrorData to_tool_error(std::string_view plain_message) {
  return shape(std::string(plain_message));
}

mcp::ErrorData to_tool_error(const rt::JoinError& e) { return shape(e.text); }

}  // namespace wyn::tools
