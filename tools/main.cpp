// tesk-eq: a command-line host for libtesk_eq.so.

#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string_view>

#include "cli.h"
#include "commands.h"

namespace {

constexpr const char *kHelp = R"(Usage: tesk-eq COMMAND [options]

A command-line host for libtesk_eq.so: it loads the effect library with dlopen and drives it
exactly as the Android audio framework does.

Commands:
  process IN OUT    run an audio file through the effect
  response -o FILE  plot (PNG, SVG) or tabulate (CSV) the equaliser's magnitude response
  info              show the library's descriptor and a fresh instance's status
  generate OUT      write the project's example signal (music-like stereo)

Run 'tesk-eq COMMAND --help' for a command's options.

Options:
  -h, --help        show this help
  --version         show the version
)";

struct Command {
    std::string_view name;
    int (*run)(std::span<char *const>);
};

constexpr Command kCommands[] = {
    {"process", tesk_tool::run_process},
    {"response", tesk_tool::run_response},
    {"info", tesk_tool::run_info},
    {"generate", tesk_tool::run_generate},
};

void print_error(std::string_view where, const char *message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(where.size()), where.data(), message);
}

}  // namespace

int main(int argc, char **argv) {
    const std::span<char *const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    if (args.empty()) {
        std::fputs(kHelp, stderr);
        return tesk_tool::kExitUsage;
    }
    const std::string_view first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("tesk-eq %s\n", TESK_EQ_TOOL_VERSION);
        return 0;
    }
    for (const Command &command : kCommands) {
        if (first != command.name) continue;
        try {
            return command.run(args.subspan(1));
        } catch (const tesk_tool::UsageError &error) {
            std::fprintf(stderr, "tesk-eq %.*s: %s (see 'tesk-eq %.*s --help')\n",
                         static_cast<int>(command.name.size()), command.name.data(), error.what(),
                         static_cast<int>(command.name.size()), command.name.data());
            return tesk_tool::kExitUsage;
        } catch (const tesk_tool::Failure &error) {
            print_error("tesk-eq", error.what());
            return tesk_tool::kExitFailure;
        } catch (const tesk_tool::Interrupted &) {
            print_error("tesk-eq", "interrupted; nothing was written");
            return tesk_tool::kExitInterrupted;
        } catch (const std::bad_alloc &) {
            print_error("tesk-eq", "out of memory");
            return tesk_tool::kExitFailure;
        } catch (const std::exception &error) {
            print_error("tesk-eq: internal error", error.what());
            return tesk_tool::kExitFailure;
        }
    }
    std::fprintf(stderr, "tesk-eq: unknown command '%.*s' (see 'tesk-eq --help')\n",
                 static_cast<int>(first.size()), first.data());
    return tesk_tool::kExitUsage;
}
