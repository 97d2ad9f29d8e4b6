// The command line of tesk-eq, declared with CLI11: every subcommand gets the same conventions
// (-h/--help, --version, -q/--quiet, "--", "--name=value" and "--name value") and its help is
// generated from the same declarations that parse it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace tesk_tool {

// Declares a subcommand on `root`. `synopsis` follows the command's name on the usage line
// ("IN OUT [options]"); `description` comes before the options and `footer` after them, both
// wrapped to the help's width.
CLI::App &add_command(CLI::App &root, const std::string &name, const std::string &summary,
                      const std::string &synopsis, const std::string &description,
                      const std::string &footer);

// An option that takes one value, read by `parse` (which throws UsageError with the tool's own
// message when the value is wrong). `value_name` is shown in the help ("HZ", "g0,...,g9").
CLI::Option *add_value(CLI::App &command, const std::string &names, const std::string &value_name,
                       const std::string &help, std::function<void(const std::string &)> parse);
// The same, repeatable: `parse` sees each occurrence in turn.
CLI::Option *add_repeated(CLI::App &command, const std::string &names,
                          const std::string &value_name, const std::string &help,
                          std::function<void(const std::string &)> parse);
// A positional argument.
CLI::Option *add_positional(CLI::App &command, const std::string &name, std::string &value,
                            const std::string &help);
CLI::Option *add_switch(CLI::App &command, const std::string &names, bool &value,
                        const std::string &help);

// --library PATH and -v/--verbose, for the commands that load the effect library.
void add_library_options(CLI::App &command, std::string &library, bool &verbose);

// Parses argv and runs the chosen command; returns the exit code.
int run_command_line(int argc, char **argv);

}  // namespace tesk_tool
