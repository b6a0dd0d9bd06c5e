// The command dispatcher: sixteen page commands, their argument readers and replies.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "context/permissions.h"
#include "platform/shell.h"

namespace velaro::app {

using CommandResult = platform::CommandReply;

// Checks the call against the grant, then dispatches it; exactly one reply.
void gated_invoke(const context::Grant& grant, platform::Shell& shell, platform::Invocation call);

// Gives false (and leaves the call unanswered) for a name outside the sixteen.
bool invoke_handler(platform::Shell& shell, platform::Invocation& call);

enum class ArgKind { Text, I64, Value };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The page arguments a command reads, in the order it reads them.
std::span<const ArgSpec> command_args(context::Command command);

// Argument readers: the value, or the "invalid args" refusal.
std::expected<std::string, std::string> read_text_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key);
std::expected<std::int64_t, std::string> read_i64_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key);
std::expected<nlohmann::json, std::string> read_value_arg(const nlohmann::json& args,
                                                          std::string_view command,
                                                          std::string_view key);

}  // namespace velaro::app
