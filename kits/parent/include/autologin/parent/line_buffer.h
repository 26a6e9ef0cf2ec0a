// Bytes from a pipe cut into lines. Kept apart from the reading so that every platform's
// reader cuts lines the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace autologin::parent {

class LineBuffer {
public:
    void append(const char* data, std::size_t size) { pending_.append(data, size); }

    // The next whole line without its '\n'; once `ended`, a last line without one too.
    std::optional<std::string> take(bool ended);

private:
    std::string pending_;
};

// Drops the CR that ends every line of a program whose output is in text mode (Windows).
// Returns whether there was one.
bool drop_cr(std::string& line);

}  // namespace autologin::parent
