#include "platform/gtk/system_info.h"

#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/gtk/glib_ref.h"

namespace velaro::platform::gtk {

SystemInfo system_info() {
  SystemInfo info;
  info.os = "linux";
  info.engine = "gtk";
  struct utsname names {};
  const bool have_uname = ::uname(&names) == 0;
  if (have_uname) info.arch = names.machine;
  // GLib reads os-release (/etc, then /usr/lib) and says a bare "Linux" when
  // it names nothing; the kernel's release tells more then.
  auto name = adopt(g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME));
  if (name && *name.get() && std::string_view(name.get()) != "Linux") {
    info.os_name = name.get();
  } else {
    info.os_name = have_uname ? std::string("Linux ") + names.release : "Linux";
  }
  info.webview = std::to_string(webkit_get_major_version()) + "." +
                 std::to_string(webkit_get_minor_version()) + "." +
                 std::to_string(webkit_get_micro_version());
  return info;
}

}  // namespace velaro::platform::gtk
