// Lines from a pipe, each read with a deadline: tests wait for output, never for a fixed time.
// The parent library's reader, so that the tests read the program as its parents do.
#pragma once

#include "autologin/parent/pipe_reader.h"

namespace autologin {

// LineReader(fd) reads from `fd`, which stays the caller's to close; -1 reads as ended input.
using LineReader = parent::PipeReader;

}  // namespace autologin
