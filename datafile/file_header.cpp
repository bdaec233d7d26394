#include "datafile/file_header.h"

#include "platform/console.h"
#include "platform/files.h"
#include "settings/run_settings.h"

FileInfo file_info;

static_assert(MAX_DECLARED_SIZE - 1 + IPL_HEADER_OFFSET + 1 <= FILE_IMAGE_CAPACITY,
              "the file service holds the longest file the program reads");

uint32_t file_read_limit()
{
    uint32_t longest = MAX_DECLARED_SIZE - 1;
    if (run_settings.flags & OPT_IPL)
        longest += IPL_HEADER_OFFSET;
    return longest + 1;
}

int read_file_header(DosFile* file)
{
    uint32_t at = (run_settings.flags & OPT_IPL) ? IPL_HEADER_OFFSET : 0;
    // A position beyond the end reads as the end of the file.
    if (at == 0)
        file_rewind(file);
    else
        file_seek(file, at);
    int header[HEADER_BYTES];
    for (int& byte : header)
        byte = file_getc(file);
    HeaderCheck check = check_header(header);
    file_seek(file, at + check.examined);

    if (check.verdict != FILE_ACCEPTED) {
        // The kind and the version are kept as soon as they are read.
        if (check.verdict == FILE_SIZE_OVER) {
            file_info.kind = check.info.kind;
            file_info.version = check.info.version;
        }
        char text[REFUSAL_TEXT_SIZE];
        refusal_text(check.verdict, check.shown, text);
        con_printf("%s\n", text);
        return 1;
    }
    file_info = check.info;

    char version[VERSION_TEXT_SIZE];
    version_text(file_info.version, version);
    con_printf("<FILE>\n");
    con_printf(" Attr=%02XH\n", file_info.kind);
    con_printf(" Ver.=%s\n", version);
    return 0;
}

int check_file_length(DosFile* file)
{
    if (check_length(file_length(file), file_info.declared_size) != FILE_ACCEPTED) {
        char text[REFUSAL_TEXT_SIZE];
        refusal_text(FILE_LENGTH_DIFFERS, file_info.declared_size, text);
        con_printf("%s\n", text);
        return 1;
    }
    return 0;
}
