// Children on Windows, which has no fork. run_in_child starts the test
// program again, told to run only the running test and at which of its
// calls of run_in_child to stop. The child runs the test from its start:
// each call before that one gives it what the call gave the test, so that
// the child takes the test's own way there; at that call the child runs
// body with its standard streams in files and exits with body's result.
// Until then the child's output (GoogleTest's own) goes to a log file that
// a failure shows. What the test made before the call (memory shared with
// its children, its temporary folders) the child finds under the names the
// test gave it (child_scoped_name).
#include "tests/support/child.h"
#include "tests/support/child_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/line_ends.h"

namespace {

// "<test program's pid> <test's serial> <call>" in a child.
const char* const CHILD_VARIABLE = "DUMPUTIL_TEST_CHILD";

// Where the running test is; the same in the test program and its child.
struct Place {
    unsigned long pid = 0;  // the test program's
    unsigned serial = 0;    // which of its tests, counted from 1
    int calls = 0;          // run_in_child calls so far in the test
    std::map<std::string, int> names; // child_scoped_name calls so far, by kind
    int child_call = -1;    // in a child: the call at which it runs body
    const ::testing::TestInfo* test = nullptr;
};

Place& place()
{
    static Place at = [] {
        Place p;
        p.pid = GetCurrentProcessId();
        const char* role = std::getenv(CHILD_VARIABLE);
        if (role != nullptr && std::sscanf(role, "%lu %u %d", &p.pid, &p.serial, &p.child_call) != 3)
            p.child_call = -1;
        return p;
    }();
    const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
    if (now != at.test) {
        at.test = now;
        // A child runs one test only: its serial is the test program's.
        if (at.child_call < 0)
            ++at.serial;
        at.calls = 0;
        at.names.clear();
    }
    return at;
}

std::filesystem::path results_dir(unsigned long pid)
{
    return std::filesystem::temp_directory_path() / ("dumputil-children-" + std::to_string(pid));
}

// The files of one call: <serial>-<call>.out, .err, .code and .log.
std::string call_files(const Place& at, int call)
{
    return (results_dir(at.pid) / (std::to_string(at.serial) + "-" + std::to_string(call))).string();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// In a child: an earlier call's result as the test had it.
ChildResult recorded(const std::string& files)
{
    ChildResult result;
    std::ifstream code(files + ".code");
    code >> result.exit_code >> result.signal;
    result.out = with_lf_line_ends(read_file(files + ".out"));
    result.err = with_lf_line_ends(read_file(files + ".err"));
    return result;
}

void set_std_handle(int fd)
{
    DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// Text mode, as a console program's standard streams are.
void redirect(int fd, const std::string& path)
{
    int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (file < 0)
        std::abort();
    _dup2(file, fd);
    _close(file);
    set_std_handle(fd);
}

[[noreturn]] void run_body_here(const std::function<int()>& body, const std::string& files)
{
    std::fflush(nullptr);
    redirect(1, files + ".out");
    redirect(2, files + ".err");
    std::exit(body());
}

HANDLE null_device(DWORD access)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

HANDLE log_file(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

} // namespace

std::string child_scoped_name(const char* kind)
{
    Place& at = place();
    return "dumputil-" + std::string(kind) + "-" + std::to_string(at.pid) + "-" + std::to_string(at.serial) + "-" +
           std::to_string(at.names[kind]++);
}

bool running_as_child()
{
    return place().child_call >= 0;
}

ChildResult run_in_child(const std::function<int()>& body, int timeout_s)
{
    Place& at = place();
    int call = at.calls++;
    std::string files = call_files(at, call);
    if (at.child_call >= 0) {
        if (call == at.child_call)
            run_body_here(body, files);
        if (call > at.child_call) {
            std::fprintf(stderr, "run_in_child inside a child's body\n");
            std::abort();
        }
        return recorded(files);
    }

    static bool cleanup_registered = false;
    if (!cleanup_registered) {
        cleanup_registered = true;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(results_dir(GetCurrentProcessId()), ignored);
        });
    }
    std::filesystem::create_directories(results_dir(at.pid));

    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    const ::testing::TestInfo* test = at.test;
    std::string command = std::string("\"") + program + "\" --gtest_filter=" + test->test_suite_name() + "." +
                          test->name();
    std::string role = std::to_string(at.pid) + " " + std::to_string(at.serial) + " " + std::to_string(call);
    SetEnvironmentVariableA(CHILD_VARIABLE, role.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device(GENERIC_READ);
    startup.hStdOutput = log_file(files + ".log");
    startup.hStdError = startup.hStdOutput;
    PROCESS_INFORMATION child = {};
    std::fflush(nullptr);
    BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &child);
    SetEnvironmentVariableA(CHILD_VARIABLE, nullptr);
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    ChildResult result;
    if (!started) {
        ADD_FAILURE() << "cannot start " << command << ": error " << GetLastError();
        return result;
    }
    bool timed_out = WaitForSingleObject(child.hProcess, static_cast<DWORD>(timeout_s) * 1000) == WAIT_TIMEOUT;
    if (timed_out) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        ADD_FAILURE() << "child ran longer than " << timeout_s << " s";
    }
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    // Ended from outside, or by an exception (its status, 0xC0000005 and
    // the like, is no exit code): the child did not exit normally.
    if (timed_out) {
        result.signal = SIGTERM;
    } else if (status >= 0xC0000000u) {
        result.signal = SIGABRT;
    } else {
        result.exit_code = static_cast<int>(status);
    }
    if (!std::filesystem::exists(files + ".out")) {
        ADD_FAILURE() << "the child did not reach run_in_child call " << call << " of the test; its output:\n"
                      << read_file(files + ".log");
    }
    result.out = with_lf_line_ends(read_file(files + ".out"));
    result.err = with_lf_line_ends(read_file(files + ".err"));
    std::ofstream(files + ".code") << result.exit_code << " " << result.signal << "\n";
    return result;
}

namespace {

struct SharedBlock {
    void* memory;
    HANDLE mapping;
};
std::vector<SharedBlock> shared_blocks;

} // namespace

void* child_shared_memory(size_t size)
{
    std::string name = "Local\\" + child_scoped_name("memory");
    uint64_t bytes = size;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name.c_str());
    void* memory = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size) : nullptr;
    if (memory == nullptr)
        throw std::runtime_error("cannot map " + name);
    shared_blocks.push_back({memory, mapping});
    return memory;
}

void child_shared_memory_release(void* memory, size_t)
{
    for (size_t i = 0; i < shared_blocks.size(); ++i) {
        if (shared_blocks[i].memory != memory)
            continue;
        UnmapViewOfFile(memory);
        CloseHandle(shared_blocks[i].mapping);
        shared_blocks.erase(shared_blocks.begin() + static_cast<ptrdiff_t>(i));
        return;
    }
}

void child_stdin_from_pipe(const std::string& input, bool keep_open)
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, static_cast<DWORD>(input.size() + 4096)))
        std::_Exit(3);
    DWORD written = 0;
    if (!input.empty() && (!WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) ||
                           written != input.size()))
        std::_Exit(3);
    if (!keep_open)
        CloseHandle(write_end);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
    _dup2(fd, 0);
    _close(fd);
    set_std_handle(0);
}
