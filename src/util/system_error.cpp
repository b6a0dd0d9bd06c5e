/*
 * Turns an errno value into the generic category's message text.
 */
#include "util/system_error.h"

#include <system_error>

namespace velaro::util {

std::string system_error_text(int err) { return std::generic_category().message(err); }

}  // namespace velaro::util
