// Every line the program writes on standard output goes through here, so that a line
// written by one thread is never split by a line written by another.
#pragma once

#include <cstdio>

namespace autologin {

// Formats one line printf-style (any length) and writes it with a single fwrite, then
// flushes. Lines from different threads never interleave.
void console_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Points console output at another stream and returns the previous one; nullptr means
// standard output, which is also the default. For tests.
std::FILE* redirect_console(std::FILE* stream);

}  // namespace autologin
