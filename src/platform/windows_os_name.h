// How a Windows backend names the system: the registry's edition name where it
// can be read, else a name from the version and product type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velaro::platform {

struct WindowsVersionFacts {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  bool server = false;
  // HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion values; nothing when unreadable.
  std::optional<std::string> product_name;
  std::optional<std::string> edition_id;
};

std::string windows_os_name(const WindowsVersionFacts& facts);

}  // namespace velaro::platform
