// The program under test, started as its parent starts it: pipes on standard input and
// output, the parent's side of the line protocol in the test's hands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/client/tls_client.h"
#include "tools/runner/program.h"

namespace autologin {

// Generous on purpose: a loaded machine may be slow, and the 10 s verdict wait must fit.
inline constexpr std::chrono::milliseconds kLineTimeout{30000};

enum class StopBy { exit_line, end_of_input };

class RunningProgram {
public:
    // Starts the program and reads its first line, which must be the "started" line; its
    // port is what the clients use. On any other first line port() stays 0 and the
    // failure is recorded. `launcher` comes before the program on the command line (for
    // example prlimit with its options). `program` replaces the program's own command line
    // (for example a copy that another user may read).
    explicit RunningProgram(const std::vector<std::string>& launcher = {},
                            const std::vector<std::string>& program = {});

    int port() const { return port_; }
    pid_t pid() const { return program_.pid(); }
    bool stopped() const { return stopped_; }

    // Client settings for this program: its port, the dev root CA, the server's name.
    TlsClientOptions client_options() const;

    // The next output line, or a "<no line ...>" marker when none comes in time, so that a
    // comparison fails with a readable message instead of hanging. The Windows program's
    // lines must end in CR LF; the CR is dropped here.
    std::string next_line();
    // Reads as many lines as `expected` holds and compares them all, in order.
    void expect_lines(const std::vector<std::string>& expected);
    // Reads lines until one begins with `prefix` and returns it; "" (and a failure) when
    // none comes in time.
    std::string wait_for_line(const std::string& prefix);
    // Every line read so far.
    const std::vector<std::string>& lines() const { return program_.lines(); }

    // Writes one line to the program's input, ending in CR LF for the Windows program, as a
    // parent there writes it.
    bool write_line(const std::string& line);

    // Closes the parent's end of the program's output, as a parent that stops reading does.
    // The test then stops the program itself and checks its exit code.
    void close_output() {
        stopped_ = true;
        program_.close_output();
    }
    std::optional<int> wait_exit() { return program_.wait_exit(kLineTimeout); }

    // Returns once the program has taken every line written so far off its input and its
    // main thread is asleep again, so a verdict written before is recorded by then.
    void wait_until_input_taken();

    // Stops the program the given way and checks the rest: `lines_before` (what a stop
    // during work still prints), then the "stopped" line naming the started port, the end
    // of output and exit code 0.
    void stop(StopBy how, const std::vector<std::string>& lines_before = {});
    // The same for a stop whose lines may come in any order: returns every line printed
    // before the "stopped" line.
    std::vector<std::string> stop_collecting(StopBy how);

private:
    void ask_to_stop(StopBy how);
    std::string stopped_line() const;
    void expect_exit();

    Program program_;
    int port_ = 0;
    bool stopped_ = false;
};

}  // namespace autologin
