// Keys and self-signed certificates made at test time, for tests of the credentials.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace autologin::test {

// A self-signed certificate for `dns_name` (subject and subjectAltName) on `key`, valid
// from `from_days` to `to_days` from now. The caller frees it.
X509* self_signed_certificate(EVP_PKEY* key, const char* dns_name, long from_days, long to_days);

// PEM texts, as a deployer would hand them to the build.
std::string pem_of(EVP_PKEY* key);
std::string pem_of(X509* certificate);

}  // namespace autologin::test
