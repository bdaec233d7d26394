// piped_keys PROGRAM [ARG...]: runs PROGRAM with its standard input a pipe
// that Windows made, as `echo y | dumputil` makes one, and passes this
// program's own standard input on into it as it comes; standard output and
// error are this program's. Ends with PROGRAM, with its exit code.
//
// Under Wine a pipe from Linux is none that PeekNamedPipe can look at (it
// fails with ERROR_NOT_SUPPORTED), so the end-to-end tests send their keys
// through this one.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument as CreateProcess takes it apart again: quoted, with the
// backslashes before a quote doubled.
std::string quoted(const std::string& word)
{
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

struct Copy {
    HANDLE from;
    HANDLE to;
};

// Each key as it comes; the pipe ends with this program's input.
DWORD WINAPI copy_keys(void* arg)
{
    const Copy* copy = static_cast<const Copy*>(arg);
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(copy->from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        DWORD written = 0;
        if (!WriteFile(copy->to, buffer, n, &written, nullptr))
            break;
    }
    CloseHandle(copy->to);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: piped_keys PROGRAM [ARG...]\n");
        return 2;
    }
    std::string command;
    for (int i = 1; i < argc; ++i)
        command += (i > 1 ? " " : "") + quoted(argv[i]);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return 3;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "piped_keys: cannot start %s: error %lu\n", argv[1], GetLastError());
        return 3;
    }
    CloseHandle(read_end);

    // A program that ends without reading ends this one too, keys unsent.
    Copy copy = {GetStdHandle(STD_INPUT_HANDLE), write_end};
    HANDLE copier = CreateThread(nullptr, 0, copy_keys, &copy, 0, nullptr);
    if (copier == nullptr)
        return 3;

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
