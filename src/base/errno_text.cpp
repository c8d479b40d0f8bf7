/*
 * Turns an errno value into text through std::system_category's message.
 */
#include "base/errno_text.hpp"

#include <system_error>

namespace wyn {

std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace wyn
