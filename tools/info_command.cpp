// tesk-eq info: what the library says about itself, and a fresh instance's status text.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "command_line.h"
#include "commands.h"
#include "effect_host.h"

namespace tesk_tool {

namespace {

constexpr const char *kDescription =
    "Loads the effect library as the effect factory does and prints its library record, the "
    "effect's descriptor (name, implementor, UUID, flags decoded) and the status text of a "
    "freshly created instance (one that was never configured reports \"Not working!!\").";
constexpr const char *kFooter = "Exit status: 0 done, 1 failure, 2 usage error.";

struct Options {
    std::string library;
    bool verbose = false;
    bool json = false;
};

// The codes in `values` are compared with the masked flags word as it stands, so they are given in
// their place in the word, not shifted down.
struct FlagField {
    uint32_t mask;
    std::vector<std::pair<uint32_t, const char *>> values;
};

// Each field of the descriptor's flags word, with the platform's names and what they mean.
const std::vector<FlagField> &flag_fields() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A flag of a single bit uses the same constant as mask and as its only code,
    // which makes it a field that is either named or absent.
    static const std::vector<FlagField> fields{
        {EFFECT_FLAG_TYPE_MASK,
         {{EFFECT_FLAG_TYPE_INSERT, "EFFECT_FLAG_TYPE_INSERT: an insert effect"},
          {EFFECT_FLAG_TYPE_AUXILIARY, "EFFECT_FLAG_TYPE_AUXILIARY: an auxiliary effect"},
          {EFFECT_FLAG_TYPE_REPLACE, "EFFECT_FLAG_TYPE_REPLACE: replaces the framework's effect"},
          {EFFECT_FLAG_TYPE_PRE_PROC, "EFFECT_FLAG_TYPE_PRE_PROC: capture pre-processing"},
          {EFFECT_FLAG_TYPE_POST_PROC, "EFFECT_FLAG_TYPE_POST_PROC: playback post-processing"}}},
        {EFFECT_FLAG_INSERT_MASK,
         {{EFFECT_FLAG_INSERT_ANY, "EFFECT_FLAG_INSERT_ANY: any place in the chain"},
          {EFFECT_FLAG_INSERT_FIRST, "EFFECT_FLAG_INSERT_FIRST: asks to be first in the chain"},
          {EFFECT_FLAG_INSERT_LAST, "EFFECT_FLAG_INSERT_LAST: asks to be last in the chain"},
          {EFFECT_FLAG_INSERT_EXCLUSIVE, "EFFECT_FLAG_INSERT_EXCLUSIVE: alone in the chain"}}},
        {EFFECT_FLAG_VOLUME_MASK,
         {{EFFECT_FLAG_VOLUME_NONE, "EFFECT_FLAG_VOLUME_NONE: no volume control"},
          {EFFECT_FLAG_VOLUME_CTRL, "EFFECT_FLAG_VOLUME_CTRL: controls the volume"},
          {EFFECT_FLAG_VOLUME_IND, "EFFECT_FLAG_VOLUME_IND: told the volume"},
          {EFFECT_FLAG_VOLUME_MONITOR, "EFFECT_FLAG_VOLUME_MONITOR: monitors the volume"}}},
        {EFFECT_FLAG_DEVICE_MASK,
         {{EFFECT_FLAG_DEVICE_NONE, "EFFECT_FLAG_DEVICE_NONE: not told the device"},
          {EFFECT_FLAG_DEVICE_IND, "EFFECT_FLAG_DEVICE_IND: told the output device"}}},
        {EFFECT_FLAG_INPUT_MASK,
         {{EFFECT_FLAG_INPUT_DIRECT, "EFFECT_FLAG_INPUT_DIRECT: input buffers handed directly"},
          {EFFECT_FLAG_INPUT_PROVIDER, "EFFECT_FLAG_INPUT_PROVIDER: input through a provider"},
          {EFFECT_FLAG_INPUT_BOTH, "EFFECT_FLAG_INPUT_BOTH: input direct or through a provider"}}},
        {EFFECT_FLAG_OUTPUT_MASK,
         {{EFFECT_FLAG_OUTPUT_DIRECT, "EFFECT_FLAG_OUTPUT_DIRECT: output buffers handed directly"},
          {EFFECT_FLAG_OUTPUT_PROVIDER, "EFFECT_FLAG_OUTPUT_PROVIDER: output through a provider"},
          {EFFECT_FLAG_OUTPUT_BOTH,
           "EFFECT_FLAG_OUTPUT_BOTH: output direct or through a provider"}}},
        {EFFECT_FLAG_HW_ACC_MASK,
         {{EFFECT_FLAG_HW_ACC_SIMPLE, "EFFECT_FLAG_HW_ACC_SIMPLE: hardware accelerated"},
          {EFFECT_FLAG_HW_ACC_TUNNEL, "EFFECT_FLAG_HW_ACC_TUNNEL: hardware tunnel"}}},
        {EFFECT_FLAG_AUDIO_MODE_MASK,
         {{EFFECT_FLAG_AUDIO_MODE_IND, "EFFECT_FLAG_AUDIO_MODE_IND: told the audio mode"}}},
        {EFFECT_FLAG_AUDIO_SOURCE_IND,
         {{EFFECT_FLAG_AUDIO_SOURCE_IND, "EFFECT_FLAG_AUDIO_SOURCE_IND: told the audio source"}}},
        {EFFECT_FLAG_OFFLOAD_SUPPORTED,
         {{EFFECT_FLAG_OFFLOAD_SUPPORTED, "EFFECT_FLAG_OFFLOAD_SUPPORTED: can run offloaded"}}},
        {EFFECT_FLAG_NO_PROCESS,
         {{EFFECT_FLAG_NO_PROCESS, "EFFECT_FLAG_NO_PROCESS: does no processing"}}},
    };
    return fields;
}

// Goes through the fields in table order, so the lines come out in that order, followed by one
// line for bits no field covers. A field whose table has a code of zero gets a line even when its
// bits are all clear; the single-bit flags get none then.
std::vector<std::string> decode_flags(uint32_t flags) {
    std::vector<std::string> lines;
    uint32_t known = 0;
    for (const FlagField &field : flag_fields()) {
        // Gathers the masks of the whole table, so that the test after the loop can find the bits
        // outside it. A field added to the table is thereby taken out of the unknown bits too.
        known |= field.mask;
        const uint32_t value = flags & field.mask;
        bool named = false;
        for (const auto &[code, text] : field.values)
            if (code == value) {
                lines.emplace_back(text);
                named = true;
            }
        // A zero without a name just means that nothing is set, and is left out. Another unnamed
        // value is printed still in its place in the word, so it can be compared with the raw
        // flags directly.
        if (!named && value != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%08x: an unknown value of this field", value);
            lines.emplace_back(text);
        }
    }
    // All the stray bits share one line: if 0x40000000 and 0x80000000 were both set and outside
    // every mask, it would show 0xc0000000.
    if (flags & ~known) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08x: unknown bits", flags & ~known);
        lines.emplace_back(text);
    }
    return lines;
}

// Collects everything first and prints last, so an exception from loading the library or creating
// the instance leaves no partial report on standard output.
int run_info(const Options &options) {
    // Both settings are made before the library is loaded, so that they already hold while it
    // loads and while the instance is created.
    if (options.json) collect_messages();
    configure_library_log(options.verbose);
    // `record` below is a reference obtained from this object, and the effect is created through
    // it, so it has to outlive both; it stays in scope until the report is printed.
    const Library library(options.library);
    const audio_effect_library_t &record = library.record();
    const effect_descriptor_t descriptor = library.descriptor(kEffectUuid);

    std::string status;
    {
        // No configuration call comes between creation and the status query, since the text wanted
        // is that of a fresh instance. The block ends the instance's life before anything is
        // printed, while the library is still there; the text survives in the string outside.
        Effect effect(library, 0);
        status = effect.status();
    }

    if (options.json) {
        // Made an array explicitly, because a default-constructed JSON value is null: with no
        // lines to add, the report still holds an empty list.
        nlohmann::ordered_json flags = nlohmann::ordered_json::array();
        for (const std::string &line : decode_flags(descriptor.flags)) flags.push_back(line);
        // The ordered type keeps the keys as written here, where the plain one would sort them.
        // The flags appear twice, as the raw number for programs and as decoded lines for readers.
        // A null name or implementor in the record becomes an empty string, where the text report
        // says "(none)".
        const nlohmann::ordered_json report = {
            {"library", library.path()},
            {"record",
             {{"symbol", AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR},
              {"tag", "AELT"},
              {"version", version_text(record.version)},
              {"name", record.name ? record.name : ""},
              {"implementor", record.implementor ? record.implementor : ""}}},
            {"effect",
             {{"name", descriptor_text(descriptor.name)},
              {"implementor", descriptor_text(descriptor.implementor)},
              {"uuid", uuid_text(descriptor.uuid)},
              {"type", uuid_text(descriptor.type)},
              {"api", version_text(descriptor.apiVersion)},
              {"flags", descriptor.flags},
              {"flags_decoded", flags},
              {"cpu_load", descriptor.cpuLoad},
              {"memory_kb", descriptor.memoryUsage}}},
            {"status", status}};
        // Comes before the quiet test, so a JSON report that was asked for is printed in quiet
        // mode as well.
        std::printf("%s\n", report.dump(2).c_str());
        return 0;
    }
    // Quiet mode drops only the text. The library has been loaded and an instance created by now,
    // so the exit status still tells whether that worked.
    if (quiet()) return 0;
    std::printf("library:      %s\n", library.path().c_str());
    // The macro is joined to its neighbours as adjacent string literals at compile time, so it
    // must remain a literal and hold no percent sign.
    std::printf("record:       " AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR
                ", tag 'AELT', library interface %s\n",
                version_text(record.version).c_str());
    // The record's strings are pointers that may be null, which printf's %s must not be given; the
    // descriptor's go through descriptor_text instead.
    std::printf("  name        %s\n", record.name ? record.name : "(none)");
    std::printf("  implementor %s\n", record.implementor ? record.implementor : "(none)");
    std::printf("effect:       %s\n", descriptor_text(descriptor.name).c_str());
    std::printf("  implementor %s\n", descriptor_text(descriptor.implementor).c_str());
    std::printf("  uuid        %s\n", uuid_text(descriptor.uuid).c_str());
    std::printf("  type        %s\n", uuid_text(descriptor.type).c_str());
    std::printf("  api         %s (effect control interface)\n",
                version_text(descriptor.apiVersion).c_str());
    std::printf("  flags       0x%08x\n", descriptor.flags);
    for (const std::string &line : decode_flags(descriptor.flags))
        std::printf("              %s\n", line.c_str());
    // The figure is printed in the descriptor's own unit, without conversion: 25 stands for 2.5
    // MIPS.
    std::printf("  cpu load    %u (0.1 MIPS)\n", descriptor.cpuLoad);
    std::printf("  memory      %u KB\n", descriptor.memoryUsage);
    std::printf("status:       %s\n", status.c_str());
    return 0;
}

}  // namespace

CommandRunner declare_info(CLI::App &root) {
    CLI::App &command =
        add_command(root, "info", "show the library's descriptor and a fresh instance's status",
                    "[options]", kDescription, kFooter);
    // Shared with the returned runner, because the options are registered with references to these
    // fields and the values are read only after this function has returned.
    auto options = std::make_shared<Options>();
    add_switch(command, "--json", options->json, "print it all as one JSON object");
    add_library_options(command, options->library, options->verbose);
    return [options] { return run_info(*options); };
}

}  // namespace tesk_tool
