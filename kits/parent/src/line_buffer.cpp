#include "autologin/parent/line_buffer.h"

namespace autologin::parent {

std::optional<std::string> LineBuffer::take(bool ended) {
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos && !(ended && !pending_.empty())) {
        return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end == std::string::npos ? end : end + 1);
    return line;
}

bool drop_cr(std::string& line) {
    if (line.empty() || line.back() != '\r') {
        return false;
    }
    line.pop_back();
    return true;
}

}  // namespace autologin::parent
