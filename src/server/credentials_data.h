// The scrambled private key and certificate chain. The build generates their definitions
// from the PEM files it is configured with; lengths are stored because a scrambled byte
// may be zero.
#pragma once

#include <cstdint>

namespace autologin {

extern const unsigned char kPrivateKeyBlob[];
extern const std::uint32_t kPrivateKeyBlobLength;
extern const unsigned char kCertificateChainBlob[];
extern const std::uint32_t kCertificateChainBlobLength;

}  // namespace autologin
