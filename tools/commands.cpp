#include "commands.h"

namespace tesk_tool {

namespace {

// In the order the tool's help lists them.
constexpr CommandDeclaration kCommands[] = {
    declare_process, declare_response, declare_info, declare_generate, declare_fit,
};

}  // namespace

std::span<const CommandDeclaration> commands() {
    return kCommands;
}

}  // namespace tesk_tool
