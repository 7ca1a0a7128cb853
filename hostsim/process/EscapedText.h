// EscapedText.h: text from a script or a module made safe to print as one
// line. A control character would cut a message short (NUL), split a line in
// two (LF, CR), drive the terminal (ESC, and CSI among the C1 controls), or
// turn the rest of the line around (the bidirectional overrides and
// isolates); each is shown as an escape instead: \t, \n and \r as such, the
// other C0 controls and DEL as \xHH, the C1 controls (U+0080 to U+009F) and
// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 as \uHHHH. A byte
// from 0x80 to 0x9F outside any UTF-8 character is shown as \xHH too: a
// terminal set to 8-bit controls would read it as one. Other bytes,
// backslashes and UTF-8 included, are left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostsim {

inline bool isControlCharacter(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Characters that are shown escaped although they are valid UTF-8.
inline bool isHiddenCharacter(std::uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The UTF-8 character at the start of `text`: its code point and length, or
// a length of 0 if the bytes there are not one.
inline std::size_t decodeUtf8(std::string_view text, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no characters.
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) return 0;
    return length;
}

inline std::string escapeControlCharacters(std::string_view text) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            std::uint32_t codePoint = 0;
            const std::size_t length = decodeUtf8(text.substr(i), codePoint);
            if (length != 0 && isHiddenCharacter(codePoint)) {
                escaped += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) escaped += digits[(codePoint >> shift) & 0xF];
            } else if (length != 0) {
                escaped.append(text.substr(i, length));
            } else if (byte <= 0x9F) {
                escaped += "\\x";
                escaped += digits[byte >> 4];
                escaped += digits[byte & 0xF];
            } else {
                escaped += c;
            }
            i += length != 0 ? length : 1;
            continue;
        }
        ++i;
        if (!isControlCharacter(c)) {
            escaped += c;
            continue;
        }
        switch (c) {
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        default:
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xF];
        }
    }
    return escaped;
}

} // namespace hostsim
