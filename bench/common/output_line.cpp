#include "common/output_line.h"
#include "tools/client/expected_reply.h"
#include "tools/runner/output_lines.h"

namespace autologin {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

LineKind classify_line(const std::string& line) {
    if (line == lines::kConnected + "13337" || line == lines::kConnected + "23337" ||
        line == lines::kConnected + "33337")
        return LineKind::connected;
    if (line == lines::kDisconnected)
        return LineKind::disconnected;
    if (line == lines::kHandshakeFailed)
        return LineKind::handshake_failed;
    if (line == lines::kRejectedLimit)
        return LineKind::rejected_limit;
    if (line == lines::kClosedForRoom)
        return LineKind::closed_for_room;
    if (line == lines::kClosedOverdue)
        return LineKind::closed_overdue;
    if (line == lines::kRejectedRemote)
        return LineKind::rejected_remote;
    if (starts_with(line, lines::kCommand))
        return LineKind::command;
    if (starts_with(line, lines::kAnswerSent)) {
        const std::string content = line.substr(lines::kAnswerSent.size());
        if (content == expected::kOkJson)
            return LineKind::answer_ok;
        if (content == expected::kFailedJson)
            return LineKind::answer_failed;
        if (content == expected::kBadRequestPage)
            return LineKind::answer_400;
        if (content == expected::kTooManyPage)
            return LineKind::answer_429;
        return LineKind::answer_other;
    }
    if (starts_with(line, lines::kStarted))
        return LineKind::started;
    if (line == lines::kCantStart)
        return LineKind::cant_start;
    if (starts_with(line, lines::kStopped))
        return LineKind::stopped;
    if (starts_with(line, lines::kServerError))
        return LineKind::server_error;
    return LineKind::unexpected;
}

const char* line_kind_name(LineKind kind) {
    static constexpr std::array<const char*, kLineKinds> names{
        "started",        "cant_start",      "stopped",        "connected",    "rejected_remote",
        "rejected_limit", "closed_for_room", "closed_overdue", "disconnected", "handshake_failed",
        "answer_ok",      "answer_failed",   "answer_400",     "answer_429",   "answer_other",
        "command",        "server_error",    "unexpected"};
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
