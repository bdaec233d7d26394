// The program's screen text as the tests look at it: how it ends, and how a
// failure message shows it.
#pragma once
#include <string>

inline bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The packet counter's \r would hide the line it returns over.
inline std::string shown(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n\n";
        else
            out += c;
    }
    return out;
}
