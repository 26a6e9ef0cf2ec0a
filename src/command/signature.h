// The command signature: hex SHA-1 over auth, time and the shared secret.
#pragma once

#include <string>
#include <string_view>

namespace autologin {

// 40 lower-case hex digits; empty only if the crypto library fails.
std::string sha1_hex(std::string_view data);

// True when `sig` is the digest of auth + time + secret, in any letter case. The values are
// joined without a separator, so only their concatenation is signed.
bool verify_signature(const std::string& auth, const std::string& time, const std::string& sig);

}  // namespace autologin
