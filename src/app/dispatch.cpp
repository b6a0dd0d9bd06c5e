/*
 * Routes a page call to its command's body. gated_invoke asks the gate first. invoke_handler then
 * picks the command's row from kTable, which is indexed by the command's number. The row says
 * where the body runs, whether it needs the app state, and which arguments to read. run reads
 * those arguments in order, replies with the first error, and then calls the body, which makes the
 * reply itself.
 */
#include "app/dispatch.h"

#include <array>
#include <memory>
#include <vector>

#include "app/boot_commands.h"
#include "app/desktop_commands.h"
#include "app/download_status.h"
#include "app/info_commands.h"
#include "app/link_commands.h"
#include "app/printing.h"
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
  // Names a value's kind for the type-error text, for example integer `5` or boolean `true`.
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
      // A float whose text has no point or exponent gets ".0" added, so it still reads as floating
      // point.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      // Strings are shown quoted and escaped: the value x appears as string "x".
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
  // For example: invalid args `url` for command `open_window`: invalid type: null, expected a
  // string.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + reason;
}

std::expected<const json*, std::string> find_arg(const json& args, std::string_view command,
                                                 std::string_view key) {
  // Args that are not an object, null included, are reported the same way as an absent key.
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return std::unexpected(invalid_args(
      key, command,
      "command " + std::string(command) + " missing required key " + std::string(key)));
}

std::string state_missing(std::string_view command) {
  return "state not managed for field `st` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// Ui: inline on the UI thread. Task: on a worker of the runtime. Blocking: on
// its blocking pool, for bodies that wait (a request, a dialog, a file sync),
// so that waits never hold up the workers.
enum class Runs { Ui, Task, Blocking };

// Whether the body takes the state, and whether a missing one is told before
// the page arguments are read or (open_window) after them.
enum class State { None, First, AfterArgs };

// What a body gets: the call (its reply, its window), the state where the
// row takes it, and the row's arguments, read and checked.
struct Request {
  platform::Invocation call;
  std::shared_ptr<model::App> app;
  std::vector<json> args;

  // Returns a reference into args, so a body may move the string out, as the PrintHtml row does.
  std::string& text(std::size_t i) { return args[i].get_ref<std::string&>(); }
  // Relies on run having stored a value that read_i64_arg already checked.
  std::int64_t i64(std::size_t i) const { return args[i].get<std::int64_t>(); }
  void reply(CommandResult result) { call.reply(std::move(result)); }
};

// Replies exactly once, now or later (a timer, a window's build, a desktop
// service's answer).
using Body = void (*)(platform::Shell&, Request&);

using context::Command;
using platform::Shell;

struct Row {
  Command id;
  Runs runs;
  State state;
  std::array<ArgSpec, 3> args;  // in reading order; unused places have no key
  Body body;
};

using enum ArgKind;

constexpr ArgSpec text_arg(std::string_view key) { return {key, Text}; }

constexpr Row row(Command id, Runs runs, State state, std::array<ArgSpec, 3> args, Body body) {
  return {id, runs, state, args, body};
}

// Each row's place must equal its command's number; the static_assert below checks this.
constexpr std::array<Row, context::kCommands.size()> kTable = {
    row(Command::Info, Runs::Ui, State::First, {},
        [](Shell& shell, Request& r) { r.reply(info(shell, *r.app)); }),
    row(Command::Notify, Runs::Ui, State::None, {text_arg("title"), text_arg("body")},
        [](Shell& shell, Request& r) {
          // The reply function is moved into notify, which calls it when the service answers.
          // r.reply cannot be used after this.
          notify(shell, r.text(0), r.text(1), std::move(r.call.reply));
        }),
    row(Command::DlStatus, Runs::Ui, State::First, {},
        [](Shell&, Request& r) { r.reply(dl_status(*r.app)); }),
    row(Command::DlReveal, Runs::Ui, State::First, {text_arg("id")},
        [](Shell& shell, Request& r) {
          dl_reveal(shell, *r.app, r.text(0), std::move(r.call.reply));
        }),
    row(Command::OpenPath, Runs::Ui, State::First, {text_arg("path")},
        [](Shell& shell, Request& r) {
          open_path(shell, *r.app, r.text(0), std::move(r.call.reply));
        }),
    row(Command::OpenExternal, Runs::Ui, State::None, {text_arg("url")},
        [](Shell& shell, Request& r) { r.reply(open_external(shell, r.text(0))); }),
    row(Command::SetBadge, Runs::Ui, State::None, {ArgSpec{"n", I64}},
        [](Shell& shell, Request& r) { r.reply(set_badge(shell, r.i64(0))); }),
    row(Command::SettingsGet, Runs::Ui, State::First, {},
        [](Shell&, Request& r) { r.reply(settings_get(*r.app)); }),
    row(Command::SettingsSet, Runs::Ui, State::First, {ArgSpec{"patch", Value}},
        [](Shell& shell, Request& r) { r.reply(settings_set(shell, *r.app, r.args[0])); }),
    row(Command::PrintWindow, Runs::Ui, State::None, {},
        [](Shell& shell, Request& r) { r.reply(print_window(shell, r.call.window_label)); }),
    row(Command::BootTarget, Runs::Ui, State::First, {},
        [](Shell&, Request& r) { r.reply(boot_target(*r.app)); }),
    row(Command::OpenWindow, Runs::Task, State::AfterArgs, {text_arg("url"), text_arg("title")},
        [](Shell& shell, Request& r) { r.reply(open_window(shell, r.app, r.text(0), r.text(1))); }),
    row(Command::PickFolder, Runs::Task, State::First, {},
        [](Shell& shell, Request& r) { pick_folder(shell, r.app, std::move(r.call.reply)); }),
    row(Command::PrintHtml, Runs::Task, State::None, {text_arg("html"), text_arg("title")},
        [](Shell& shell, Request& r) {
          // Both texts are moved out of the request rather than copied, since a document to print
          // can be large.
          print_html(shell, std::move(r.text(0)), std::move(r.text(1)), std::move(r.call.reply));
        }),
    row(Command::CheckServer, Runs::Blocking, State::First, {},
        [](Shell&, Request& r) { r.reply(check_server(*r.app)); }),
    row(Command::Download, Runs::Task, State::First,
        {text_arg("url"), text_arg("name"), text_arg("sub")},
        [](Shell& shell, Request& r) {
          dl::download(shell, r.app, r.text(0), r.text(1), r.text(2), std::move(r.call.reply));
        }),
};

// Compile-time check that kTable[i].id == i for every row. Without it, indexing by command number
// could pick another command's row.
constexpr bool rows_follow_the_commands() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_follow_the_commands(), "one row per command, in the commands' order");

std::span<const ArgSpec> args_of(const Row& row) {
  std::size_t n = 0;
  while (n < row.args.size() && !row.args[n].key.empty()) ++n;
  return {row.args.data(), n};
}

std::expected<json, std::string> read_arg(const json& args, std::string_view command,
                                          const ArgSpec& spec) {
  switch (spec.kind) {
    case Text:
      // Each kind goes to the matching public reader, so the error wording is the same as for
      // direct callers.
      return read_text_arg(args, command, spec.key);
    case I64:
      return read_i64_arg(args, command, spec.key);
    case Value:
      break;
  }
  return read_value_arg(args, command, spec.key);
}

// Reads what the row declares, in its order, and runs the body; the first
// refusal is the reply.
void run(const Row& row, platform::Shell& shell, Request& r) {
  const std::string_view name = context::page_command(row.id).name;
  // For First rows, a missing state is refused before any argument is read. It wins even when the
  // arguments are wrong too.
  if (row.state == State::First && !r.app) return r.reply(std::unexpected(state_missing(name)));
  for (const ArgSpec& spec : args_of(row)) {
    auto value = read_arg(r.call.args, name, spec);
    if (!value) return r.reply(std::unexpected(value.error()));
    r.args.push_back(std::move(*value));
  }
  // The values live on in the request only (a document to print is large).
  r.call.args = nullptr;
  // open_window reports wrong arguments before a missing state.
  if (row.state == State::AfterArgs && !r.app) {
    return r.reply(std::unexpected(state_missing(name)));
  }
  // Only exceptions derived from std::exception are caught and turned into a reply, through this
  // copy.
  auto reply = r.call.reply;  // a body may hand its own on before it throws
  try {
    row.body(shell, r);
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string(e.what())));
  }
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
  // Signed integers pass unchanged. Unsigned ones pass up to INT64_MAX, so 18446744073709551615 is
  // refused as an invalid value. A float or a string is refused as an invalid type.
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
  // Any JSON value is taken, null included, as long as the key is present.
  return **v;
}

std::span<const ArgSpec> command_args(context::Command command) {
  // Indexes the table by the command's number, so the command must be one of the table's.
  return args_of(kTable[static_cast<std::size_t>(command)]);
}

bool invoke_handler(platform::Shell& shell, platform::Invocation& call) {
  const context::PageCommand* command = context::find_page_command(call.command);
  // False only for an unknown name, before the call is moved. gated_invoke can then still reply
  // through call.
  if (!command) return false;
  const Row& row = kTable[static_cast<std::size_t>(command->id)];
  // The state is looked up for every call; a row that needs it and finds none is refused later in
  // run.
  Request request{std::move(call), dl::try_app_state(shell), {}};
  // UI rows run at once on this thread. Others go to the runtime inside a shared request, which
  // keeps the state pointer alive until the task ends.
  if (row.runs == Runs::Ui) {
    run(row, shell, request);
    return true;
  }
  // A task holds the state for as long as it runs.
  auto moved = std::make_shared<Request>(std::move(request));
  // The shell and the table outlive the runtime's tasks.
  auto task = [&shell, &row, moved] { run(row, shell, *moved); };
  if (row.runs == Runs::Blocking) {
    shell.runtime().spawn_blocking(std::move(task));
  } else {
    shell.runtime().spawn(std::move(task));
  }
  return true;
}

void gated_invoke(const context::Grant& grant, platform::Shell& shell, platform::Invocation call) {
  // A refusal's text becomes the reply, and the command is never looked up.
  if (auto allowed = context::gate(grant, call.command, call.window_label, call.page_origin,
                                   shell.app_page_origin());
      !allowed) {
    call.reply(std::unexpected(allowed.error()));
    return;
  }
  if (!invoke_handler(shell, call)) {
    // For example, "Command foo not found".
    call.reply(std::unexpected("Command " + call.command + " not found"));
  }
}

}  // namespace velaro::app
