// The wire trace's file on the host (hostline/wire_trace.h): the variable that
// names it and the few calls that write it. Everything else about the
// trace is the same on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

// DUMPUTIL_TRACE, or nullptr when it is unset or empty.
const char* wire_trace_file_path();

// Whether path, opened for nothing, names the very file other names: the
// same regular file by what tells it apart on the host. false when either
// is missing.
bool wire_trace_file_same_file(const char* path, const char* other);

// Whether path, opened for nothing, names the serial device device names:
// the same device, or its twin under a call-out or dial-in name.
bool wire_trace_file_is_device(const char* path, const char* device);

// Opens path for writing, created when missing, without emptying it and
// without waiting for a reader: a handle >= 0, or -1 with *reason set.
// Writes to it never wait either (wire_trace_file_write).
intptr_t wire_trace_file_open(const char* path, const char** reason);

// A file on a disk, with what tells it apart from every other (as
// host_file_identity gives it); false for a pipe, a device or the like.
bool wire_trace_file_identity(intptr_t file, uint64_t* volume, uint64_t* index);

// The most bytes one write may be handed so that a reader who falls behind
// never gets part of a line: what a pipe takes whole or not at all. 0 for
// no limit: a file on a disk takes every byte, and a terminal may take
// part of any write, whose rest then follows at the next.
size_t wire_trace_file_whole_write_max(intptr_t file);

// How many bytes the file should be given now, at most: the room in a pipe
// that the console writes to as well, less what the console's own text
// needs, so that the trace never fills the pipe under the console's
// feet. SIZE_MAX where nothing is to be kept (a file of the trace's own,
// a file on a disk, a terminal) or the host cannot tell.
size_t wire_trace_file_room(intptr_t file);

// Cuts the file on a disk to nothing; false with *reason set.
bool wire_trace_file_empty(intptr_t file, const char** reason);

// Writes what the file takes now, without waiting for room: all size bytes
// on a disk, perhaps fewer (or none) on a pipe or a terminal whose reader
// is behind. *written says how many; false with *reason set when the file
// fails.
bool wire_trace_file_write(intptr_t file, const char* data, size_t size, size_t* written, const char** reason);

void wire_trace_file_close(intptr_t file);
