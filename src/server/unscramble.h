#pragma once

#include <string>

namespace autologin {

// Repeating-key XOR. It is its own inverse: the build scrambles with it, the program
// unscrambles with it. `key` must not be empty.
std::string unscramble(std::string data, const std::string& key);

}  // namespace autologin
