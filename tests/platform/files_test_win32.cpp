#include <gtest/gtest.h>

#include <string>
#include <windows.h>

#include "platform/dos_path.h"
#include "platform/file_name_win32.h"
#include "platform/files.h"

namespace {

void write_file(const std::string& path, const std::string& content)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(file);
}

std::string read_all(DosFile* file)
{
    std::string text;
    for (int c; (c = file_getc(file)) >= 0;)
        text += static_cast<char>(c);
    return text;
}

const std::string LONG_NAME(150, 'l');

// A small tree in a fresh temporary folder, which is also the working
// folder while the test runs.
class FilesWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        root = std::string(temp) + "platform-files-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
        ASSERT_GT(GetCurrentDirectoryA(sizeof saved_cwd, saved_cwd), 0u);
        ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
        write_file("os.bin", "lower os");
        CreateDirectoryA("fw", nullptr);
        write_file("fw\\os.bin", "fw os");
        write_file(LONG_NAME + ".bin", "long");
        CreateDirectoryA("dirx.bin", nullptr);
    }

    void TearDown() override
    {
        file_close_all();
        ASSERT_TRUE(SetCurrentDirectoryA(saved_cwd));
        for (const char* file : {"\\os.bin", "\\fw\\os.bin", "\\data.bin"})
            DeleteFileA((root + file).c_str());
        DeleteFileA((root + "\\" + LONG_NAME + ".bin").c_str());
        RemoveDirectoryA((root + "\\fw").c_str());
        RemoveDirectoryA((root + "\\dirx.bin").c_str());
        EXPECT_TRUE(RemoveDirectoryA(root.c_str())) << root;
    }

    std::string root;
    char saved_cwd[MAX_PATH];
};

// Only files on a disk open, by both separators and in any letter case;
// directories and devices (also by their DOS names) do not.
TEST_F(FilesWin32, NamesResolveAsOnADosFileSystem)
{
    std::string slashed = root;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    struct Row {
        std::string name;
        const char* content; // nullptr: does not open
    };
    const Row rows[] = {
        {"os.bin", "lower os"},
        {"OS.BIN", "lower os"},
        {"FW/OS.BIN", "fw os"},
        {"FW\\OS.BIN", "fw os"},
        {".\\Fw\\Os.Bin", "fw os"},
        {"FW\\..\\OS.BIN", "lower os"},
        {root + "\\FW\\OS.BIN", "fw os"},
        {slashed + "//fw//OS.BIN", "fw os"},
        {"\\\\?\\" + root + "\\fw/os.bin", "fw os"},
        {std::string(150, 'L') + ".BIN", "long"},
        {"DIRX.BIN", nullptr},
        {"FW", nullptr},
        {"MISSING.BIN", nullptr},
        {"FW\\MISSING.BIN", nullptr},
        {"NODIR\\OS.BIN", nullptr},
        {"OS.BIN\\X", nullptr},
        {"NUL", nullptr},
        {"NUL.BIN", nullptr},
        {"FW\\CON", nullptr},
        {"AUX.BIN", nullptr},
        {"\\\\.\\NUL", nullptr},
        {"//./NUL", nullptr},
        {"", nullptr},
        {std::string(40000, 'A'), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.substr(0, 80));
        DosFile* file = file_open_read(row.name.c_str(), FILE_IMAGE_CAPACITY);
        if (row.content == nullptr) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), row.content);
        file_close(file);
    }
}

TEST_F(FilesWin32, PathKeepsItsNameWithBackslashesUpToTheLongestCommandLine)
{
    EXPECT_STREQ(dos_path_resolve("Fw/Os.Bin"), "Fw\\Os.Bin");
    EXPECT_STREQ(dos_path_resolve("..\\FW\\os.bin"), "..\\FW\\os.bin");
    std::string longest(32767 + 4, 'n');
    EXPECT_NE(dos_path_resolve(longest.c_str()), nullptr);
    EXPECT_EQ(dos_path_resolve((longest + "n").c_str()), nullptr);
}

TEST_F(FilesWin32, BytesAtOffsetsAndLength)
{
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 7);
    write_file("data.bin", content);
    DosFile* file = file_open_read("DATA.BIN", FILE_IMAGE_CAPACITY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_length(file), 5000u);
    EXPECT_EQ(read_all(file), content); // crosses the buffer's end, no translation
    EXPECT_FALSE(file_error(file));

    const uint32_t offsets[] = {4097, 0, 4095, 4096, 4999, 10, 8192};
    for (uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(file_seek(file, offset), 0);
        int expected = offset < content.size() ? static_cast<unsigned char>(content[offset]) : -1;
        EXPECT_EQ(file_getc(file), expected);
    }
    file_rewind(file);
    EXPECT_EQ(file_getc(file), 0);
}

// While the program reads a file, others may read and write it, as on
// POSIX; the program goes on with the file as it was when it opened.
TEST_F(FilesWin32, OpenFileCanBeReadAndWrittenByOthers)
{
    write_file("data.bin", "0123456789");
    DosFile* file = file_open_read("data.bin", FILE_IMAGE_CAPACITY);
    ASSERT_NE(file, nullptr);
    HANDLE reader = CreateFileA("data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    HANDLE writer = CreateFileA("data.bin", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD n = 0;
    WriteFile(writer, "more", 4, &n, nullptr);
    CloseHandle(writer);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_EQ(file_length(file), 10u);
    EXPECT_EQ(read_all(file), "0123456789");
}

void write_wide_file(const std::wstring& path, const std::string& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD n = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(file);
}

std::wstring wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Names outside every ANSI code page, and paths of 260 characters or more,
// relative or absolute, open; a missing one says so.
TEST_F(FilesWin32, NamesInAnyScriptAndLongPathsOpen)
{
    write_wide_file(L"\u30C2.bin", "katakana di");
    write_wide_file(L"\u30A2.bin", "katakana a");
    write_wide_file(L"\u97F3\u8272.bin", "kanji");
    const std::string folders[] = {std::string(100, 'd'), std::string(100, 'e'), std::string(60, 'f')};
    std::string deep = root;
    for (const std::string& folder : folders) {
        deep += "\\" + folder;
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide(deep)).c_str(), nullptr)) << GetLastError();
    }
    write_wide_file(L"\\\\?\\" + wide(deep) + L"\\OS.BIN", "deep os");
    std::string relative = deep.substr(root.size() + 1) + "\\OS.BIN";
    ASSERT_GE(deep.size(), 260u);

    struct Row {
        std::string name;
        const char* content; // nullptr: does not open
        const char* failure;
    };
    const Row rows[] = {
        {"\xE3\x83\x82.BIN", "katakana di", nullptr},  // ヂ
        {"\xE3\x82\xA2.BIN", "katakana a", nullptr},   // ア
        {"\xE9\x9F\xB3\xE8\x89\xB2.BIN", "kanji", nullptr}, // 音色
        {deep + "\\OS.BIN", "deep os", nullptr},
        {deep + "/os.bin", "deep os", nullptr},
        {relative, "deep os", nullptr},
        {deep + "\\MISSING.BIN", nullptr, "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.substr(0, 80));
        DosFile* file = file_open_read(row.name.c_str(), FILE_IMAGE_CAPACITY);
        if (row.content == nullptr) {
            ASSERT_EQ(file, nullptr);
            EXPECT_STREQ(file_open_failure(), row.failure);
            continue;
        }
        ASSERT_NE(file, nullptr) << file_open_failure();
        EXPECT_EQ(read_all(file), row.content);
        file_close(file);
    }

    // A Windows that takes no long relative names refuses them: for a file
    // that is there, the reason says what would open it.
    struct Refusal {
        std::string name;
        unsigned long error;
        const char* reason;
    };
    const Refusal refusals[] = {
        {relative, ERROR_PATH_NOT_FOUND,
         "the name is too long for this Windows: a relative name of 260 characters or more opens where the "
         "LongPathsEnabled setting is on (Windows 10 and later); or give the file's whole path, C:\\..."},
        {relative + ".MISSING", ERROR_PATH_NOT_FOUND, "No such file or directory"},
        {deep + "\\OS.BIN", ERROR_FILENAME_EXCED_RANGE,
         "the name is too long (each folder's name and the file's own hold at most 255 characters)"},
        {"OS.BIN", ERROR_ACCESS_DENIED, "Permission denied"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name.substr(0, 80));
        WindowsFileName name;
        const char* failure = nullptr;
        ASSERT_TRUE(windows_file_name(refusal.name.c_str(), &name, &failure)) << failure;
        EXPECT_STREQ(windows_open_failure(refusal.error, name), refusal.reason);
    }

    DeleteFileW((L"\\\\?\\" + wide(deep) + L"\\OS.BIN").c_str());
    for (int i = 2; i >= 0; --i) {
        EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + wide(deep)).c_str()));
        deep.resize(deep.size() - folders[i].size() - 1);
    }
    for (const wchar_t* name : {L"\u30C2.bin", L"\u30A2.bin", L"\u97F3\u8272.bin"})
        EXPECT_TRUE(DeleteFileW(name));
}

TEST(FileNameWin32, LongPathFormOfFullPaths)
{
    struct Row {
        const wchar_t* full;
        const wchar_t* form;
    };
    const Row rows[] = {
        {L"C:\\fw\\os.bin", L"\\\\?\\C:\\fw\\os.bin"},
        {L"\\\\server\\share\\os.bin", L"\\\\?\\UNC\\server\\share\\os.bin"},
        {L"\\\\?\\C:\\os.bin", L"\\\\?\\C:\\os.bin"},
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},
    };
    for (const Row& row : rows) {
        wchar_t out[64];
        ASSERT_TRUE(long_path_form(row.full, out, 64));
        EXPECT_EQ(std::wstring(out), row.form);
    }
    wchar_t small[8];
    EXPECT_FALSE(long_path_form(L"C:\\fw\\os.bin", small, 8));
}

} // namespace
