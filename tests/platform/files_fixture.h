// A fresh temporary folder that is the working folder while a files test
// runs, a way to put files in it and to read a stream to its end.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "tests/support/transfer_support.h"

inline void write_file(const std::string& path, const std::string& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

inline std::string read_all(DosFile* file)
{
    std::string text;
    for (int c; (c = file_getc(file)) >= 0;)
        text += static_cast<char>(c);
    return text;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fixture_dir();
        saved_cwd = std::filesystem::current_path();
        std::filesystem::current_path(root);
        write_file("os.bin", "lower os");
    }

    void TearDown() override
    {
        file_close_all();
        std::filesystem::current_path(saved_cwd);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string root;
    std::filesystem::path saved_cwd;
};
