#include "server/unscramble.h"

namespace autologin {

std::string unscramble(std::string data, const std::string& key) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
    }
    return data;
}

}  // namespace autologin
