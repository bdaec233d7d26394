#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <windows.h>

#include "platform/console.h"
#include "platform/console_control_win32.h"
#include "platform/exit.h"
#include "platform/host_keyboard.h"
#include "platform/keyboard.h"
#include "tests/platform/child_process_win32.h"
#include "tests/platform/keyboard_steps.h"
#include "virtual/virtual_machine.h"

namespace {

// A pipe holding input as standard input; it ends there unless keep_open.
// Returns the write end (nullptr once closed).
HANDLE input_pipe(const std::string& input, bool keep_open = false)
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        std::exit(3);
    DWORD n = 0;
    if (!input.empty() && !WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &n, nullptr))
        std::exit(3);
    if (!keep_open) {
        CloseHandle(write_end);
        write_end = nullptr;
    }
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    return write_end;
}

// A file holding input as standard input.
void input_file(const std::string& input)
{
    char folder[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "kbd", 0, path);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    DWORD n = 0;
    WriteFile(file, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetStdHandle(STD_INPUT_HANDLE, file);
}

void start_keyboard()
{
    vm_start();
    kbd_set_break_handler(show_break);
}

TEST(KeyboardWin32, BytesOfAPipeOrAFileAreKeysUntilTheInputEnds)
{
    struct Row {
        const char* name;
        void (*give_input)(const std::string& input);
    };
    const Row rows[] = {
        {"pipe", [](const std::string& input) { input_pipe(input); }},
        {"file", input_file},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildRun result = run_in_child_process([&] {
            row.give_input("ay\r");
            start_keyboard();
            show_hit(); show_hit(); show_read(); show_read(); show_hit(); show_read();
            show_hit(); show_read(); show_read();
            return 0;
        });
        EXPECT_EQ(result.out, "h1 h1 r97 r121 h1 r13 h0 r-1 r-1 ");
        EXPECT_EQ(result.exit_code, 0);
    }
}

// Windows calls the handler on a thread of its own when Ctrl+C or
// Ctrl+Break comes as a control event: the break at a key test; to a key
// read the key Ctrl+C, whether it was pending when the read began or came
// while it waited on input that sends nothing. Other events go on to the
// next handler.
TEST(KeyboardWin32, ControlEventIsCtrlCToAKeyReadAndTheBreakAtAKeyTest)
{
    ChildRun result = run_in_child_process([] {
        input_pipe("k", true);
        start_keyboard();
        con_printf("passes on %d%d%d ", kbd_on_console_control(CTRL_CLOSE_EVENT),
                   kbd_on_console_control(CTRL_LOGOFF_EVENT), kbd_on_console_control(CTRL_SHUTDOWN_EVENT));
        con_printf("takes %d ", kbd_on_console_control(CTRL_C_EVENT));
        show_read();
        show_hit();
        show_read();
        std::thread([] {
            Sleep(100);
            kbd_on_console_control(CTRL_BREAK_EVENT);
        }).detach();
        ULONGLONG start = GetTickCount64();
        show_read();
        ULONGLONG waited_ms = GetTickCount64() - start;
        con_printf("%s ", waited_ms < 100 + 250 + 100 ? "soon" : "late");
        std::thread([] { kbd_on_console_control(CTRL_C_EVENT); }).join();
        show_hit();
        return 0;
    });
    EXPECT_EQ(result.out, "passes on 000 takes 1 r3 h1 r107 r3 soon <break>");
    EXPECT_EQ(result.exit_code, 1);
}

// The wait for a byte of a pipe lasts its time when nothing comes, and ends
// soon after a byte does.
TEST(KeyboardWin32, WaitForAByteIsBounded)
{
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE writer = input_pipe("", true);
    ULONGLONG start = GetTickCount64();
    int quiet = host_keyboard_wait_byte(250);
    ULONGLONG quiet_ms = GetTickCount64() - start;
    std::thread later([writer] {
        Sleep(50);
        DWORD n = 0;
        WriteFile(writer, "q", 1, &n, nullptr);
    });
    start = GetTickCount64();
    int key = host_keyboard_wait_byte(1000);
    ULONGLONG key_ms = GetTickCount64() - start;
    later.join();
    CloseHandle(writer);
    int ended = host_keyboard_wait_byte(1000);
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    SetStdHandle(STD_INPUT_HANDLE, saved);

    EXPECT_EQ(quiet, HOST_KEY_NONE);
    EXPECT_GE(quiet_ms, 240u);
    EXPECT_LT(quiet_ms, 400u);
    EXPECT_EQ(key, 'q');
    EXPECT_LT(key_ms, 250u);
    EXPECT_EQ(ended, HOST_KEY_ENDED);
}

// Keys as a console gives them: events that carry no byte are passed over,
// a held key repeats, a typed Ctrl+C is the byte 3 once processed input is
// off. Only where standard input is a console: ctest runs it once more on a
// terminal of its own, with DUMPUTIL_TEST_CONSOLE set, where a missing
// console is a failure.
TEST(KeyboardWin32, ConsoleKeysAreTheirBytesWithoutEcho)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(input, &mode)) {
        if (std::getenv("DUMPUTIL_TEST_CONSOLE"))
            FAIL() << "standard input is not a console, though the run gave it a terminal";
        GTEST_SKIP() << "standard input is not a console (Wine gives a console only to a program run on a terminal)";
    }
    ASSERT_EQ(host_keyboard_make_raw(), HOST_INPUT_RAW);
    DWORD raw = 0;
    GetConsoleMode(input, &raw);
    FlushConsoleInputBuffer(input);

    auto key = [](bool down, char byte, WORD virtual_key, WORD repeats) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.uChar.AsciiChar = byte;
        record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
        record.Event.KeyEvent.wRepeatCount = repeats;
        return record;
    };
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    INPUT_RECORD records[] = {
        key(false, 'x', 'X', 1), key(true, 0, VK_SHIFT, 1), focus, key(true, 'a', 'A', 2),
        key(false, 'a', 'A', 1), key(true, 3, 'C', 1),
    };
    DWORD written = 0;
    WriteConsoleInputA(input, records, static_cast<DWORD>(std::size(records)), &written);
    std::string keys;
    for (int byte; (byte = host_keyboard_take_waiting_byte()) >= 0;)
        keys += std::to_string(byte) + " ";
    ULONGLONG start = GetTickCount64();
    int quiet = host_keyboard_wait_byte(250);
    ULONGLONG quiet_ms = GetTickCount64() - start;
    host_keyboard_restore();
    DWORD restored = 0;
    GetConsoleMode(input, &restored);

    EXPECT_EQ(written, std::size(records));
    EXPECT_EQ(keys, "97 97 3 ");
    EXPECT_EQ(quiet, HOST_KEY_NONE);
    EXPECT_GE(quiet_ms, 240u);
    EXPECT_EQ(raw & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);
    EXPECT_EQ(restored, mode);
}

} // namespace
