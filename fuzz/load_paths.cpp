#include "fuzz/load_paths.h"

#include <regex>

#include "fuzz/fuzz_program.h"

namespace {

struct PathRow {
    LoadPath path;
    const char* name;
    const char* last; // how standard output ends (ECMAScript, anchored at the end)
    int exit_code;
};

#define STATUS_LINE "\nWooooops!!! (Format error|Checksum error|Time out error|Hardware error|Undefined ID) occured!\n"

const PathRow ROWS[] = {
    {PATH_USAGE, "usage", "  /0    :\\(for Factory use\\)$", 0},
    {PATH_PORT_NOT_OPENED, "port cannot be opened", "Port open error occured\\.\n$", 1},
    {PATH_FILE_NOT_OPENED, "file cannot be opened", "Can't open file\\.\n$", 1},
    {PATH_HEADER_REJECTED, "header rejected",
     "(Illegal ID 1st Data=[0-9A-F]{2,4}H|Bad Attribute=[0-9A-F]{2,4}H|File Format Size Over=[0-9A-F]{6,8}H)\n$", 1},
    {PATH_HANDSHAKE_FAILED, "handshake failed", "\nCommunication Error\n$", 1},
    {PATH_NO_ANSWER, "no answer", "\nReceive Time OUT\n$", 1},
    {PATH_NOT_NEWER, "file not newer", "\nThis file is same or older version\\.$", 0},
    {PATH_DECLINED, "user declines", "\nQuit\\.\n$", 0},
    {PATH_ANNOUNCEMENT_REFUSED, "announcement refused", STATUS_LINE "$", 1},
    {PATH_TRANSFER_FAILED, "transfer failed",
     "(Different Parameter Size=[0-9A-F]{8}H\n|Read error occured\\.\n|\nReceive Time OUT\n|" STATUS_LINE
     ")\nFailure END\n$", 1},
    {PATH_SUCCESS, "success", "\nTotal Check Sum= [0-9A-F]{2}h\nSuccess END\n$", 0},
    {PATH_ABORTED, "Ctrl+C", "aborted by user\\.\n$", 1},
};

const char* const COMMAND_LINE_ERRORS[] = {"Bad COM No.", "Bad BAUD Rate", "Bad Wait Time", "Bad SW!\n",
                                           "No file name!\n"};

constexpr size_t TAIL = 256; // longer than any last message

} // namespace

const char* load_path_name(LoadPath path)
{
    if (path == PATH_COMMAND_LINE_ERROR)
        return "command-line error";
    for (const PathRow& row : ROWS)
        if (row.path == path)
            return row.name;
    return "none";
}

LoadPath match_load_path(const std::string& out, const std::string& err, int code)
{
    static std::regex patterns[sizeof ROWS / sizeof ROWS[0]];
    static bool compiled = false;
    if (!compiled) {
        for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i)
            patterns[i] = std::regex(ROWS[i].last);
        compiled = true;
    }

    if (!err.empty()) {
        for (const char* message : COMMAND_LINE_ERRORS)
            if (err == message)
                return code == 1 ? PATH_COMMAND_LINE_ERROR : PATH_NONE;
    }
    std::string tail = out.size() > TAIL ? out.substr(out.size() - TAIL) : out;
    for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i) {
        if (!std::regex_search(tail, patterns[i]))
            continue;
        if (ROWS[i].exit_code != code)
            return PATH_NONE;
        // Only a refused port, or a file that cannot be opened (its
        // reason), explains text on standard error.
        if (!err.empty() && ROWS[i].path != PATH_PORT_NOT_OPENED && ROWS[i].path != PATH_FILE_NOT_OPENED)
            return PATH_NONE;
        return ROWS[i].path;
    }
    return PATH_NONE;
}
