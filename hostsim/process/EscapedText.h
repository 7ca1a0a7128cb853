// EscapedText.h: text from a script or a module made safe to print as one
// line. A control byte would cut a message short (NUL), split a line in two
// (LF, CR), or drive the terminal (ESC); each is shown as an escape instead:
// \t, \n and \r as such, the others as \xHH. Other bytes, backslashes and
// UTF-8 included, are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace hostsim {

inline bool isControlCharacter(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

inline std::string escapeControlCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (!isControlCharacter(c)) {
            escaped += c;
            continue;
        }
        switch (c) {
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        default: {
            constexpr char digits[] = "0123456789ABCDEF";
            auto byte = static_cast<unsigned char>(c);
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xF];
        }
        }
    }
    return escaped;
}

} // namespace hostsim
