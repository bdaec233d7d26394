#include "tests/datafile/datafile_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/transfer_support.h"

const std::string& datafile_temp_dir()
{
    static const std::string dir = fixture_dir();
    return dir;
}

std::string datafile_write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = datafile_temp_dir() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        abort();
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return path;
}
