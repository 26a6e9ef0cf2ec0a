#include "support/test_certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

namespace autologin::test {

namespace {

constexpr long kDay = 24 * 60 * 60;

template <typename Write>
std::string pem_text(Write write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

X509* self_signed_certificate(EVP_PKEY* key, const char* dns_name, long from_days, long to_days) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), from_days * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert), to_days * kDay);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(dns_name), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    const std::string san = std::string("DNS:") + dns_name;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

std::string pem_of(EVP_PKEY* key) {
    return pem_text([key](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

std::string pem_of(X509* certificate) {
    return pem_text([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

}  // namespace autologin::test
