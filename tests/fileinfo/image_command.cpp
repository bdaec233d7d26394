/*
 * Runs make_image_command inside the test program, with a file for each of its two streams, and
 * reads both back through file_bytes.
 */
#include "tests/fileinfo/image_command.h"

#include <cstdio>

#include "fileinfo/image_making.h"
#include "tests/support/transfer_support.h"

const std::string& image_dir()
{
    static const std::string dir = fixture_dir();
    return dir;
}

std::string file_bytes(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "(none)";
    int c;
    while ((c = std::fgetc(file)) != EOF)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

Made make_image(std::vector<std::string> words)
{
    std::vector<char*> args;
    // By reference, since args keeps pointers into the words; pointers into a loop's copies would
    // dangle.
    for (std::string& word : words)
        args.push_back(word.data());
    std::string out_path = image_dir() + "/out.txt";
    std::string err_path = image_dir() + "/err.txt";
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* err = std::fopen(err_path.c_str(), "wb");
    Made made{make_image_command(static_cast<int>(args.size()), args.data(), out, err), "", ""};
    // Closed before they are read back, or text still buffered could be missing.
    std::fclose(out);
    std::fclose(err);
    made.out = file_bytes(out_path);
    made.err = file_bytes(err_path);
    return made;
}
