#pragma once

#include <string>
#include <vector>

#include "http/header.h"

namespace autologin {

// A parsed request. Only headers and body are read after parsing; the rest is kept
// because the parser checks it.
struct Request {
    std::string method;
    std::string uri;
    int version_major = 0;
    int version_minor = 0;
    std::vector<Header> headers;
    std::string body;
};

}  // namespace autologin
