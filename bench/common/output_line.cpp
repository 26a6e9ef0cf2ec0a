#include "common/output_line.h"

namespace autologin {

namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

LineKind classify_line(const std::string& line) {
    static const std::string answer = "LOG: Answer sent: ";
    static const std::string page_400 =
        "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body>"
        "</html>";
    static const std::string page_429 =
        "<html><head><title>Too Many Requests</title></head><body><h1>429 Too Many "
        "Requests</h1></body></html>";

    if (line == "LOG: Client connected to local web server on port 13337" ||
        line == "LOG: Client connected to local web server on port 23337" ||
        line == "LOG: Client connected to local web server on port 33337")
        return LineKind::connected;
    if (line == "LOG: Client disconnected from the local web server")
        return LineKind::disconnected;
    if (line == "SSL handshake failed")
        return LineKind::handshake_failed;
    if (line == "LOG: Client rejected, the maximum number of connections exceeded")
        return LineKind::rejected_limit;
    if (line == "LOG: Client rejected, remote host not 127.0.0.1")
        return LineKind::rejected_remote;
    if (starts_with(line, "CMD: "))
        return LineKind::command;
    if (starts_with(line, answer.c_str())) {
        const std::string content = line.substr(answer.size());
        if (content == "{\"status\":\"OK\"}")
            return LineKind::answer_ok;
        if (content == "{\"status\":\"Failed\"}")
            return LineKind::answer_failed;
        if (content == page_400)
            return LineKind::answer_400;
        if (content == page_429)
            return LineKind::answer_429;
        return LineKind::answer_other;
    }
    if (starts_with(line, "LOG: Local web server started on port "))
        return LineKind::started;
    if (line == "LOG: Can't start local web server on ports 13337, 23337, 33337")
        return LineKind::cant_start;
    if (starts_with(line, "LOG: Local web server stopped on port "))
        return LineKind::stopped;
    if (starts_with(line, "LOG: Error in the local web server"))
        return LineKind::server_error;
    return LineKind::unexpected;
}

const char* line_kind_name(LineKind kind) {
    static constexpr std::array<const char*, kLineKinds> names{
        "started",         "cant_start",     "stopped",      "connected",
        "rejected_remote", "rejected_limit", "disconnected", "handshake_failed",
        "answer_ok",       "answer_failed",  "answer_400",   "answer_429",
        "answer_other",    "command",        "server_error", "unexpected"};
    return names[static_cast<std::size_t>(kind)];
}

long LineCounts::accepted() const {
    return (*this)[LineKind::connected] + (*this)[LineKind::rejected_limit] +
           (*this)[LineKind::rejected_remote];
}

LineCounts LineCounts::operator-(const LineCounts& earlier) const {
    LineCounts difference;
    for (std::size_t i = 0; i < kLineKinds; ++i)
        difference.n_[i] = n_[i] - earlier.n_[i];
    return difference;
}

LineCounts LineCounts::operator+(const LineCounts& other) const {
    LineCounts sum;
    for (std::size_t i = 0; i < kLineKinds; ++i)
        sum.n_[i] = n_[i] + other.n_[i];
    return sum;
}

std::string LineCounts::summary() const {
    std::string text;
    for (std::size_t i = 0; i < kLineKinds; ++i) {
        if (n_[i] == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += std::string(line_kind_name(static_cast<LineKind>(i))) + '=' + std::to_string(n_[i]);
    }
    return text.empty() ? "(none)" : text;
}

}  // namespace autologin
