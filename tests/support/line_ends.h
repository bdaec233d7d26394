// Line ends as a host's console writes them: \n on POSIX, CR LF on Windows
// (a bare \r, as the packet counter's, stays as it is).
#pragma once
#include <string>

inline std::string with_lf_line_ends(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

inline std::string with_crlf_line_ends(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
