#include "main/load_sequence.h"

#include "datafile/file_header.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "protocol/data_transfer.h"
#include "protocol/midi_message.h"
#include "protocol/version_query.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"

namespace {

constexpr int16_t HANDSHAKE_SPEED = 4; // 38 400 baud, the instrument's power-on rate

int16_t chosen_speed()
{
    return static_cast<int16_t>(run_settings.rate_index + 2);
}

// Every opening is checked, the fallback's reopens too: between a close and
// the next open the device may vanish or another program may take it, and
// nothing may be sent on a port that is not open.
int open_port(int16_t speed)
{
    if (com_open(run_settings.port, speed, '-') != 0) {
        con_printf("Port open error occured.\n");
        return 1;
    }
    return 0;
}

// The instrument's link may still run at its power-on rate: switch it over
// at that rate, then come back at the chosen one.
int fall_back_to_handshake(bool versions_unheard, DeviceVersions* device_versions)
{
    com_close();
    if (open_port(HANDSHAKE_SPEED) != 0)
        return 1;
    switch_link_rate(versions_unheard);
    com_close();
    if (open_port(chosen_speed()) != 0)
        return 1;
    if (query_versions(device_versions) != 0) {
        con_printf("\nReceive Time OUT\n");
        return 1;
    }
    return 0;
}

// The command's name, or nullptr when none was sent.
const char* send_closing_command()
{
    uint8_t flags = run_settings.flags;
    if (flags & OPT_IPL)
        return nullptr;
    const char* name;
    if (flags & OPT_RESTART) {
        send_command(CMD_RESTART);
        name = "restart";
    } else if (flags & OPT_FACTORY) {
        send_command(CMD_FACTORY);
        name = "factory";
    } else {
        return nullptr;
    }
    midi_send(SYSEX_END);
    return name;
}

} // namespace

int run_load_sequence()
{
    if (open_port(chosen_speed()) != 0)
        return 1;

    // Read whole now: the header, the length and every packet come from
    // this one copy, whatever happens to the file on disk meanwhile.
    DosFile* file = file_open_read(run_settings.file_name, file_read_limit());
    if (file == nullptr) {
        con_printf("Can't open file.\n");
        if (const char* why = file_open_failure())
            con_eprintf("dumputil: %s: %s\n", run_settings.file_name, why);
        return 1;
    }
    if (read_file_header(file) != 0) {
        file_close(file);
        return 1;
    }

    con_heading("\n<Q7/Q9>");
    DeviceVersions device_versions{};
    // Silence, unlike a reply that was not found, may mean that nothing
    // stands behind the port at all.
    bool versions_unheard = false;
    if (query_versions(&device_versions, &versions_unheard) != 0) {
        if (fall_back_to_handshake(versions_unheard, &device_versions) != 0)
            return 1;
    }

    if (!(run_settings.flags & OPT_NO_VERSION_CHECK)) {
        int16_t installed = device_versions.words[file_info.kind];
        if (!(installed < file_info.version)) {
            con_printf("\nThis file is same or older version.");
            file_close(file);
            return 0;
        }
    }

    if (!(run_settings.flags & OPT_NO_PAUSE)) {
        con_printf("\nDo you really want to load the file? 'y'=load.");
        int key = kbd_read();
        if (key != 'Y' && key != 'y') {
            con_printf("\nQuit.\n");
            file_close(file);
            return 0;
        }
    }

    exit_note_load_unfinished(true);
    prepare_load(file_info.kind);
    con_printf("\nIt takes a few minutes. You can stop [Ctrl+C]\n");

    // With /I the header stood at 8192, but the stream starts at the file's first byte.
    file_rewind(file);
    // Outside IPL mode the transfer sends 0xFF in place of the ID byte.
    if (transfer_file(file, !(run_settings.flags & OPT_IPL)) != 0) {
        con_printf("\nFailure END\n");
        return 1;
    }
    con_printf("\nSuccess END\n");
    exit_note_load_unfinished(false);
    exit_note_load_succeeded();
    file_close(file);

    // The port is let go here, so that its last bytes have left (or the
    // line was found lost meanwhile) before the program ends. The load
    // itself succeeded; an instrument that never heard the command is
    // restarted by hand. A command handed over whole and then a hang-up
    // is not one: the device had it.
    const char* closing = send_closing_command();
    if (closing != nullptr) {
        com_close();
        if (com_line_lost_unsent())
            con_eprintf("dumputil: the %s command could not be sent: the line was lost.%s\n", closing,
                        run_settings.flags & OPT_RESTART ? " Restart the instrument by hand." : "");
    }
    return 0;
}
