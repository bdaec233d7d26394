#include "platform/dos_path.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Room for the longest single argument the host passes to a program
// (128 KiB) plus the extension the program may append: names are never cut.
char path[132 * 1024 + 16];

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_apart_from_case(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i]))
            return false;
    return true;
}

bool exists(const char* name)
{
    struct stat status;
    return lstat(name, &status) == 0;
}

// Replaces path[start, start+length) by the entry of directory that matches
// it apart from case and comes first in byte order.
bool match_component(const char* directory, size_t start, size_t length)
{
    DIR* dir = opendir(directory);
    if (dir == nullptr)
        return false;
    char best[256];
    bool found = false;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strlen(entry->d_name) != length || length >= sizeof best)
            continue;
        if (!same_apart_from_case(entry->d_name, path + start, length))
            continue;
        if (!found || std::strcmp(entry->d_name, best) < 0) {
            std::memcpy(best, entry->d_name, length + 1);
            found = true;
        }
    }
    closedir(dir);
    if (found)
        std::memcpy(path + start, best, length);
    return found;
}

} // namespace

const char* dos_path_resolve(const char* name)
{
    size_t total = std::strlen(name);
    if (total >= sizeof path)
        return nullptr;
    for (size_t i = 0; i <= total; ++i)
        path[i] = name[i] == '\\' ? '/' : name[i];
    if (total == 0 || exists(path))
        return path;

    size_t start = 0;
    while (start < total) {
        if (path[start] == '/') {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < total && path[end] != '/')
            ++end;
        char separator = path[end];
        path[end] = '\0';
        if (!exists(path)) {
            // The directory that holds this component: the path so far.
            bool matched;
            if (start == 0) {
                matched = match_component(".", start, end - start);
            } else if (start == 1) {
                matched = match_component("/", start, end - start);
            } else {
                char before = path[start - 1];
                path[start - 1] = '\0';
                const char* directory = path;
                matched = match_component(directory, start, end - start);
                path[start - 1] = before;
            }
            if (!matched) {
                path[end] = separator;
                return nullptr;
            }
        }
        path[end] = separator;
        start = end;
    }
    return path;
}
