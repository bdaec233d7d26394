#include "main/entry.h"

#include "main/command_line.h"
#include "main/load_sequence.h"
#include "version.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"

void on_exit_cleanup()
{
    file_close_all();
    com_close();
}

void on_break()
{
    con_printf("aborted by user.\n");
    exit_program(1);
}

int dumputil_main(int argc, char** argv)
{
    exit_register(on_exit_cleanup);
    kbd_set_break_handler(on_break);
    con_printf("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. %s\n", DUMPUTIL_VERSION);
    parse_command_line(argc, argv);
    file_to_load(run_settings.file_name);
    con_printf("\nFILENAME: \"%s\"\n", run_settings.file_name);
    con_printf("SERIAL  : COM=%d  BAUD=%sK[baud]  WAIT=%d[ms]\n\n", run_settings.port,
               RATE_TEXT[run_settings.rate_index], run_settings.wait_ms);
    return run_load_sequence();
}
