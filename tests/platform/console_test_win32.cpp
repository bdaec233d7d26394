#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <windows.h>

#include "platform/console.h"
#include "platform/host_console.h"

namespace {

// Large enough for every text here: the print never waits for a reader.
constexpr DWORD PIPE_BYTES = 1 << 20;

std::string take_waiting(HANDLE pipe)
{
    std::string text;
    DWORD waiting = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        std::string piece(waiting, '\0');
        DWORD n = 0;
        if (!ReadFile(pipe, piece.data(), waiting, &n, nullptr))
            break;
        text.append(piece, 0, n);
    }
    return text;
}

// What print wrote on the standard stream (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE), a pipe, taken right after it returned: the text must
// already be there, without a flush.
template <typename Print>
std::string written_to(DWORD stream, Print print)
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, PIPE_BYTES))
        return "<no pipe>";
    HANDLE saved = GetStdHandle(stream);
    SetStdHandle(stream, write_end);
    print();
    SetStdHandle(stream, saved);
    std::string text = take_waiting(read_end);
    CloseHandle(write_end);
    CloseHandle(read_end);
    return text;
}

TEST(ConsoleWin32, LineBreaksGoOutAsCrLfAndABareCrStays)
{
    struct Row {
        const char* format;
        const char* expected;
    };
    const Row rows[] = {
        {"\nFILENAME: \"%s\"\n", "\r\nFILENAME: \"OS.BIN\"\r\n"},
        {"\r%s 100%%", "\rOS.BIN 100%"},
        {"Are you sure? (y/n)%s", "Are you sure? (y/n)OS.BIN"},
        {"\n\n%s\r\n", "\r\n\r\nOS.BIN\r\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(written_to(STD_OUTPUT_HANDLE, [&] { con_printf(row.format, "OS.BIN"); }), row.expected);
    }
}

// Text longer than one translated piece, breaks at its ends included.
TEST(ConsoleWin32, LongTextIsTranslatedWholeOnItsOwnStream)
{
    std::string text;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        text += i % 3 == 0 ? "\n" : "line";
        expected += i % 3 == 0 ? "\r\n" : "line";
    }
    std::string out;
    std::string err = written_to(STD_ERROR_HANDLE, [&] {
        out = written_to(STD_OUTPUT_HANDLE, [&] { con_eprintf("%s\n", text.c_str()); });
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, expected + "\r\n");
}

// A closed pipe, a closed or missing handle: the text is dropped and the
// run goes on.
TEST(ConsoleWin32, ClosedOrMissingStreamDropsTheText)
{
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    CloseHandle(read_end);
    const HANDLE streams[] = {write_end, INVALID_HANDLE_VALUE, nullptr};
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    for (HANDLE stream : streams) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(stream));
        SetStdHandle(STD_OUTPUT_HANDLE, stream);
        ptrdiff_t taken = host_console_write(1, "lost\n", 5);
        con_printf("lost too\n");
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        EXPECT_EQ(taken, HOST_WRITE_FAILED);
    }
    CloseHandle(write_end);
    EXPECT_EQ(written_to(STD_ERROR_HANDLE, [] { con_eprintf("still alive\n"); }), "still alive\r\n");
}

// A write into a pipe nobody reads blocks until the exit's control handler
// cancels it; the console then sees an interrupted write.
TEST(ConsoleWin32, CancelledWriteIsInterrupted)
{
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
    HANDLE this_thread;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &this_thread, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done) {
            Sleep(50);
            CancelSynchronousIo(this_thread);
        }
    });
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    const std::string block(512, 'x');
    ptrdiff_t taken;
    int writes = 0;
    do
        taken = host_console_write(1, block.data(), block.size());
    while (taken > 0 && ++writes < 10000);
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    done = true;
    canceller.join();
    EXPECT_EQ(taken, HOST_WRITE_INTERRUPTED);
    CloseHandle(this_thread);
    CloseHandle(write_end);
    CloseHandle(read_end);
}

// A character of several UTF-8 bytes is never cut between two writes, so
// that a console, which is given UTF-16, gets it whole; a pipe gets the
// bytes as they are.
TEST(ConsoleWin32, NoWriteEndsInsideACharacter)
{
    const std::string katakana = "\xE3\x83\x82"; // ヂ
    for (size_t before : {1021u, 1022u, 1023u}) {
        SCOPED_TRACE(before);
        std::string text = std::string(before, 'a') + katakana + "b";
        ptrdiff_t taken = 0;
        std::string first = written_to(STD_OUTPUT_HANDLE, [&] { taken = host_console_write(1, text.data(), text.size()); });
        ASSERT_GT(taken, 0);
        EXPECT_EQ(first, text.substr(0, static_cast<size_t>(taken)));
        size_t end = static_cast<size_t>(taken);
        EXPECT_TRUE(end == before || end >= before + katakana.size()) << end;
        EXPECT_EQ(written_to(STD_OUTPUT_HANDLE, [&] { con_printf("%s", text.c_str()); }), text);
    }
}

} // namespace
