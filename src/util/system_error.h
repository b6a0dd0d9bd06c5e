// The system's own text for an error number.
#pragma once

#include <string>

namespace velaro::util {

// "No such file or directory" for ENOENT, in the C locale's words.
std::string system_error_text(int err);

}  // namespace velaro::util
