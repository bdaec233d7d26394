// The load sequence, from the port's opening to the closing command.
#pragma once

int run_load_sequence(); // the process exit code
