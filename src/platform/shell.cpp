#include "platform/shell.h"

#include "platform/page_call.h"

namespace velaro::platform {

Opener::~Opener() = default;

std::string Shell::app_page_origin() const { return page_origin(app_page_url("")); }

}  // namespace velaro::platform
