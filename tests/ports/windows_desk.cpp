/*
 * Builds one fixed Windows machine for the port-listing code to run against. The callbacks in
 * WINDOWS_DESK answer from three tables: device nodes, registry names and scripted results of
 * opening a path. The tables overlap only in part, so a port may be known to one source and not to
 * another: COM20 has no node, and COM8 is missing from the registry names. Opening a path also
 * appends it to desk_opened, which nothing here clears, so a test that looks at the log has to
 * empty it first.
 */
#include "tests/ports/windows_desk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Hardware IDs end each with '\0', the list with the literal's own.
const ComDeviceNode NODES[] = {
    {"COM1", "Communications Port (COM1)", "ACPI\\PNP0501\\1", "ACPI\\PNP0501\0*PNP0501\0", "ACPI\\PNP0A08\\0"},
    {"LPT1", "Printer Port (LPT1)", "ACPI\\PNP0401\\4&3A2B1C0D&0", "ACPI\\PNP0401\0*PNP0401\0", "ACPI\\PNP0A08\\0"},
    {"COM12", "USB Serial Port (COM12)", "FTDIBUS\\VID_0403+PID_6010+FT2232XB\\0000",
     "FTDIBUS\\COMPORT&VID_0403&PID_6010\0", "USB\\VID_0403&PID_6010\\FT2232X"},
    {"COM5", "USB-SERIAL CH340 (COM5)", "USB\\VID_1A86&PID_7523\\5&2B3C1A2&0&2",
     "USB\\VID_1A86&PID_7523&REV_0254\0USB\\VID_1A86&PID_7523\0", "USB\\ROOT_HUB30\\4&1D3B2C5&0&0"},
    {"COM7", "USB Serial Port (COM7)", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
     "FTDIBUS\\COMPORT&VID_0403&PID_6001\0", "USB\\VID_0403&PID_6001\\A50285BI"},
    {"COM8", "USB Serial Port (COM8)", "FTDIBUS\\VID_0403+PID_6001+B0001A\\0000",
     "FTDIBUS\\COMPORT&VID_0403&PID_6001\0", "USB\\VID_0403&PID_6001\\B0001"},
    {"COM11", "USB Serial Port (COM11)", "FTDIBUS\\VID_0403+PID_6010+FT2232XA\\0000",
     "FTDIBUS\\COMPORT&VID_0403&PID_6010\0", "USB\\VID_0403&PID_6010\\FT2232X"},
    {"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)", "USB\\VID_10C4&PID_EA60\\0001",
     "USB\\VID_10C4&PID_EA60&REV_0100\0USB\\VID_10C4&PID_EA60\0", "USB\\ROOT_HUB30\\4&1D3B2C5&0&0"},
    {"COM4", "Prolific USB-to-Serial Comm Port (COM4)", "USB\\VID_067B&PID_2303\\6&3A2C1B0&0&3",
     "USB\\VID_067B&PID_2303&REV_0300\0USB\\VID_067B&PID_2303\0", "USB\\VID_05E3&PID_0610\\5&1A2B3C4D&0&4"},
    {"COM10", "Standard Serial over Bluetooth link (COM10)",
     "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&2A8A2F2B&0&000000000000_00000004",
     "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002\0", "BTH\\MS_BTHBRB\\6&1A2B3C4D&0&1"},
};

// The map names the node's ports too; COM20 (a virtual port's driver) only here.
const char* const SERIALCOMM[] = {"COM1", "COM5", "COM7", "COM20", "COM3"};

// Matched on the whole path, prefix and letter case included; a bare COM5 finds no row.
struct FakeOpen {
    const char* path;
    ComOpenResult result;
    const char* reason;
};

// LPT1 has no row, so opening it would be logged and then answered as missing.
const FakeOpen OPENS[] = {
    {"\\\\.\\COM1", COM_OPEN_FREE, ""},
    {"\\\\.\\COM3", COM_OPEN_FREE, ""},
    {"\\\\.\\COM4", COM_OPEN_FREE, ""},
    {"\\\\.\\COM5", COM_OPEN_IN_USE, ""},
    {"\\\\.\\COM7", COM_OPEN_FREE, ""},
    {"\\\\.\\COM8", COM_OPEN_FREE, ""},
    {"\\\\.\\COM10", COM_OPEN_FREE, ""},
    {"\\\\.\\COM11", COM_OPEN_FREE, ""},
    {"\\\\.\\COM12", COM_OPEN_IN_USE, ""},
    {"\\\\.\\COM20", COM_OPEN_FAILED, "The device does not recognize the command"},
};

// Returns the full count even when fewer fit: with room for 4 it copies 4 nodes and returns 10,
// which tells the caller that the list was cut.
int device_nodes(ComDeviceNode* nodes, int capacity)
{
    int count = static_cast<int>(sizeof NODES / sizeof NODES[0]);
    std::copy(NODES, NODES + std::min(count, capacity), nodes);
    return count;
}

// Keeps the same contract as device_nodes; a name too long for its slot would be cut but still
// terminated.
int registry_ports(char (*names)[SERIAL_NAME_SIZE], int capacity)
{
    int count = static_cast<int>(sizeof SERIALCOMM / sizeof SERIALCOMM[0]);
    for (int i = 0; i < count && i < capacity; ++i)
        snprintf(names[i], SERIAL_NAME_SIZE, "%s", SERIALCOMM[i]);
    return count;
}

ComOpenResult try_open(const char* path, char* reason, size_t size)
{
    // Logged before the lookup, so that paths without a row are recorded too.
    desk_opened.push_back(path);
    for (const FakeOpen& open : OPENS) {
        if (strcmp(open.path, path) == 0) {
            snprintf(reason, size, "%s", open.reason);
            return open.result;
        }
    }
    // The reason buffer is not written on this way out; it keeps what the caller had in it.
    return COM_OPEN_MISSING;
}

} // namespace

// The initialiser goes by position, so the functions must stay in the order of the fields of
// ComHost.
const ComHost WINDOWS_DESK = {device_nodes, registry_ports, try_open};
std::vector<std::string> desk_opened;
