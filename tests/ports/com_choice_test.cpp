// What COMn stands for where the host has a default device (Linux) and
// where it has none (macOS), and how dumputil's messages name it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hostline/device_failure.h"
#include "ports/serial_ports.h"
#include "tests/support/environment.h"

namespace {

TEST(ComChoice, WithoutADefaultAnUnsetPortHasNoDeviceAndSaysWhatToSet)
{
    const struct {
        const char* value; // DUMPUTIL_COM2, nullptr: unset
        const char* default_device;
        const char* resolved;
        bool unset;
        const char* text;
    } rows[] = {
        {nullptr, "", "", true, "DUMPUTIL_COM2 not set"},
        {"/dev/cu.usbserial-A50285BI", "", "", false, "/dev/cu.usbserial-A50285BI, set by DUMPUTIL_COM2"},
        {"usb:0403:6001", "", "/dev/cu.usbserial-A50285BI", false,
         "usb:0403:6001 at /dev/cu.usbserial-A50285BI, set by DUMPUTIL_COM2"},
        {nullptr, "/dev/ttyS1", "", false, "/dev/ttyS1, the default"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        set_environment("DUMPUTIL_COM2", row.value);
        ComChoice choice;
        com_choice_from(2, row.default_device, &choice);
        EXPECT_EQ(com_choice_unset(choice), row.unset);
        char text[512];
        com_choice_text(2, choice, row.resolved, text, sizeof text);
        EXPECT_STREQ(text, row.text);
    }
    set_environment("DUMPUTIL_COM2", nullptr);

    // dumputil's refusal at open, as the host line reports it.
    ComChoice choice;
    com_choice_from(2, "", &choice);
    char device[128];
    com_choice_text(2, choice, "", device, sizeof device);
    char line[512];
    device_failure_line(line, sizeof line, 2, device, COM_NO_DEFAULT_REFUSAL);
    EXPECT_STREQ(line, "dumputil: COM2: DUMPUTIL_COM2 not set: macOS has no default serial device; set it to the "
                       "instrument's port (dumputil-ports lists them)\n");
}

// Set but empty (a link read from an empty file) is no device at all,
// never the default in its place; unset keeps the default.
TEST(ComChoice, ASetButEmptyVariableIsRefusedNotTakenForTheDefault)
{
    const struct {
        const char* value; // DUMPUTIL_COM2, nullptr: unset
        const char* default_device;
        bool empty;
        const char* name;
        const char* text;
    } rows[] = {
        {"", "/dev/ttyS1", true, "", "\"\""},
        {"", "", true, "", "\"\""},
        {nullptr, "/dev/ttyS1", false, "/dev/ttyS1", "/dev/ttyS1, the default"},
        {" ", "/dev/ttyS1", false, " ", " , set by DUMPUTIL_COM2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        set_environment("DUMPUTIL_COM2", row.value);
        // Windows' C library keeps no empty variable: setting one unsets it.
        if (row.value != nullptr && getenv("DUMPUTIL_COM2") == nullptr)
            continue;
        ComChoice choice;
        com_choice_from(2, row.default_device, &choice);
        EXPECT_EQ(choice.empty, row.empty);
        EXPECT_STREQ(choice.name, row.name);
        EXPECT_FALSE(com_choice_unset(choice));
        char text[512];
        com_choice_text(2, choice, "", text, sizeof text);
        EXPECT_STREQ(text, row.text);
        const char* refusal = com_choice_refusal(2, choice);
        if (!row.empty) {
            EXPECT_EQ(refusal, nullptr);
            continue;
        }
        ASSERT_NE(refusal, nullptr);
        char line[512];
        device_failure_line(line, sizeof line, 2, text, refusal);
        EXPECT_STREQ(line, "dumputil: COM2: \"\": DUMPUTIL_COM2 is set but empty\n");
    }
    // This host's own choice of COMn, whatever its default.
    set_environment("DUMPUTIL_COM2", "");
    ComChoice choice;
    com_choice_of(2, &choice);
    EXPECT_EQ(choice.empty, getenv("DUMPUTIL_COM2") != nullptr);
    EXPECT_EQ(choice.name[0] == '\0', choice.empty);
    set_environment("DUMPUTIL_COM2", nullptr);
}

// A name cut to fit could be another device's: one past the most is
// refused whole, on this host's own choice of COMn; the most is taken.
TEST(ComChoice, ANameTooLongToTakeWholeIsNoDevice)
{
    const std::string most = "/dev/" + std::string(COM_VARIABLE_MAX - 5, 'x');
    for (const std::string& value : {most, most + "y"}) {
        bool too_long = value.size() > COM_VARIABLE_MAX;
        SCOPED_TRACE(value.size());
        set_environment("DUMPUTIL_COM2", value.c_str());
        ComChoice choice;
        com_choice_of(2, &choice);
        EXPECT_EQ(choice.too_long, too_long);
        EXPECT_FALSE(com_choice_unset(choice));
        if (!too_long) {
            EXPECT_TRUE(std::string(choice.name).ends_with(value)) << choice.name;
            continue;
        }
        EXPECT_STREQ(choice.name, "");
        char device[128];
        com_choice_text(2, choice, "", device, sizeof device);
        char line[512];
        device_failure_line(line, sizeof line, 2, device, COM_TOO_LONG_TEXT);
        EXPECT_STREQ(line, "dumputil: COM2: DUMPUTIL_COM2 too long: a device's name is at most 250 characters here\n");
    }
    set_environment("DUMPUTIL_COM2", nullptr);
}

} // namespace
