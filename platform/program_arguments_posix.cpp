#include "platform/program_arguments.h"

// The bytes as typed: the file system takes names as bytes too.
void program_arguments(int*, char***) {}
