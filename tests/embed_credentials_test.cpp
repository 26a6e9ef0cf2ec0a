// The build's guard on the credentials it embeds: it must stop on an expired certificate, a
// certificate for another host name, a key that does not belong to it or that the server
// would refuse as too weak, and warn when the certificate is about to expire.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_certificate.h"

namespace autologin {
namespace {

namespace fs = std::filesystem;

enum class KeyKind {
    ec,        // P-256, as the build's own credentials
    other_ec,  // the certificate is on one P-256 key, another one is handed over
    rsa_1024,  // weaker than the server's security level allows
    rsa_2048,
};

struct EmbedCase {
    std::string name;
    KeyKind key;
    const char* certificate_host;
    long valid_from_days;
    long valid_to_days;
    const char* embed_host;
    int exit_code;
    std::vector<std::string> messages;  // each must appear; none: the tool says nothing
};

void PrintTo(const EmbedCase& c, std::ostream* out) {
    *out << c.name;
}

class EmbedCredentialsTest : public ::testing::TestWithParam<EmbedCase> {
protected:
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "embed-credentials-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the certificate for `c` and the key handed over with it.
    void write_credentials(const EmbedCase& c) {
        EVP_PKEY* key = c.key == KeyKind::rsa_1024   ? EVP_RSA_gen(1024)
                        : c.key == KeyKind::rsa_2048 ? EVP_RSA_gen(2048)
                                                     : EVP_EC_gen("P-256");
        EVP_PKEY* handed_over = c.key == KeyKind::other_ec ? EVP_EC_gen("P-256") : key;
        X509* cert = test::self_signed_certificate(key, c.certificate_host, c.valid_from_days,
                                                   c.valid_to_days);
        std::ofstream(dir_ / "chain.pem") << test::pem_of(cert);
        std::ofstream(dir_ / "key.pem") << test::pem_of(handed_over);
        X509_free(cert);
        if (handed_over != key) {
            EVP_PKEY_free(handed_over);
        }
        EVP_PKEY_free(key);
    }

    // Runs the tool; returns its exit code and leaves its diagnostics in `messages_`.
    int embed(const char* host) {
        const fs::path log = dir_ / "messages.txt";
        const std::string command = std::string(AUTOLOGIN_EMBED_TOOL) + " " +
                                    (dir_ / "key.pem").string() + " " +
                                    (dir_ / "chain.pem").string() + " KEY " + host + " " +
                                    (dir_ / "out.cpp").string() + " 2>" + log.string();
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        messages_.assign(std::istreambuf_iterator<char>(in), {});
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
    std::string messages_;
};

TEST_P(EmbedCredentialsTest, EmbedsOrStopsTheBuild) {
    const EmbedCase& c = GetParam();
    write_credentials(c);
    EXPECT_EQ(embed(c.embed_host), c.exit_code) << messages_;
    if (c.messages.empty()) {
        EXPECT_EQ(messages_, "");
    }
    for (const std::string& message : c.messages) {
        EXPECT_NE(messages_.find(message), std::string::npos) << message << " in " << messages_;
    }
    // A stopped build leaves no source behind; an embedded one never holds the plain PEM.
    ASSERT_EQ(fs::exists(dir_ / "out.cpp"), c.exit_code == 0);
    if (c.exit_code == 0) {
        std::ifstream out(dir_ / "out.cpp");
        const std::string generated(std::istreambuf_iterator<char>(out), {});
        EXPECT_EQ(generated.find("BEGIN"), std::string::npos);
    }
}

const char* const kHost = "local.autologin.example";
const char* const kOtherCase = "LOCAL.AUTOLOGIN.EXAMPLE";
const char* const kWebHost = "www.autologin.example";

using enum KeyKind;

// clang-format off
const EmbedCase kCases[] = {
    // name, key handed over, certificate for, valid from and to (days), embed as, exit code,
    // messages
    {"GoodCredentialsQuietly",      ec,       kHost,    -1,   365, kHost,      0, {}},
    {"HostNameInOtherCase",         ec,       kHost,    -1,   365, kOtherCase, 0, {}},
    {"ExpiredCertificate",          ec,       kHost,    -400, -1,  kHost,      1, {"has expired"}},
    {"AnotherHostName",             ec,       kWebHost, -1,   365, kHost,      1,
     {"is not valid for the host name 'local.autologin.example'"}},
    {"KeyOfAnotherCertificate",     other_ec, kHost,    -1,   365, kHost,      1,
     {"does not belong"}},
    {"Rsa1024TheServerWouldRefuse", rsa_1024, kHost,    -1,   365, kHost,      1,
     {"RSA of 1024 bits, too weak"}},
    {"Rsa2048",                     rsa_2048, kHost,    -1,   365, kHost,      0, {}},
    {"ExpiresWithin30Days",         ec,       kHost,    -300, 10,  kHost,      0,
     {"warning: ", " days; renew it"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Credentials, EmbedCredentialsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace autologin
