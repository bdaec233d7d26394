// dumputil-file --make as the tests run it: the command's exit code and
// what it wrote to its two streams, with the files it names read back.
#pragma once
#include <string>
#include <vector>

struct Made {
    int status;
    std::string out;
    std::string err;
};

// The words after --make.
Made make_image(std::vector<std::string> words);

// The folder of this test program's files, made once.
const std::string& image_dir();

// A file's bytes, or "(none)" when it cannot be opened.
std::string file_bytes(const std::string& path);
