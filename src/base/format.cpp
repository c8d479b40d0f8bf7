#include "base/format.hpp"

namespace wyn {

// A placeholder without an argument stays as it is written, and an argument
// without a placeholder is left out: both are mistakes the tests catch, and
// neither may throw while an error is being reported.
std::string format_parts(std::string_view pattern, std::initializer_list<std::string_view> args) {
  constexpr std::string_view kPlaceholder = "{}";
  std::size_t size = pattern.size();
  for (auto a : args) size += a.size();
  std::string out;
  out.reserve(size);
  auto next = args.begin();
  for (;;) {
    const auto at = pattern.find(kPlaceholder);
    if (at == std::string_view::npos || next == args.end()) break;
    out.append(pattern.substr(0, at)).append(*next++);
    pattern.remove_prefix(at + kPlaceholder.size());
  }
  out.append(pattern);
  return out;
}

}  // namespace wyn
