// Build-time tool: checks the server credentials and writes them, scrambled, as a C++
// source file, so the plain PEM texts never go into the program.
//
//   embed_credentials KEY.pem CHAIN.pem CREDENTIAL_KEY HOST_NAME OUT.cpp
//
// Fails the build when the chain's first certificate has expired, does not name
// HOST_NAME, or does not belong to the key, or when the key is too weak for the server; warns when
// it expires within 30 days.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "server/unscramble.h"

namespace {

constexpr int kWarnDays = 30;
// The server's TLS context runs at security level 2, which refuses a weaker certificate key
// (RSA under 2048 bits) when the program starts.
constexpr int kMinimumSecurityBits = 112;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

BioPtr memory_bio(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Returns false when the build must stop.
bool check_credentials(const std::string& key_pem, const std::string& chain_pem,
                       const std::string& host, const char* chain_path) {
    X509Ptr leaf(PEM_read_bio_X509(memory_bio(chain_pem).get(), nullptr, nullptr, nullptr));
    if (!leaf) {
        std::cerr << "error: " << chain_path << " does not start with a PEM certificate\n";
        return false;
    }
    KeyPtr key(PEM_read_bio_PrivateKey(memory_bio(key_pem).get(), nullptr, nullptr, nullptr));
    if (!key || X509_check_private_key(leaf.get(), key.get()) != 1) {
        std::cerr << "error: the private key is unreadable, protected by a pass phrase, or "
                     "does not belong to the first certificate of "
                  << chain_path << "\n";
        return false;
    }
    if (EVP_PKEY_get_security_bits(key.get()) < kMinimumSecurityBits) {
        std::cerr << "error: the private key is " << EVP_PKEY_get0_type_name(key.get()) << " of "
                  << EVP_PKEY_get_bits(key.get()) << " bits, too weak for the server's TLS "
                  << "settings: bring an RSA key of 2048 bits or more, or an ECDSA P-256 or "
                  << "P-384 key\n";
        return false;
    }
    if (X509_check_host(leaf.get(), host.data(), host.size(), 0, nullptr) != 1) {
        std::cerr << "error: the certificate in " << chain_path << " is not valid for the host "
                  << "name '" << host << "' (check its subjectAltName, or AUTOLOGIN_HOST_NAME)\n";
        return false;
    }
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(leaf.get())) != 1) {
        std::cerr << "error: cannot read the expiry date of " << chain_path << "\n";
        return false;
    }
    if (days < 0 || seconds < 0 || (days == 0 && seconds == 0)) {
        std::cerr << "error: the certificate in " << chain_path << " has expired; browsers "
                  << "would refuse every connection. Renew it and rebuild.\n";
        return false;
    }
    if (days < kWarnDays) {
        std::cerr << "warning: the certificate in " << chain_path << " expires in " << days
                  << " days; renew it and rebuild before then.\n";
    }
    return true;
}

void write_blob(std::ostream& out, const char* name, const std::string& bytes) {
    out << "extern const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
        out << hex;
    }
    out << "\n};\nextern const std::uint32_t " << name << "Length = " << bytes.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: " << argv[0]
                  << " KEY.pem CHAIN.pem CREDENTIAL_KEY HOST_NAME OUT.cpp\n";
        return 2;
    }
    try {
        const std::string key_pem = read_file(argv[1]);
        const std::string chain_pem = read_file(argv[2]);
        const std::string credential_key = argv[3];
        if (credential_key.empty())
            throw std::runtime_error("the credential key is empty");
        if (!check_credentials(key_pem, chain_pem, argv[4], argv[2]))
            return 1;

        std::ostringstream out;
        out << "// Generated by embed_credentials. Do not edit.\n"
            << "#include \"server/credentials_data.h\"\n\nnamespace autologin {\n\n";
        write_blob(out, "kPrivateKeyBlob", autologin::unscramble(key_pem, credential_key));
        write_blob(out, "kCertificateChainBlob", autologin::unscramble(chain_pem, credential_key));
        out << "}  // namespace autologin\n";

        std::ofstream file(argv[5], std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file)
            throw std::runtime_error(std::string("cannot write ") + argv[5]);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
