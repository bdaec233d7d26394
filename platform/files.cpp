#include "platform/files.h"

#include <cstddef>

#include "hostline/wire_trace.h"
#include "platform/dos_path.h"
#include "platform/host_files.h"

// The one file the program reads, as it was when it opened.
struct DosFile {
    bool open;
    bool at_end;
    bool error;
    uint64_t offset; // file offset of the next byte file_getc gives
    size_t read;      // bytes of the file in image
    bool read_failed; // reading stopped at offset `read` on a read error
    uint64_t length;  // file_length's answer
    unsigned char image[FILE_IMAGE_CAPACITY];
};

namespace {

DosFile the_file;

const FileHost* disk = &host_files;

const char* open_failure;

bool is_open(const DosFile* file)
{
    return file != nullptr && file->open;
}

// Reads up to most bytes into the image, as the host gives them; a read
// that fails ends the reading there.
void read_image(DosFile* file, HostFile host, uint32_t most)
{
    file->read = 0;
    file->read_failed = false;
    while (file->read < most) {
        size_t want = most - file->read;
        ptrdiff_t n = disk->read_at(host, file->image + file->read, want, file->read);
        if (n < 0) {
            file->read_failed = true;
            return;
        }
        if (n == 0)
            return;
        file->read += static_cast<size_t>(n);
    }
}

} // namespace

void file_name_as_typed(const char* typed)
{
    dos_path_typed_name(typed);
}

void file_to_load(const char* name)
{
    wire_trace_file_to_load(name, dos_path_resolve_quietly(name));
}

DosFile* file_open_read(const char* name, uint32_t most)
{
    DosFile* file = &the_file;
    open_failure = nullptr;
    if (file->open)
        return nullptr;
    const char* path = dos_path_resolve(name);
    if (path == nullptr) {
        open_failure = dos_path_failure();
        return nullptr;
    }
    HostFile host = disk->open_regular(path);
    if (host == HOST_NO_FILE) {
        open_failure = host_file_open_failure();
        return nullptr;
    }
    // The trace learns which file this is before it writes a line: it must
    // never be written over the file to be loaded.
    uint64_t volume = 0, index = 0;
    if (disk->identity(host, &volume, &index))
        wire_trace_loaded_file(volume, index);

    read_image(file, host, most < FILE_IMAGE_CAPACITY ? most : FILE_IMAGE_CAPACITY);
    // Where the image stops short of the file's end, the length is the
    // size on disk: a file longer than the image is longer than any valid
    // one, and one cut by a read error keeps its length until the read
    // reaches the error.
    file->length = file->read;
    bool whole = !file->read_failed && file->read < most;
    if (!whole) {
        uint64_t size = disk->size(host);
        if (size > file->length)
            file->length = size;
    }
    disk->close(host);
    file->open = true;
    file->at_end = false;
    file->error = false;
    file->offset = 0;
    return file;
}

const char* file_open_failure()
{
    return open_failure != nullptr && open_failure[0] != '\0' ? open_failure : nullptr;
}

int file_getc(DosFile* file)
{
    if (!is_open(file) || file->at_end)
        return -1;
    if (file->offset >= file->read) {
        if (file->read_failed)
            file->error = true;
        else
            file->at_end = true;
        return -1;
    }
    return file->image[file->offset++];
}

int file_seek(DosFile* file, uint32_t offset)
{
    if (!is_open(file))
        return -1;
    file->offset = offset;
    file->at_end = false;
    return 0;
}

void file_rewind(DosFile* file)
{
    if (file_seek(file, 0) == 0)
        file->error = false;
}

bool file_error(DosFile* file)
{
    return is_open(file) && file->error;
}

uint64_t file_length(DosFile* file)
{
    return is_open(file) ? file->length : 0;
}

void file_close(DosFile* file)
{
    if (!is_open(file))
        return;
    file->open = false;
}

void file_close_all()
{
    file_close(&the_file);
    // Whatever comes now is not loaded: the trace may be written.
    wire_trace_no_loaded_file();
}

const FileHost host_files = {
    host_file_open_regular, host_file_read_at, host_file_size, host_file_identity, host_file_close,
};

void file_use_host(const FileHost* host)
{
    disk = host;
}
