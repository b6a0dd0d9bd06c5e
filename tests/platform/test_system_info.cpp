// The system's name as the backends give it: GLib's os-release reading on
// Linux, the registry rule on Windows.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/system_info.h"
#include "platform/windows_os_name.h"

namespace {

using velaro::platform::windows_os_name;
using velaro::platform::WindowsVersionFacts;

TEST(WindowsOsName, RegistryNameElseVersionNameElseNumbers) {
  struct Case {
    WindowsVersionFacts facts;
    std::string name;
  } cases[] = {
      {{10, 0, 19045, false, "Windows 10 Pro", "Professional"}, "Windows 10 Pro"},
      // Windows 11 keeps "Windows 10" in ProductName; the edition names it.
      {{10, 0, 22000, false, "Windows 10 Pro", "Professional"}, "Windows 11 Professional"},
      {{10, 0, 26100, false, "Windows 10 Home", "Core"}, "Windows 11 Core"},
      {{10, 0, 21999, false, "Windows 10 Home", "Core"}, "Windows 10 Home"},
      // Unreadable values: named by version and product type.
      {{10, 0, 19045, false, std::nullopt, std::nullopt}, "Windows 10"},
      {{10, 0, 22631, false, "Windows 10 Pro", std::nullopt}, "Windows 11"},
      {{10, 0, 22631, false, std::nullopt, ""}, "Windows 11"},
      {{10, 0, 20348, true, std::nullopt, std::nullopt}, "Windows Server 2016"},
      {{6, 1, 7601, false, std::nullopt, std::nullopt}, "Windows 7"},
      {{6, 3, 9600, true, std::nullopt, std::nullopt}, "Windows Server 2012 R2"},
      {{5, 1, 2600, false, std::nullopt, std::nullopt}, "Windows XP"},
      // A registry that names no edition: the version numbers.
      {{10, 0, 19045, false, "", std::nullopt}, "Windows 10.0.19045"},
      {{11, 2, 30000, false, std::nullopt, std::nullopt}, "Windows 11.2.30000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_os_name(c.facts), c.name)
        << c.facts.major << "." << c.facts.minor << "." << c.facts.build;
  }
}

TEST(SystemInfo, LinuxFacts) {
  const auto info = velaro::platform::gtk::system_info();
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.arch.empty());
  EXPECT_FALSE(info.os_name.empty());
  EXPECT_EQ(info.webview, std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." +
                              std::to_string(webkit_get_micro_version()));
  EXPECT_FALSE(info.engine.empty());
}

}  // namespace
