// The ways the program's run may end, each with the last message it prints
// and its exit code, as the load sequence and the command line define
// them. A run that ends in any other way is a fault.
#pragma once
#include <string>

enum LoadPath {
    PATH_NONE = -1,
    PATH_USAGE,
    PATH_COMMAND_LINE_ERROR,
    PATH_PORT_NOT_OPENED,
    PATH_FILE_NOT_OPENED,
    PATH_HEADER_REJECTED,
    PATH_HANDSHAKE_FAILED,
    PATH_NO_ANSWER, // after the handshake, or to the announcement
    PATH_NOT_NEWER,
    PATH_DECLINED,
    PATH_ANNOUNCEMENT_REFUSED,
    PATH_TRANSFER_FAILED,
    PATH_SUCCESS,
    PATH_ABORTED,
};

const char* load_path_name(LoadPath path);

// The path whose last message ends the output and whose exit code is code;
// PATH_NONE when there is none. out and err are the run's standard output
// and error; only the command-line errors and a refused port print on
// standard error.
LoadPath match_load_path(const std::string& out, const std::string& err, int code);
