// The subcommands of tesk-eq. Each declares its options on the CLI11 command it is given and
// returns what runs it once they are parsed; the runner returns the exit code, and errors leave
// it as Failure or UsageError. A new command is one more entry in kCommands (commands.cpp).
#pragma once

#include <functional>
#include <span>

namespace CLI {
class App;
}

namespace tesk_tool {

using CommandRunner = std::function<int()>;

// Declares one command on the tool's root command line.
using CommandDeclaration = CommandRunner (*)(CLI::App &root);

std::span<const CommandDeclaration> commands();

CommandRunner declare_process(CLI::App &root);
CommandRunner declare_response(CLI::App &root);
CommandRunner declare_info(CLI::App &root);
CommandRunner declare_generate(CLI::App &root);
CommandRunner declare_fit(CLI::App &root);

}  // namespace tesk_tool
