// The program's entry: start-up, command line, settings lines, load.
#pragma once

int dumputil_main(int argc, char** argv);
