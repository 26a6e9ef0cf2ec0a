// The server's private key and certificate chain as PEM texts, unscrambled in memory.
#pragma once

#include <string>
#include <utility>

namespace autologin {

class Credentials {
public:
    // The compiled-in credentials.
    Credentials();
    // Other texts, for tests of the context set-up.
    Credentials(std::string private_key, std::string certificate_chain)
        : private_key_(std::move(private_key)), certificate_chain_(std::move(certificate_chain)) {}

    std::string private_key() const { return private_key_; }
    std::string certificate_chain() const { return certificate_chain_; }

private:
    std::string private_key_;
    std::string certificate_chain_;
};

}  // namespace autologin
