#include "platform/dos_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/console.h"

namespace {

// The host opens no longer path: a longer name is refused whole, never cut.
char path[PATH_MAX];
// The name as typed, over the same positions as path; its letters stand
// for those of path where they differ in case only.
char typed_path[PATH_MAX];
const char* typed_name;
// While a name is only looked at, several matches are not reported.
bool quiet;
// Why the last name did not resolve (dos_path_failure).
const char* failure;

// The entries that matched a component regardless of case, in byte order:
// the first few, for the report.
constexpr int NAMES_SHOWN = 8;
char matches[NAMES_SHOWN][256];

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

// Fills typed_path from the typed name over path's total characters; false
// when the typed name is no spelling of the name's own letters.
bool spell_as_typed(size_t total)
{
    if (typed_name == nullptr)
        return false;
    size_t typed_length = std::strlen(typed_name);
    if (typed_length > total)
        return false;
    for (size_t i = 0; i < total; ++i) {
        char c = i < typed_length ? typed_name[i] : path[i];
        if (c == '\\')
            c = '/';
        if (lower_ascii(c) != lower_ascii(path[i]))
            return false;
        typed_path[i] = c;
    }
    typed_path[total] = '\0';
    return std::strcmp(typed_path, path) != 0;
}

void keep_in_order(const char* name, int found)
{
    int slot = found < NAMES_SHOWN ? found : NAMES_SHOWN;
    while (slot > 0 && std::strcmp(name, matches[slot - 1]) < 0) {
        if (slot < NAMES_SHOWN)
            std::memcpy(matches[slot], matches[slot - 1], sizeof matches[slot]);
        --slot;
    }
    if (slot < NAMES_SHOWN)
        std::memcpy(matches[slot], name, std::strlen(name) + 1);
}

// One line: which entries the component matches, so that the user can
// type the one meant with its letter case.
void report_several(int found)
{
    con_eprintf("dumputil: %s matches ", path);
    int shown = found < NAMES_SHOWN ? found : NAMES_SHOWN;
    for (int i = 0; i < shown; ++i)
        con_eprintf(i == 0 ? "%s" : ", %s", matches[i]);
    if (found > shown)
        con_eprintf(" and more");
    con_eprintf(" regardless of letter case; type the name as it is written.\n");
}

// Replaces path[start, start+length) by the one entry of directory that
// matches it apart from case; the count of entries that match.
int match_component(const char* directory, size_t start, size_t length)
{
    DIR* dir = opendir(directory);
    if (dir == nullptr)
        return 0;
    int found = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strlen(entry->d_name) != length || length >= sizeof matches[0])
            continue;
        if (!same_apart_from_case(entry->d_name, path + start, length))
            continue;
        keep_in_order(entry->d_name, found);
        ++found;
    }
    closedir(dir);
    if (found == 1)
        std::memcpy(path + start, matches[0], length);
    return found;
}

// path[start, end) as the directory's entry: as typed, as it is, or the
// one entry that matches it regardless of case. path ends at end meanwhile.
bool find_component(size_t start, size_t end, bool typed)
{
    if (typed && std::memcmp(path + start, typed_path + start, end - start) != 0) {
        char saved[256];
        size_t length = end - start;
        if (length < sizeof saved) {
            std::memcpy(saved, path + start, length);
            std::memcpy(path + start, typed_path + start, length);
            if (exists(path))
                return true;
            std::memcpy(path + start, saved, length);
        }
    }
    if (exists(path))
        return true;
    failure = std::strerror(errno);
    // The directory that holds this component: the path so far.
    int found;
    if (start == 0) {
        found = match_component(".", start, end - start);
    } else if (start == 1) {
        found = match_component("/", start, end - start);
    } else {
        char before = path[start - 1];
        path[start - 1] = '\0';
        found = match_component(path, start, end - start);
        path[start - 1] = before;
    }
    if (found > 1 && !quiet) {
        report_several(found);
        failure = nullptr;
    }
    return found == 1;
}

} // namespace

void dos_path_typed_name(const char* typed)
{
    typed_name = typed;
}

const char* dos_path_failure()
{
    return failure;
}

const char* dos_path_resolve(const char* name)
{
    size_t total = std::strlen(name);
    failure = std::strerror(ENAMETOOLONG);
    if (total >= sizeof path)
        return nullptr;
    for (size_t i = 0; i <= total; ++i)
        path[i] = name[i] == '\\' ? '/' : name[i];
    if (total == 0)
        return path;
    bool typed = spell_as_typed(total);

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
        bool found = find_component(start, end, typed);
        path[end] = separator;
        if (!found)
            return nullptr;
        start = end;
    }
    return path;
}

const char* dos_path_resolve_quietly(const char* name)
{
    quiet = true;
    const char* found = dos_path_resolve(name);
    quiet = false;
    return found;
}

bool dos_path_is_host_file(const char* name, const char* typed)
{
    if (typed[0] != '/' || std::strchr(typed + 1, '/') == nullptr)
        return false;
    const char* kept = typed_name;
    typed_name = typed;
    quiet = true;
    const char* found = dos_path_resolve(name);
    quiet = false;
    typed_name = kept;
    struct stat status;
    return found != nullptr && stat(found, &status) == 0 && S_ISREG(status.st_mode);
}
