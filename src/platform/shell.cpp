#include "platform/shell.h"

namespace velaro::platform {

Opener::~Opener() = default;

}  // namespace velaro::platform
