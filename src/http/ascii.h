// Letter case and white space as the classic locale defines them, whatever locale the
// process runs in: HTTP names and our hex digests are ASCII.
#pragma once

#include <string>
#include <string_view>

namespace autologin {

inline char to_upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

inline std::string to_upper_ascii(std::string text) {
    for (char& c : text)
        c = to_upper_ascii(c);
    return text;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_upper_ascii(a[i]) != to_upper_ascii(b[i]))
            return false;
    }
    return true;
}

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_space_ascii(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace autologin
