/*
 * Builds the CLI11 command line, parses argv and runs the command it names, ending in an exit
 * code. Each entry of commands() declares a subcommand and hands back a runner, which is stored
 * beside its CLI::App and called only once parsing has succeeded. Option callbacks fire during the
 * parse, so a wrong value is caught around root.parse(), while errors from the work itself are
 * caught in run_guarded(). Help is laid out by CommandHelp from the same declarations; errors go
 * to stderr and requested help to stdout.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include "cleanup.h"
#include "cli.h"
#include "commands.h"

namespace tesk_tool {

namespace {

constexpr std::size_t kHelpWidth = 100;
// Descriptions start at this column, and their continuation lines are indented to it.
constexpr std::size_t kOptionColumn = 26;

constexpr const char *kToolDescription =
    "A command-line host for libtesk_eq.so: it loads the effect library with dlopen and drives "
    "it exactly as the Android audio framework does.";
constexpr const char *kToolFooter =
    "Run 'tesk-eq help COMMAND' or 'tesk-eq COMMAND --help' for a command's options; 'man "
    "tesk-eq' for the manual.";

// `text` wrapped to `width` columns, starting at `column`, every line after the first indented
// by `indent`; a newline in `text` starts a new line, an empty line a new paragraph.
std::string wrap(std::string_view text, std::size_t width, std::size_t indent, std::size_t column) {
    std::string out;
    // True while the current line holds no word yet. It keeps a space from being put before the
    // first word, and lets a word wider than the line stand alone instead of breaking again and
    // again.
    bool line_empty = true;
    while (!text.empty()) {
        if (text.front() == '\n') {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
            text.remove_prefix(1);
            continue;
        }
        // Spaces are dropped here and put back singly between words, so runs of them in the source
        // text collapse.
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        // The 1 is the space before the word. With a width of 100 and column at 95, a word of 4
        // characters ends at 100 and stays, while one of 5 would reach 101 and moves to the next
        // line.
        if (!line_empty && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    return out;
}

// CLI11 keeps names without their dashes, so they are added here, short names first: "-v,
// --verbose" or "--library PATH".
std::string option_names(const CLI::Option &option) {
    std::string names;
    for (const std::string &name : option.get_snames())
        names += (names.empty() ? "-" : ", -") + name;
    for (const std::string &name : option.get_lnames())
        names += (names.empty() ? "--" : ", --") + name;
    // A flag has type size 0 and takes no value, so no value name is shown for it.
    if (option.get_type_size() != 0 && !option.get_type_name().empty())
        names += " " + option.get_type_name();
    return names;
}

// The help of one command: the usage line, its description, its options in their groups as a
// two-column list, and its footer.
class CommandHelp : public CLI::Formatter {
public:
    CommandHelp(std::string synopsis, std::string description)
        : synopsis_(std::move(synopsis)), description_(std::move(description)) {}

    std::string make_help(const CLI::App *app, std::string name,
                          CLI::AppFormatMode) const override {
        std::string out = "Usage: " + name + (synopsis_.empty() ? "" : " " + synopsis_) + "\n";
        if (!description_.empty()) out += "\n" + wrap(description_, kHelpWidth, 0, 0) + "\n";
        // The filter accepts everything in order to list the declared subcommands; without a
        // filter CLI11 would return only those that were parsed.
        const auto commands = app->get_subcommands([](const CLI::App *) { return true; });
        if (!commands.empty()) {
            out += "\nCommands:\n";
            for (const CLI::App *command : commands)
                out += entry(command->get_name(), command->get_description());
        }
        // The options every command shares come last.
        std::vector<std::string> groups = app->get_groups();
        // The partition is stable, so the other groups keep the order in which they were declared.
        std::stable_partition(groups.begin(), groups.end(),
                              [](const std::string &group) { return group != "Messages"; });
        for (const std::string &group : groups) {
            // Positional arguments are left out of the lists. A group that is empty without them
            // gets no heading.
            const auto options = app->get_options([&](const CLI::Option *option) {
                return option->get_group() == group && !option->get_positional();
            });
            if (options.empty()) continue;
            out += "\n" + group + ":\n";
            for (const CLI::Option *option : options)
                out += entry(option_names(*option), option->get_description());
        }
        if (!app->get_footer().empty())
            out += "\n" + wrap(app->get_footer(), kHelpWidth, 0, 0) + "\n";
        return out;
    }

private:
    static std::string entry(const std::string &names, const std::string &text) {
        std::string line = "  " + names;
        // At least two spaces must separate names and description. With the indent of 2 and the
        // column at 26, names of up to 22 characters share the line; longer ones push the
        // description to the next line.
        if (line.size() + 2 > kOptionColumn) {
            line += "\n";
            line.append(kOptionColumn, ' ');
        } else {
            line.append(kOptionColumn - line.size(), ' ');
        }
        return line + wrap(text, kHelpWidth, kOptionColumn, kOptionColumn) + "\n";
    }

    std::string synopsis_;
    std::string description_;
};

std::string version_line() {
    return std::string("tesk-eq ") + TESK_EQ_TOOL_VERSION;
}

void set_common_flags(CLI::App &app) {
    // The explicit group overrides the "Options" default that the callers set beforehand.
    app.set_help_flag("-h,--help", "show this help")->group("Messages");
    app.set_version_flag("--version", version_line(), "show the version")->group("Messages");
}

void print_error(std::string_view where, const char *message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(where.size()), where.data(), message);
}

// An empty `command` means that the error belongs to no subcommand, so the hint points to the
// tool's general help. The exit code is returned so that callers can pass it straight on.
int usage_error(const std::string &command, const char *message) {
    if (command.empty())
        std::fprintf(stderr, "tesk-eq: %s (see 'tesk-eq --help')\n", message);
    else
        std::fprintf(stderr, "tesk-eq %s: %s (see 'tesk-eq %s --help')\n", command.c_str(), message,
                     command.c_str());
    return kExitUsage;
}

// Runs a command, turning each kind of error into its message and exit code.
int run_guarded(const std::string &name, const CommandRunner &run) {
    // The order of the handlers matters: UsageError, Failure and std::bad_alloc all derive from
    // std::exception, so the general handler has to come last or it would report them as internal
    // errors.
    try {
        return run();
    } catch (const UsageError &error) {
        return usage_error(name, error.what());
    } catch (const Failure &error) {
        print_error("tesk-eq", error.what());
    } catch (const std::bad_alloc &) {
        print_error("tesk-eq", "out of memory");
    } catch (const std::exception &error) {
        print_error("tesk-eq: internal error", error.what());
    }
    return kExitFailure;
}

// Searches the declared subcommands, parsed or not, for an exact name; null when there is none. It
// therefore works before root.parse() as well as after it.
const CLI::App *find_command(const CLI::App &root, std::string_view name) {
    const auto found =
        root.get_subcommands([&](const CLI::App *command) { return command->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

}  // namespace

CLI::App &add_command(CLI::App &root, const std::string &name, const std::string &summary,
                      const std::string &synopsis, const std::string &description,
                      const std::string &footer) {
    // `root` owns the new command, so the returned reference is valid only as long as `root` is.
    CLI::App &command = *root.add_subcommand(name, summary);
    command.formatter(std::make_shared<CommandHelp>(synopsis, description));
    command.footer(
        "An option's value follows it or an '='; '--' ends the options, so that what follows "
        "is a file name even when it starts with '-'.\n\n" +
        footer);
    // Defaults are copied into options as they are added, so this must come before the flags below
    // and before the options that the caller declares.
    command.option_defaults()->group("Options");
    set_common_flags(command);
    command
        .add_flag_callback(
            "-q,--quiet", [] { set_quiet(true); },
            "no progress bar, summary or notes; warnings and errors only")
        ->group("Messages");
    return command;
}

CLI::Option *add_value(CLI::App &command, const std::string &names, const std::string &value_name,
                       const std::string &help, std::function<void(const std::string &)> parse) {
    // `parse` runs inside root.parse(), so a UsageError it throws is caught there and reported
    // with the command's name.
    return command.add_option_function<std::string>(names, std::move(parse), help)
        ->type_name(value_name)
        ->allow_extra_args(false);
}

CLI::Option *add_repeated(CLI::App &command, const std::string &names,
                          const std::string &value_name, const std::string &help,
                          std::function<void(const std::string &)> parse) {
    // A vector option would by default take several values after one name and swallow the file
    // names behind it. With extra arguments disallowed, each occurrence takes one value, and
    // `parse` is called for them in order once all are gathered.
    return command
        .add_option_function<std::vector<std::string>>(
            names,
            [parse = std::move(parse)](const std::vector<std::string> &values) {
                for (const std::string &value : values) parse(value);
            },
            help)
        ->type_name(value_name)
        ->allow_extra_args(false);
}

CLI::Option *add_positional(CLI::App &command, const std::string &name, std::string &value,
                            const std::string &help) {
    // The empty type name replaces the one CLI11 would derive from std::string. `value` is held by
    // reference and must live until parsing is over.
    return command.add_option(name, value, help)->type_name("");
}

CLI::Option *add_switch(CLI::App &command, const std::string &names, bool &value,
                        const std::string &help) {
    return command.add_flag(names, value, help);
}

void add_library_options(CLI::App &command, std::string &library, bool &verbose) {
    // `library` is written only when the option is given, so the caller's initial value stands for
    // the default. Both references must outlive the parse.
    add_value(command, "--library", "PATH",
              "the effect library (default: libtesk_eq.so beside tesk-eq, or in ../lib from it "
              "once installed)",
              [&library](const std::string &path) { library = path; });
    add_switch(command, "-v,--verbose", verbose, "show the library's log lines (all priorities)")
        ->group("Messages");
}

int run_command_line(int argc, char **argv) {
    CLI::App root(kToolDescription, "tesk-eq");
    root.formatter(std::make_shared<CommandHelp>("COMMAND [options]", kToolDescription));
    root.footer(kToolFooter);
    root.option_defaults()->group("Options");
    set_common_flags(root);
    // At most one command per run; having none is left to the code after the parse, which prints
    // the help.
    root.require_subcommand(0, 1);

    std::vector<std::pair<CLI::App *, CommandRunner>> runners;
    for (const CommandDeclaration declare : commands()) {
        CommandRunner runner = declare(root);
        // An empty filter returns the declared subcommands in order, so back() is the one
        // `declare` has just added. This relies on each declaration adding one subcommand.
        runners.emplace_back(root.get_subcommands({}).back(), std::move(runner));
    }
    std::string help_topic;
    // Added after the loop, so it is listed last and has no runner; it is handled separately after
    // the parse.
    CLI::App &help = *root.add_subcommand("help", "show a command's options");
    help.formatter(std::make_shared<CommandHelp>("COMMAND",
                                                 "Shows a command's options, as "
                                                 "'tesk-eq COMMAND --help' does."));
    set_common_flags(help);
    help.add_option("COMMAND", help_topic, "the command")->type_name("");

    // With no arguments the help is an answer to an error: it goes to stderr with the usage code,
    // while a requested help goes to stdout with 0.
    if (argc < 2) {
        std::fputs(root.help().c_str(), stderr);
        return kExitUsage;
    }
    const std::string_view first = argv[1];
    // Checked ahead of the parse so that a mistyped command gets this message. Anything starting
    // with '-' is left to CLI11.
    if (!first.starts_with("-") && !find_command(root, first))
        return usage_error("", ("unknown command '" + std::string(first) + "'").c_str());

    // Without a filter, get_subcommands() returns the parsed ones. The result is null when parsing
    // stopped before it reached a command.
    const auto chosen = [&]() -> const CLI::App * {
        const auto parsed = root.get_subcommands();
        return parsed.empty() ? nullptr : parsed.front();
    };
    try {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must come
        // before its own.
        root.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // CLI11 passes help() on to the parsed subcommand, so this one call serves both "tesk-eq
        // --help" and "tesk-eq COMMAND --help".
        std::fputs(root.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &) {
        std::printf("%s\n", version_line().c_str());
        return 0;
    } catch (const CLI::ParseError &error) {
        const CLI::App *command = chosen();
        return usage_error(command ? command->get_name() : "", error.what());
    } catch (const UsageError &error) {
        const CLI::App *command = chosen();
        return usage_error(command ? command->get_name() : "", error.what());
    } catch (const Failure &error) {
        print_error("tesk-eq", error.what());
        return kExitFailure;
    }

    const CLI::App *command = chosen();
    if (!command || command == &help) {
        if (!command || help_topic.empty()) {
            std::fputs(root.help().c_str(), stdout);
            return 0;
        }
        const CLI::App *topic = find_command(root, help_topic);
        if (!topic || topic == &help)
            return usage_error("", ("unknown command '" + help_topic + "'").c_str());
        // The argument is put before the command's own name, so the usage line reads "tesk-eq
        // COMMAND" in full.
        std::fputs(topic->help("tesk-eq").c_str(), stdout);
        return 0;
    }
    // Installed once a real command is about to run; the help, version and error paths return
    // before it.
    install_signal_cleanup();
    // The command is matched by address, which stays the same because `root` owns the App objects.
    for (const auto &[app, runner] : runners)
        if (app == command) return run_guarded(command->get_name(), runner);
    return kExitFailure;
}

}  // namespace tesk_tool
