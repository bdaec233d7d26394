// The COM ports as Windows shows them: SetupAPI's ports class for the
// device nodes (the name in Device Manager, the hardware and instance IDs),
// the registry's SERIALCOMM map for ports without a node, and an open for
// exclusive use for whether another program holds one (Windows tells that
// to nobody else), closed at once: its settings are read, never set.
#include "ports/serial_ports_win32.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ports/com_device_ids.h"
#include "ports/system_message_win32.h"

namespace {

// GUID_DEVCLASS_PORTS, "Ports (COM & LPT)".
const GUID PORTS_CLASS = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr const char SERIALCOMM[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The map holds a value a port; past this many, something is amiss.
constexpr DWORD SERIALCOMM_VALUES = 1024;

// A string value of key; "" when there is none.
void registry_text(HKEY key, const char* name, char* text, size_t size)
{
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(size - 1);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        bytes = 0;
    text[bytes] = '\0';
}

// A property of the node in UTF-8, as the programs print text (a friendly
// name is in the language of this Windows); the room for two '\0' ends a
// list of strings too.
void device_property(HDEVINFO set, SP_DEVINFO_DATA* node, DWORD property, char* text, size_t size)
{
    wchar_t wide[1024];
    DWORD type = 0;
    DWORD bytes = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, node, property, &type, reinterpret_cast<BYTE*>(wide),
                                           static_cast<DWORD>(sizeof wide - 2 * sizeof(wchar_t)), &bytes) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        bytes = 0;
    int length = 0;
    if (bytes > 0)
        length = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(bytes / sizeof(wchar_t)), text,
                                     static_cast<int>(size - 2), nullptr, nullptr);
    text[length] = '\0';
    text[length + 1] = '\0';
}

int ports_class_nodes(ComDeviceNode* nodes, int capacity)
{
    HDEVINFO set = SetupDiGetClassDevsA(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    SP_DEVINFO_DATA node;
    node.cbSize = sizeof node;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &node); ++index, ++count) {
        if (count >= capacity)
            continue;
        ComDeviceNode& out = nodes[count];
        out = ComDeviceNode{};
        HKEY key = SetupDiOpenDevRegKey(set, &node, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key != INVALID_HANDLE_VALUE) {
            registry_text(key, "PortName", out.port_name, sizeof out.port_name);
            RegCloseKey(key);
        }
        if (!SetupDiGetDeviceInstanceIdA(set, &node, out.instance_id, sizeof out.instance_id, nullptr))
            out.instance_id[0] = '\0';
        device_property(set, &node, SPDRP_FRIENDLYNAME, out.friendly_name, sizeof out.friendly_name);
        device_property(set, &node, SPDRP_HARDWAREID, out.hardware_ids, sizeof out.hardware_ids);
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node.DevInst, 0) != CR_SUCCESS ||
            CM_Get_Device_IDA(parent, out.parent_id, sizeof out.parent_id, 0) != CR_SUCCESS)
            out.parent_id[0] = '\0';
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

int serialcomm_ports(char (*names)[SERIAL_NAME_SIZE], int capacity)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERIALCOMM, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    for (DWORD index = 0; index < SERIALCOMM_VALUES; ++index) {
        char value_name[256];
        DWORD name_size = sizeof value_name;
        char data[SERIAL_NAME_SIZE];
        DWORD data_size = sizeof data - 1;
        DWORD type = 0;
        LONG result = RegEnumValueA(key, index, value_name, &name_size, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &data_size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[data_size] = '\0';
        if (count < capacity)
            snprintf(names[count], SERIAL_NAME_SIZE, "%s", data);
        ++count;
    }
    RegCloseKey(key);
    return count;
}

// Windows' own text for error, as the host line words its failures.
void error_text(DWORD error, char* text, size_t size)
{
    if (system_message(error, text, size) == nullptr)
        snprintf(text, size, "error %lu", static_cast<unsigned long>(error));
}

ComOpenResult open_and_close(const char* path, char* reason, size_t size)
{
    // Share mode 0, as dumputil opens it: refused while anyone holds it.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        // Wine opens a port whose mapping leads nowhere and fails when its
        // settings are read, as dumputil reads them first.
        DCB settings;
        settings.DCBlength = sizeof settings;
        bool readable = GetCommState(handle, &settings) != 0;
        DWORD error = GetLastError();
        CloseHandle(handle);
        if (readable)
            return COM_OPEN_FREE;
        error_text(error, reason, size);
        return COM_OPEN_FAILED;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return COM_OPEN_MISSING;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        return COM_OPEN_IN_USE;
    error_text(error, reason, size);
    return COM_OPEN_FAILED;
}

} // namespace

ComHost com_host = {ports_class_nodes, serialcomm_ports, open_and_close};

SerialUser serial_user_of_this_process()
{
    SerialUser user{};
    user.self = static_cast<int>(GetCurrentProcessId());
    user.ask_host = true;
    return user;
}

const char* serial_listing_note(const SerialUser&)
{
    return nullptr;
}

int serial_ports_list(const char*, SerialPort* ports, int capacity)
{
    return com_ports_list(com_host, ports, capacity);
}

// No links lead to a COM port: the name is the port's.
bool serial_device_of(const char*, const char* path, char* device, size_t size)
{
    return snprintf(device, size, "%s", path) < static_cast<int>(size);
}

void serial_status_of(const char*, const char* path, const SerialUser&, SerialStatus* status)
{
    com_status_of(com_host, path, status);
}

// Windows tells nobody which program holds a port; its open refuses a
// held one, so nothing is left unseen.
int serial_holders_of(const char*, const char*, int, SerialHolder*, int, unsigned* unseen)
{
    if (unseen != nullptr)
        *unseen = 0;
    return 0;
}

// Windows writes no kernel console to a COM port.
bool serial_console_on(const char*, const char*)
{
    return false;
}

const char SERIAL_USB_NUMBERS_SEEN[] = "as lsusb prints them";

void com_choice_of(int com, ComChoice* choice)
{
    const char* value = com_variable_value(com);
    choice->from_variable = value != nullptr;
    if (com_variable_unusable(value, choice))
        return;
    if (!choice->from_variable)
        snprintf(choice->name, sizeof choice->name, "\\\\.\\COM%d", com);
    else if (usb_name_given(value))
        snprintf(choice->name, sizeof choice->name, "%s", value);
    else
        com_device_path(value, choice->name, sizeof choice->name);
}
