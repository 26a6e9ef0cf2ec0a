#include "command/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "config.h"
#include "http/ascii.h"

namespace autologin {

std::string sha1_hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        return {};  // only a broken crypto library gets here; verify_signature then refuses
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

bool verify_signature(const std::string& auth, const std::string& time, const std::string& sig) {
    const std::string expected = to_upper_ascii(sha1_hex(auth + time + kSigningSecret));
    const std::string given = to_upper_ascii(sig);
    // An empty digest means SHA-1 failed; it must not match an empty sig.
    if (expected.empty() || given.size() != expected.size()) {
        return false;
    }
    // Constant time, so response timing does not reveal how much of a guess was right.
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace autologin
