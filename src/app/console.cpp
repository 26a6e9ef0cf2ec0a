#include "app/console.h"

#include <cstdarg>
#include <mutex>
#include <string>

namespace autologin {

namespace {

std::mutex console_mutex;
std::FILE* console_stream = nullptr;  // nullptr: standard output

std::FILE* current_stream() {
    return console_stream != nullptr ? console_stream : stdout;
}

}  // namespace

void console_line(const char* format, ...) {
    // Format first, outside the lock: most lines fit the stack buffer, longer ones get
    // a second pass into a buffer of the exact size.
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    const char* text = small;
    std::string large;
    if (static_cast<std::size_t>(length) >= sizeof small) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);

    std::lock_guard lock(console_mutex);
    std::FILE* stream = current_stream();
    std::fwrite(text, 1, static_cast<std::size_t>(length), stream);
    std::fflush(stream);
}

std::FILE* redirect_console(std::FILE* stream) {
    std::lock_guard lock(console_mutex);
    std::FILE* previous = current_stream();
    console_stream = stream;
    return previous;
}

}  // namespace autologin
