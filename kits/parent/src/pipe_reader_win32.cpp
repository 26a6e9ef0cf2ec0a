#include <windows.h>

#include <algorithm>

#include "autologin/parent/pipe_reader.h"

namespace autologin::parent {

// Anonymous pipes have no overlapped I/O, so a read with a deadline is a peek for bytes
// that are there and a short sleep while there are none.
bool PipeReader::read_some(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
            ended_ = true;  // ERROR_BROKEN_PIPE: every write end is closed
            return true;
        }
        if (available > 0) {
            char bytes[4096];
            DWORD size = 0;
            if (!ReadFile(pipe_, bytes, std::min<DWORD>(available, sizeof bytes), &size, nullptr)) {
                ended_ = true;
                return true;
            }
            buffer_.append(bytes, size);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Sleep(5);
    }
}

}  // namespace autologin::parent
