/*
 * Picks a display name for the running Windows from registry strings, falling back to a table by
 * version and product type, and finally to the bare version numbers.
 */
#include "platform/windows_os_name.h"

namespace velaro::platform {

namespace {

// The names the system information facility gives by version and product type.
std::optional<std::string> name_by_version(const WindowsVersionFacts& f) {
  if (f.major == 10 && f.minor == 0) {
    if (f.server) return "Windows Server 2016";
    return f.build >= 22000 ? "Windows 11" : "Windows 10";
  }
  if (f.major == 6) {
    switch (f.minor) {
      case 0:
        return f.server ? "Windows Server 2008" : "Windows Vista";
      case 1:
        return f.server ? "Windows Server 2008 R2" : "Windows 7";
      case 2:
        return f.server ? "Windows Server 2012" : "Windows 8";
      case 3:
        return f.server ? "Windows Server 2012 R2" : "Windows 8.1";
      default:
        return std::nullopt;
    }
  }
  if (f.major == 5) {
    switch (f.minor) {
      case 0:
        return "Windows 2000";
      case 1:
        return "Windows XP";
      case 2:
        return f.server ? "Windows Server 2003" : "Windows XP Professional x64 Edition";
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string windows_os_name(const WindowsVersionFacts& f) {
  std::optional<std::string> name;
  // From build 22000 ProductName is ignored: edition "Professional" gives "Windows 11
  // Professional", and a missing or empty edition leaves name unset for the table.
  if (f.major == 10 && f.build >= 22000) {
    // Windows 11 still calls itself "Windows 10" in ProductName.
    if (f.edition_id && !f.edition_id->empty()) name = "Windows 11 " + *f.edition_id;
  } else {
    name = f.product_name;
  }
  if (!name) name = name_by_version(f);
  // A product name that is present but empty skips the table and ends here, so 6.1.7601 becomes
  // "Windows 6.1.7601".
  if (name && !name->empty()) return *name;
  return "Windows " + std::to_string(f.major) + "." + std::to_string(f.minor) + "." +
         std::to_string(f.build);
}

}  // namespace velaro::platform
