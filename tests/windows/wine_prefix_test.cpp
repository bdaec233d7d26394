// The Wine prefix that the Windows programs run in reaches no serial device
// of this machine: Wine runs where /dev names none
// (scripts/without-serial-devices), and no COM port of the prefix, in its
// dosdevices or in Wine's port map, leads to one.
// Wine would otherwise give each /dev/ttyS*, ttyUSB* and ttyACM* a COM port
// of its own, and a program that opens every port would open them all (on
// a build machine /dev/ttyS0 is often the kernel's console).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "tests/windows/wine_program.h"

namespace {

namespace fs = std::filesystem;

bool has_serial_name(const std::string& path)
{
    for (const char* name : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"}) {
        std::string prefix = name;
        if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size() &&
            std::isdigit(static_cast<unsigned char>(path[prefix.size()])))
            return true;
    }
    return false;
}

// The serial devices of this machine, as the tests see them (outside any
// namespace that hides them).
std::vector<dev_t> machine_serial_devices()
{
    std::vector<dev_t> devices;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        struct stat st;
        if (has_serial_name(entry.path().string()) && stat(entry.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            devices.push_back(st.st_rdev);
    }
    return devices;
}

// Where path leads when it leads to one of this machine's serial devices,
// by its name or as another name of the same device; empty otherwise.
std::string serial_device_behind(const std::string& path)
{
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    struct stat st;
    if (ec || stat(target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return "";
    if (has_serial_name(target.string()))
        return target.string();
    for (dev_t device : machine_serial_devices())
        if (device == st.st_rdev)
            return target.string();
    return "";
}

// The values of one key of a Wine registry file: "NAME"="VALUE" lines.
std::vector<std::pair<std::string, std::string>> registry_values(const std::string& file, const std::string& key)
{
    std::ifstream in(file);
    std::vector<std::pair<std::string, std::string>> values;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line.compare(0, key.size() + 2, "[" + key + "]") == 0;
            continue;
        }
        size_t middle = line.find("\"=\"");
        if (inside && line.size() > 1 && line[0] == '"' && middle != std::string::npos && line.back() == '"')
            values.emplace_back(line.substr(1, middle - 1), line.substr(middle + 3, line.size() - middle - 4));
    }
    return values;
}

TEST(WinePrefix, NoComPortLeadsToASerialDeviceOfThisMachine)
{
    std::string prefix = windows_build_dir() + "/wine";
    int links = 0;
    for (const auto& entry : fs::directory_iterator(prefix + "/dosdevices")) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, 3, "com") != 0)
            continue;
        ++links;
        EXPECT_EQ(serial_device_behind(entry.path().string()), "") << entry.path();
    }
    EXPECT_GE(links, 4) << "COM1 to COM4 of the prefix are links in its dosdevices";
    auto mapped = registry_values(prefix + "/system.reg", "Software\\\\Wine\\\\Ports");
    EXPECT_GE(mapped.size(), 4u);
    for (const auto& [port, path] : mapped)
        EXPECT_EQ(serial_device_behind(path), "") << port;
}

// Whatever /dev holds, the command that Wine runs in sees no serial device
// by any of the names that Wine looks for, and its exit status comes back.
TEST(WinePrefix, WineRunsWhereDevNamesNoSerialDevice)
{
    std::string command = std::string(DUMPUTIL_SOURCE_DIR) +
                          "/scripts/without-serial-devices sh -c 'for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* "
                          "/dev/serial; do [ -e \"$d\" ] && echo \"$d\"; done; [ -c /dev/null ] && exit 7'";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string seen;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out))
        seen += buffer;
    int status = pclose(out);
    EXPECT_EQ(seen, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

} // namespace
