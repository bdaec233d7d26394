// What COMn stands for where the host has a default device (Linux) and
// where it has none (macOS), and how dumputil's messages name it.
#include <gtest/gtest.h>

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
        {"", "", "", true, "DUMPUTIL_COM2 not set"},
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

} // namespace
