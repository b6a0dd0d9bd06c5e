/*
 * Builds the info reply from the shell's system description, the build version and the resolved
 * download folder. The two texts from the system and the filesystem have invalid UTF-8 replaced,
 * because the JSON writer needs valid UTF-8.
 */
#include "app/info_commands.h"

#include "context/config.h"
#include "util/text.h"

namespace velaro::app {

nlohmann::json info(platform::Shell& shell, model::App& app) {
  const platform::SystemInfo system = shell.system_info();
  nlohmann::json out = nlohmann::json::object();
  out["app"] = std::string(context::kVersion);
  out["os"] = system.os;
  out["os_name"] = util::replace_invalid_utf8(system.os_name);
  out["arch"] = system.arch;
  out["dl_dir"] =
      util::replace_invalid_utf8(model::resolve_download_dir(app.settings_store).string());
  out["engine"] = system.engine;
  out["ext_login"] = true;
  out["webview"] = system.webview;
  return out;
}

}  // namespace velaro::app
