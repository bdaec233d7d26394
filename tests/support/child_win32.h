// What the Windows support files share about children (child_win32.cpp):
// there a child runs its test again from the start, and must find what the
// test made before the call as the test made it.
#pragma once
#include <string>

// A name that is the same in a test and in the children it runs: the n-th
// call within a test gives the n-th name of its kind in both.
std::string child_scoped_name(const char* kind);

// True in a child that run_in_child started.
bool running_as_child();
