#include "tests/datafile/datafile_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace {

std::string dir_path;

void remove_dir()
{
    if (DIR* dir = opendir(dir_path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((dir_path + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(dir_path.c_str());
}

} // namespace

const std::string& datafile_temp_dir()
{
    if (dir_path.empty()) {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/datafile-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        dir_path = pattern;
        pid_t owner = getpid();
        static pid_t registered_owner = owner;
        atexit([] {
            // Forked children exit through here too; only the creator cleans up.
            if (getpid() == registered_owner)
                remove_dir();
        });
    }
    return dir_path;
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
