#include "tests/platform/child_process_win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <windows.h>

namespace {

// Names the call of the test that the child runs, and its streams.
const char* const CHILD_VARIABLE = "DUMPUTIL_PLATFORM_TEST_CHILD";

std::string counted_test;
int calls_in_test;

std::string current_test_name()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

void read_until_closed(HANDLE pipe, std::string* text)
{
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text->append(buffer, n);
}

// A pipe whose write end the child inherits.
void child_output_pipe(HANDLE* read_end, HANDLE* write_end)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(read_end, write_end, &inherited, 0));
    SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
}

[[noreturn]] void run_as_child(const std::function<int()>& body, const char* streams)
{
    unsigned long long in = 0, out = 0, err = 0;
    if (std::sscanf(streams, "%*d %llx %llx %llx", &in, &out, &err) != 3)
        std::exit(98);
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(in));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(out));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(err));
    std::exit(body());
}

} // namespace

ChildRun run_in_child_process(const std::function<int()>& body, int timeout_ms)
{
    std::string test = current_test_name();
    if (test != counted_test) {
        counted_test = test;
        calls_in_test = 0;
    }
    int call = ++calls_in_test;

    char value[128];
    DWORD length = GetEnvironmentVariableA(CHILD_VARIABLE, value, sizeof value);
    if (length > 0 && length < sizeof value) {
        if (std::atoi(value) == call)
            run_as_child(body, value);
        return {}; // a call the child passes on its way
    }

    ChildRun result;
    HANDLE out_read, out_write, err_read, err_write;
    child_output_pipe(&out_read, &out_write);
    child_output_pipe(&err_read, &err_write);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    char streams[128];
    std::snprintf(streams, sizeof streams, "%d %llx %llx %llx", call,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(nul)),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(out_write)),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(err_write)));
    SetEnvironmentVariableA(CHILD_VARIABLE, streams);

    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string command = std::string("\"") + program + "\" --gtest_filter=" + test;
    // The test framework's own output goes to NUL; the body's to the pipes.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    SetEnvironmentVariableA(CHILD_VARIABLE, nullptr);
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(nul);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
        CloseHandle(out_read);
        CloseHandle(err_read);
        return result;
    }
    std::thread out_reader(read_until_closed, out_read, &result.out);
    std::thread err_reader(read_until_closed, err_read, &result.err);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_ms)) == WAIT_TIMEOUT) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    out_reader.join();
    err_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_FALSE(result.timed_out) << "child ran longer than " << timeout_ms << " ms";
    return result;
}
