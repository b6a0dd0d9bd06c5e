#include "app/dispatch.h"

#include <functional>
#include <memory>

#include "app/download_status.h"
#include "app/info_commands.h"
#include "app/link_commands.h"
#include "app/printing.h"
#include "app/server_check.h"
#include "app/settings_commands.h"
#include "app/window_commands.h"
#include "dl/download_command.h"
#include "dl/program_state.h"
#include "util/json.h"

namespace velaro::app {

namespace {

using nlohmann::json;

// How the JSON reader names a value it did not expect.
std::string unexpected_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float: {
      std::string text = v.dump();
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + util::to_compact_json(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_args(std::string_view key, std::string_view command,
                         const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + reason;
}

std::expected<const json*, std::string> find_arg(const json& args, std::string_view command,
                                                 std::string_view key) {
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return std::unexpected(invalid_args(
      key, command,
      "command " + std::string(command) + " missing required key " + std::string(key)));
}

void respond(const platform::Invocation& call, CommandResult result) {
  call.reply(std::move(result));
}

// Ui: inline on the UI thread. Task: on a worker of the runtime. Blocking: on
// its blocking pool, for bodies that wait (a request, a dialog, a file sync),
// so that waits never hold up the workers.
enum class Runs { Ui, Task, Blocking };

using Body = std::function<CommandResult(platform::Shell&, platform::Invocation&)>;
// A body whose answer may come after it returns (a timer, a window's build, a
// desktop service's answer): it owns the call and replies exactly once itself.
// On the UI thread it runs inline, like the other UI commands.
using LaterBody = std::function<void(platform::Shell&, platform::Invocation)>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
  LaterBody later = nullptr;
};

std::string state_missing(std::string_view command) {
  return "state not managed for field `st` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// The UI commands that take the state read it before any page argument.
template <typename F>
Body with_state(std::string_view name, F body) {
  return [name, body](platform::Shell& shell, platform::Invocation& call) -> CommandResult {
    auto app = dl::try_app_state(shell);
    if (!app) return std::unexpected(state_missing(name));
    return body(shell, *app, call);
  };
}

template <typename F>
LaterBody with_state_later(std::string_view name, F body) {
  return [name, body](platform::Shell& shell, platform::Invocation call) {
    auto app = dl::try_app_state(shell);
    if (!app) return call.reply(std::unexpected(state_missing(name)));
    body(shell, *app, std::move(call));
  };
}

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"info", Runs::Ui,
       with_state("info",
                  [](platform::Shell& shell, model::App& app,
                     platform::Invocation&) -> CommandResult { return info(shell, app); })},
      {"notify", Runs::Ui, nullptr,
       [](platform::Shell& shell, platform::Invocation call) {
         auto title = read_text_arg(call.args, "notify", "title");
         if (!title) return call.reply(std::unexpected(title.error()));
         auto body = read_text_arg(call.args, "notify", "body");
         if (!body) return call.reply(std::unexpected(body.error()));
         notify(shell, *title, *body, std::move(call.reply));
       }},
      {"dl_status", Runs::Ui,
       with_state("dl_status",
                  [](platform::Shell&, model::App& app, platform::Invocation&) -> CommandResult {
                    return dl_status(app);
                  })},
      {"dl_reveal", Runs::Ui, nullptr,
       with_state_later("dl_reveal",
                        [](platform::Shell& shell, model::App& app, platform::Invocation call) {
                          auto id = read_text_arg(call.args, "dl_reveal", "id");
                          if (!id) return call.reply(std::unexpected(id.error()));
                          dl_reveal(shell, app, *id, std::move(call.reply));
                        })},
      {"open_path", Runs::Ui, nullptr,
       with_state_later("open_path",
                        [](platform::Shell& shell, model::App& app, platform::Invocation call) {
                          auto path = read_text_arg(call.args, "open_path", "path");
                          if (!path) return call.reply(std::unexpected(path.error()));
                          open_path(shell, app, *path, std::move(call.reply));
                        })},
      {"open_external", Runs::Ui,
       [](platform::Shell& shell, platform::Invocation& call) -> CommandResult {
         auto url = read_text_arg(call.args, "open_external", "url");
         if (!url) return std::unexpected(url.error());
         return open_external(shell, *url);
       }},
      {"set_badge", Runs::Ui,
       [](platform::Shell& shell, platform::Invocation& call) -> CommandResult {
         auto n = read_i64_arg(call.args, "set_badge", "n");
         if (!n) return std::unexpected(n.error());
         return set_badge(shell, *n);
       }},
      {"settings_get", Runs::Ui,
       with_state("settings_get", [](platform::Shell&, model::App& app,
                                     platform::Invocation&) { return settings_get(app); })},
      {"settings_set", Runs::Ui,
       with_state("settings_set",
                  [](platform::Shell& shell, model::App& app,
                     platform::Invocation& call) -> CommandResult {
                    auto patch = read_value_arg(call.args, "settings_set", "patch");
                    if (!patch) return std::unexpected(patch.error());
                    return settings_set(shell, app, *patch);
                  })},
      {"print_window", Runs::Ui,
       [](platform::Shell& shell, platform::Invocation& call) {
         return print_window(shell, call.window_label);
       }},
      {"boot_target", Runs::Ui,
       with_state("boot_target", [](platform::Shell&, model::App& app,
                                    platform::Invocation&) { return boot_target(app); })},
      {"open_window", Runs::Task,
       [](platform::Shell& shell, platform::Invocation& call) -> CommandResult {
         auto url = read_text_arg(call.args, "open_window", "url");
         if (!url) return std::unexpected(url.error());
         auto title = read_text_arg(call.args, "open_window", "title");
         if (!title) return std::unexpected(title.error());
         auto app = dl::try_app_state(shell);
         if (!app) return std::unexpected(state_missing("open_window"));
         return open_window(shell, std::move(app), *url, *title);
       }},
      {"pick_folder", Runs::Task, nullptr,
       [](platform::Shell& shell, platform::Invocation call) {
         auto app = dl::try_app_state(shell);
         if (!app) return call.reply(std::unexpected(state_missing("pick_folder")));
         pick_folder(shell, std::move(app), std::move(call.reply));
       }},
      {"print_html", Runs::Task, nullptr,
       [](platform::Shell& shell, platform::Invocation call) {
         auto html = read_text_arg(call.args, "print_html", "html");
         if (!html) return call.reply(std::unexpected(html.error()));
         auto title = read_text_arg(call.args, "print_html", "title");
         if (!title) return call.reply(std::unexpected(title.error()));
         call.args = nullptr;  // the document lives on in `html` only
         print_html(shell, std::move(*html), std::move(*title), std::move(call.reply));
       }},
      {"check_server", Runs::Blocking,
       [](platform::Shell& shell, platform::Invocation&) -> CommandResult {
         return check_server(dl::app_state(shell));
       }},
      {"download", Runs::Task, nullptr,
       [](platform::Shell& shell, platform::Invocation call) {
         auto app = dl::try_app_state(shell);
         if (!app) return call.reply(std::unexpected(state_missing("download")));
         auto url = read_text_arg(call.args, "download", "url");
         if (!url) return call.reply(std::unexpected(url.error()));
         auto name = read_text_arg(call.args, "download", "name");
         if (!name) return call.reply(std::unexpected(name.error()));
         auto sub = read_text_arg(call.args, "download", "sub");
         if (!sub) return call.reply(std::unexpected(sub.error()));
         dl::download(shell, std::move(app), *url, *name, *sub, std::move(call.reply));
       }},
  };
  return table;
}

}  // namespace

std::expected<std::string, std::string> read_text_arg(const json& args, std::string_view command,
                                                      std::string_view key) {
  auto v = find_arg(args, command, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) {
    return std::unexpected(invalid_args(
        key, command, "invalid type: " + unexpected_kind(**v) + ", expected a string"));
  }
  return (*v)->get<std::string>();
}

std::expected<std::int64_t, std::string> read_i64_arg(const json& args, std::string_view command,
                                                      std::string_view key) {
  auto v = find_arg(args, command, key);
  if (!v) return std::unexpected(v.error());
  const json& value = **v;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::unexpected(
        invalid_args(key, command, "invalid value: integer `" + value.dump() + "`, expected i64"));
  }
  return std::unexpected(
      invalid_args(key, command, "invalid type: " + unexpected_kind(value) + ", expected i64"));
}

std::expected<json, std::string> read_value_arg(const json& args, std::string_view command,
                                                std::string_view key) {
  auto v = find_arg(args, command, key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

bool invoke_handler(platform::Shell& shell, platform::Invocation& call) {
  for (const auto& command : command_table()) {
    if (command.name != call.command) continue;
    if (command.later && command.runs == Runs::Ui) {
      auto reply = call.reply;
      try {
        command.later(shell, std::move(call));
      } catch (const std::exception& e) {
        reply(std::unexpected(std::string(e.what())));
      }
    } else if (command.later) {
      auto moved = std::make_shared<platform::Invocation>(std::move(call));
      shell.runtime().spawn([&shell, &command, moved, app = dl::try_app_state(shell)] {
        auto reply = moved->reply;
        try {
          command.later(shell, std::move(*moved));
        } catch (const std::exception& e) {
          reply(std::unexpected(std::string(e.what())));
        }
      });
    } else if (command.runs == Runs::Ui) {
      respond(call, command.body(shell, call));
    } else {
      auto moved = std::make_shared<platform::Invocation>(std::move(call));
      // The shell and the table outlive the runtime's tasks; the state is held
      // by the task itself for as long as it runs.
      auto task = [&shell, &command, moved, app = dl::try_app_state(shell)] {
        CommandResult result;
        try {
          result = command.body(shell, *moved);
        } catch (const std::exception& e) {
          result = std::unexpected(std::string(e.what()));
        }
        respond(*moved, std::move(result));
      };
      if (command.runs == Runs::Blocking) {
        shell.runtime().spawn_blocking(std::move(task));
      } else {
        shell.runtime().spawn(std::move(task));
      }
    }
    return true;
  }
  return false;
}

void gated_invoke(const context::Grant& grant, platform::Shell& shell, platform::Invocation call) {
  if (auto allowed = context::gate(grant, call.command, call.window_label, call.page_origin,
                                   shell.app_page_origin());
      !allowed) {
    call.reply(std::unexpected(allowed.error()));
    return;
  }
  if (!invoke_handler(shell, call)) {
    call.reply(std::unexpected("Command " + call.command + " not found"));
  }
}

}  // namespace velaro::app
