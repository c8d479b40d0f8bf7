// The tool parameter records: what each tool's arguments are read into.
// Reading is strict about JSON types and lenient about keys; absent and null
// optional fields give no value, and no defaults are filled in (the tool
// bodies do that). The readers are in params.hpp, the field table that
// names each member in param_fields.hpp.
//
//   Tool ToolServer::wyn_open_project(OpenProjectParams p);   // p.path is read
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyn::tools {

enum class PageImageStage { sketch, coloring };
enum class PageCropMode { contain, cover };
enum class CoverAction {
  state,
  open,
  configure,
  respond_template,
  suggest,
  generate,
  background,
  delete_object,
  save,
  export_
};
enum class CoverSide { front, back };

// The variant's JSON name ("export" for CoverAction::export_).
const char* to_string(PageImageStage v);
const char* to_string(PageCropMode v);
const char* to_string(CoverAction v);
const char* to_string(CoverSide v);

struct EmptyParams {};

struct ProviderParam {
  std::string provider;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
};

struct TaskModesParam {
  std::string text;
  std::string sketch;
  std::string coloring;
  std::string book;
};

struct SetupParams {
  std::optional<bool> install;
  std::optional<std::string> msix_path;
  std::optional<std::vector<ProviderParam>> providers;
  std::optional<std::string> active_provider;
  std::optional<TaskModesParam> task_modes;
  std::optional<bool> download_models;
};

struct CreateProjectParams {
  std::string name;
  std::uint32_t pages = 0;
  std::string size;
  std::optional<std::string> workspace;
  std::optional<double> custom_width;
  std::optional<double> custom_height;
  std::optional<std::string> unit;
};

struct OpenProjectParams {
  std::string path;
};

struct CoverDesignParams {
  CoverAction action = CoverAction::state;
  std::optional<CoverSide> section;
  std::optional<std::string> template_id;
  std::optional<bool> suggest_prompt;
  std::optional<std::string> prompt;
  std::optional<std::vector<std::string>> reference_names;
  std::optional<std::string> object_id;
  std::optional<std::map<std::string, std::string>> texts;
};

struct PageImageParam {
  std::uint32_t page = 0;
  std::string path;
};

struct ImportPageImagesParams {
  PageImageStage stage = PageImageStage::sketch;
  std::vector<PageImageParam> images;
  std::optional<PageCropMode> crop_mode;
};

struct RefImageParam {
  std::string path;
  std::string kind;
  std::optional<std::string> label;
  std::optional<std::string> description;
};

struct AddReferenceImagesParams {
  std::vector<RefImageParam> items;
  std::optional<bool> analyze;
};

struct BrainstormParams {
  std::string target_audience;
  std::string theme;
  std::string difficulty;
  std::string style;
  std::string features;
};

struct PlanRowParam {
  std::optional<std::string> index;
  std::string subject;
  std::string sketch_prompt;
  std::optional<std::string> color_prompt;
};

struct SetPlanParams {
  std::vector<PlanRowParam> rows;
};

struct RunPipelineParams {
  std::optional<std::vector<std::string>> stages;
  std::optional<bool> skip_completed;
  std::optional<std::uint32_t> palette;
  std::optional<bool> simulate;
};

struct PipelineStatusParams {
  std::optional<std::uint64_t> cursor;
};

}  // namespace wyn::tools
