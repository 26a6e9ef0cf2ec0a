#pragma once

#include <map>
#include <string>

namespace autologin {

// The parameters of one request body, name to value, bytes as sent.
using ParameterMap = std::map<std::string, std::string>;

}  // namespace autologin
