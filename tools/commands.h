// The subcommands of tesk-eq. Each takes the arguments after its name and returns the exit code;
// errors leave as Failure or UsageError.
#pragma once

#include <span>

namespace tesk_tool {

int run_process(std::span<char *const> args);
int run_response(std::span<char *const> args);
int run_info(std::span<char *const> args);
int run_generate(std::span<char *const> args);

}  // namespace tesk_tool
