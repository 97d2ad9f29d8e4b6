// tesk-eq: a command-line host for libtesk_eq.so.

#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string_view>

#include "cleanup.h"
#include "cli.h"
#include "commands.h"
#include "fit/fit_command.h"

namespace {

// Printed exactly as it stands. The command list in it is not built from kCommands, so a new
// command has to be entered in both.
constexpr const char *kHelp = R"(Usage: tesk-eq COMMAND [options]

A command-line host for libtesk_eq.so: it loads the effect library with dlopen and drives it
exactly as the Android audio framework does.

Commands:
  process IN OUT    run an audio file through the effect ('-' reads stdin, writes stdout)
  response -o FILE  plot (PNG, SVG) or tabulate (CSV) the equaliser's magnitude response
  info              show the library's descriptor and a fresh instance's status
  generate OUT      write the project's example signal (music-like stereo)
  fit TARGET        fit the ten gains to a target curve (headphone or speaker correction)
  help COMMAND      show a command's options

Run 'tesk-eq help COMMAND' or 'tesk-eq COMMAND --help' for a command's options; 'man tesk-eq'
for the manual.

Options:
  -h, --help        show this help
  --version         show the version
)";

// `run` gets the arguments after the command's name and returns the exit status; what it throws is
// turned into a message and a status by run() below.
struct Command {
    std::string_view name;
    int (*run)(std::span<char *const>);
};

constexpr Command kCommands[] = {
    {"process", tesk_tool::run_process}, {"response", tesk_tool::run_response},
    {"info", tesk_tool::run_info},       {"generate", tesk_tool::run_generate},
    {"fit", tesk_tool::run_fit_command},
};

// A string_view need not end in a null character, so its length is passed along with the pointer,
// as an int because printf's precision requires it.
void print_error(std::string_view where, const char *message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(where.size()), where.data(), message);
}

// The match is exact and case-sensitive; null means there is no such command, and callers must
// test for it.
const Command *find_command(std::string_view name) {
    for (const Command &command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

int unknown_command(std::string_view name) {
    std::fprintf(stderr, "tesk-eq: unknown command '%.*s' (see 'tesk-eq --help')\n",
                 static_cast<int>(name.size()), name.data());
    return tesk_tool::kExitUsage;
}

// Turns exceptions into exit statuses. The handler for std::bad_alloc has to precede the one for
// std::exception, its base, or running out of memory would be reported as an internal error.
int run(const Command &command, std::span<char *const> args) {
    try {
        return command.run(args);
    } catch (const tesk_tool::UsageError &error) {
        std::fprintf(stderr, "tesk-eq %.*s: %s (see 'tesk-eq %.*s --help')\n",
                     static_cast<int>(command.name.size()), command.name.data(), error.what(),
                     static_cast<int>(command.name.size()), command.name.data());
        return tesk_tool::kExitUsage;
    } catch (const tesk_tool::Failure &error) {
        print_error("tesk-eq", error.what());
        return tesk_tool::kExitFailure;
    } catch (const std::bad_alloc &) {
        print_error("tesk-eq", "out of memory");
        return tesk_tool::kExitFailure;
    } catch (const std::exception &error) {
        print_error("tesk-eq: internal error", error.what());
        return tesk_tool::kExitFailure;
    }
}

}  // namespace

int main(int argc, char **argv) {
    // argc may be 0, when there is not even a program name; the count is then held at 0 instead of
    // wrapping round to a huge size.
    const std::span<char *const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    // Running without arguments is a usage error, so the help goes to stderr; help that was asked
    // for goes to stdout with status 0.
    if (args.empty()) {
        std::fputs(kHelp, stderr);
        return tesk_tool::kExitUsage;
    }
    const std::string_view first = args[0];
    if (first == "--help" || first == "-h" || (first == "help" && args.size() == 1)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (first == "--version") {
        tesk_tool::print_version();
        return 0;
    }
    if (first == "help") {
        // args[1] exists here: "help" on its own was answered above.
        const Command *command = find_command(args[1]);
        if (!command) return unknown_command(args[1]);
        // A writable array, since a string literal does not convert to the char * that commands
        // take.
        static char help_option[] = "--help";
        char *const help_args[] = {help_option};
        return run(*command, help_args);
    }
    const Command *command = find_command(first);
    if (!command) return unknown_command(first);
    // Installed before the command starts, so it is in place by the time output files are made.
    tesk_tool::install_signal_cleanup();
    return run(*command, args.subspan(1));
}
