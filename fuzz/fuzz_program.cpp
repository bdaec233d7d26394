#include "fuzz/fuzz_program.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "datafile/file_header.h"
#include "fuzz/fuzz_exit.h"
#include "platform/console_test.h"
#include "platform/files.h"
#include "platform/keyboard_test.h"
#include "protocol/midi_message.h"
#include "serial/com_port.h"
#include "serial/com_port_test.h"
#include "settings/run_settings.h"
#include "virtual/virtual_machine.h"

std::string fuzz_out;
std::string fuzz_err;

namespace {

struct sigaction fuzzer_sigint;
bool fuzzer_sigint_saved;
bool show_runs; // DUMPUTIL_FUZZ_SHOW set: each run's console text on standard error
int memory_file = -1;
char memory_file_name[64];

void capture(int fd, const char* text, size_t size)
{
    (fd == 2 ? fuzz_err : fuzz_out).append(text, size);
}

// Called by the machine before it answers each port read: the ring is
// looked at between any two steps of the receive interrupt and the main
// line, not only when a run is over.
int watch_ring(uint16_t)
{
    fuzz_check_ring();
    return -1;
}

} // namespace

void fuzz_init()
{
    con_test_capture(capture);
    show_runs = getenv("DUMPUTIL_FUZZ_SHOW") != nullptr;
    memory_file = memfd_create("dumputil-fuzz-file", 0);
    if (memory_file < 0) {
        perror("memfd_create");
        abort();
    }
    snprintf(memory_file_name, sizeof memory_file_name, "/proc/self/fd/%d", memory_file);
}

// Every target starts the same way; libFuzzer calls this once, before the
// first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    return 0;
}

void fuzz_reset_program(int64_t epoch_at_start_ms)
{
    // libFuzzer sets up its handlers after LLVMFuzzerInitialize: the first
    // input is the first moment its SIGINT handler is there to keep.
    if (!fuzzer_sigint_saved) {
        sigaction(SIGINT, nullptr, &fuzzer_sigint);
        fuzzer_sigint_saved = true;
    }
    vm_start(epoch_at_start_ms);
    vm_set_port_read_override(watch_ring);
    com_test_reset();
    kbd_test_script("", 0);
    kbd_test_script_reads("", 0);
    run_settings = RunSettings{};
    file_info = FileInfo{};
    std::memset(reply_buffer, 0, sizeof reply_buffer);
    reply_end_offset = 0;
    file_close_all();
    fuzz_out.clear();
    fuzz_err.clear();
}

int fuzz_run(int (*body)(void* arg), void* arg)
{
    int code = fuzz_run_program(body, arg);
    fuzz_restore_sigint();
    if (show_runs)
        fprintf(stderr, "---- standard output:\n%s\n---- standard error:\n%s\n---- exit code %d at %lld us\n",
                fuzz_out.c_str(), fuzz_err.c_str(), code, static_cast<long long>(vm_now_us()));
    return code;
}

void fuzz_restore_sigint()
{
    if (fuzzer_sigint_saved)
        sigaction(SIGINT, &fuzzer_sigint, nullptr);
}

void fuzz_check_ring()
{
    const ReceiveRing& ring = receive_ring;
    if (ring.count > RECEIVE_RING_SIZE || ring.write_index >= RECEIVE_RING_SIZE ||
        ring.read_index >= RECEIVE_RING_SIZE ||
        (ring.read_index + ring.count) % RECEIVE_RING_SIZE != ring.write_index)
        fuzz_fail("receive ring out of bounds: count %u, write %u, read %u", ring.count, ring.write_index,
                  ring.read_index);
}

const char* fuzz_file(const uint8_t* bytes, size_t size)
{
    if (ftruncate(memory_file, 0) != 0 || (size > 0 && pwrite(memory_file, bytes, size, 0) != static_cast<ssize_t>(size))) {
        perror("memory file");
        abort();
    }
    return memory_file_name;
}

void fuzz_file_resize(size_t size)
{
    if (ftruncate(memory_file, static_cast<off_t>(size)) != 0) {
        perror("memory file");
        abort();
    }
}

void fuzz_fail(const char* format, ...)
{
    con_test_capture(nullptr);
    fprintf(stderr, "\n==== dumputil invariant broken: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, "\n---- standard output of the run:\n%s\n---- standard error of the run:\n%s\n----\n",
            fuzz_out.c_str(), fuzz_err.c_str());
    abort();
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
