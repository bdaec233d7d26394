#include "platform/program_arguments.h"

// The page hands over its arguments as UTF-8 already.
void program_arguments(int*, char***) {}
