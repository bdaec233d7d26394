// dumputil-ports: which serial device to give dumputil, as this host lists
// them.
#include <cstdio>
#include <cstring>

#include "platform/program_arguments.h"
#include "platform/stdio_text.h"
#include "ports/port_listing.h"
#include "ports/ports_usage.h"
#include "ports/serial_ports.h"
#include "version.h"

int main(int argc, char** argv)
{
    program_arguments(&argc, &argv);
    stdio_text_as_utf8();
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(PORTS_USAGE, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("dumputil-ports %s\n", DUMPUTIL_VERSION);
        return 0;
    }
    if (argc > 1) {
        fprintf(stderr, "dumputil-ports: %s: %s\n%s", argc > 2 ? "one argument at most" : "unknown argument",
                argv[argc > 2 ? 2 : 1], PORTS_USAGE);
        return 2;
    }
    unsigned unseen = print_port_listing(stdout, "/", serial_user_of_this_process());
    fflush(stdout);
    print_unseen_holders(stderr, unseen);
    return 0;
}
