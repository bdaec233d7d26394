// The program's entry: start-up, command line, settings lines, load.
#pragma once

int dumputil_main(int argc, char** argv);

// The program's exit routine and Ctrl+C handler, registered at start.
void on_exit_cleanup();
[[noreturn]] void on_break();
