// What the program says on standard output, one line at a time, sorted into kinds that the
// soak tests count.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace autologin {

enum class LineKind : std::size_t {
    started,
    cant_start,
    stopped,
    connected,
    rejected_remote,
    rejected_limit,
    closed_for_room,
    closed_overdue,
    disconnected,
    handshake_failed,
    answer_ok,
    answer_failed,
    answer_400,
    answer_429,
    answer_other,
    command,
    server_error,
    unexpected,
};
inline constexpr std::size_t kLineKinds = static_cast<std::size_t>(LineKind::unexpected) + 1;

LineKind classify_line(const std::string& line);
const char* line_kind_name(LineKind kind);

// How many lines of each kind, and the differences between two such tallies.
class LineCounts {
public:
    long operator[](LineKind kind) const { return n_[static_cast<std::size_t>(kind)]; }
    void add(LineKind kind) { ++n_[static_cast<std::size_t>(kind)]; }

    // Connections the server has let in or turned away.
    long accepted() const;
    // Accepted connections not yet ended with a disconnect line.
    long open() const { return accepted() - (*this)[LineKind::disconnected]; }

    LineCounts operator-(const LineCounts& earlier) const;
    LineCounts operator+(const LineCounts& other) const;
    std::string summary() const;  // "connected=3 disconnected=3 ...", zero counts left out

private:
    std::array<long, kLineKinds> n_{};
};

}  // namespace autologin
