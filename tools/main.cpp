// tesk-eq: a command-line host for libtesk_eq.so.

#include "command_line.h"

int main(int argc, char **argv) {
    return tesk_tool::run_command_line(argc, argv);
}
