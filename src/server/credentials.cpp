#include "server/credentials.h"

#include "config.h"
#include "server/credentials_data.h"
#include "server/unscramble.h"

namespace autologin {
namespace {

std::string blob(const unsigned char* data, std::uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

Credentials::Credentials() {
    const std::string key(kCredentialKey);
    private_key_ = unscramble(blob(kPrivateKeyBlob, kPrivateKeyBlobLength), key);
    certificate_chain_ = unscramble(blob(kCertificateChainBlob, kCertificateChainBlobLength), key);
}

}  // namespace autologin
