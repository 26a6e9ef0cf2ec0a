// Every line the program writes on standard output goes through here, so that a line
// written by one thread is never split by a line written by another.
#pragma once

#include <cstdio>

namespace autologin {

// Formats one line printf-style and writes it with a single write, then flushes.
void console_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Points console output at another stream and returns the previous one. For tests.
std::FILE* redirect_console(std::FILE* stream);

}  // namespace autologin
