#pragma once

#include <string>

namespace autologin {

// One header line, bytes as received (requests) or as sent (replies).
struct Header {
    std::string name;
    std::string value;
};

}  // namespace autologin
