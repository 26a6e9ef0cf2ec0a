// The build's guard on the credentials it embeds: it must stop on an expired certificate, a
// certificate for another host name, a key that does not belong to it or that the server
// would refuse as too weak, and warn when the certificate is about to expire.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_certificate.h"

namespace autologin {
namespace {

namespace fs = std::filesystem;

EVP_PKEY* new_key() {
    return EVP_EC_gen("P-256");
}

class EmbedCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("embed-credentials-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        key_ = new_key();
    }
    void TearDown() override {
        EVP_PKEY_free(key_);
        fs::remove_all(dir_);
    }

    void write_credentials(X509* cert, EVP_PKEY* key) {
        FILE* chain = std::fopen((dir_ / "chain.pem").c_str(), "w");
        PEM_write_X509(chain, cert);
        std::fclose(chain);
        FILE* key_file = std::fopen((dir_ / "key.pem").c_str(), "w");
        PEM_write_PrivateKey(key_file, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(key_file);
        X509_free(cert);
    }

    // Runs the tool; returns its exit code and leaves its diagnostics in `messages_`.
    int embed(const char* host = "local.autologin.example") {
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
    EVP_PKEY* key_ = nullptr;
    std::string messages_;
};

TEST_F(EmbedCredentialsTest, EmbedsGoodCredentialsQuietly) {
    write_credentials(test::self_signed_certificate(key_, "local.autologin.example", -1, 365),
                      key_);
    EXPECT_EQ(embed(), 0) << messages_;
    EXPECT_EQ(messages_, "");
    EXPECT_TRUE(fs::exists(dir_ / "out.cpp"));
    // The plain PEM text must not reach the generated source.
    std::ifstream out(dir_ / "out.cpp");
    const std::string generated(std::istreambuf_iterator<char>(out), {});
    EXPECT_EQ(generated.find("BEGIN"), std::string::npos);
}

TEST_F(EmbedCredentialsTest, HostNameIsComparedWithoutRegardToCase) {
    write_credentials(test::self_signed_certificate(key_, "local.autologin.example", -1, 365),
                      key_);
    EXPECT_EQ(embed("LOCAL.AUTOLOGIN.EXAMPLE"), 0) << messages_;
}

TEST_F(EmbedCredentialsTest, StopsTheBuildOnAnExpiredCertificate) {
    write_credentials(test::self_signed_certificate(key_, "local.autologin.example", -400, -1),
                      key_);
    EXPECT_EQ(embed(), 1);
    EXPECT_NE(messages_.find("has expired"), std::string::npos) << messages_;
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
}

TEST_F(EmbedCredentialsTest, StopsTheBuildOnAnotherHostName) {
    write_credentials(test::self_signed_certificate(key_, "www.autologin.example", -1, 365), key_);
    EXPECT_EQ(embed(), 1);
    EXPECT_NE(messages_.find("is not valid for the host name 'local.autologin.example'"),
              std::string::npos)
        << messages_;
}

TEST_F(EmbedCredentialsTest, StopsTheBuildOnAKeyOfAnotherCertificate) {
    EVP_PKEY* other = new_key();
    write_credentials(test::self_signed_certificate(key_, "local.autologin.example", -1, 365),
                      other);
    EVP_PKEY_free(other);
    EXPECT_EQ(embed(), 1);
    EXPECT_NE(messages_.find("does not belong"), std::string::npos) << messages_;
}

TEST_F(EmbedCredentialsTest, StopsTheBuildOnAnRsaKeyTheServerWouldRefuse) {
    for (const unsigned bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        EVP_PKEY* rsa = EVP_RSA_gen(bits);
        write_credentials(test::self_signed_certificate(rsa, "local.autologin.example", -1, 365),
                          rsa);
        EVP_PKEY_free(rsa);
        const bool weak = bits < 2048;
        EXPECT_EQ(embed(), weak ? 1 : 0) << messages_;
        EXPECT_EQ(messages_.find("RSA of 1024 bits, too weak") != std::string::npos, weak)
            << messages_;
    }
}

TEST_F(EmbedCredentialsTest, WarnsWhenTheCertificateExpiresWithin30Days) {
    write_credentials(test::self_signed_certificate(key_, "local.autologin.example", -300, 10),
                      key_);
    EXPECT_EQ(embed(), 0) << messages_;
    EXPECT_NE(messages_.find("warning: "), std::string::npos);
    EXPECT_NE(messages_.find(" days; renew it"), std::string::npos) << messages_;
}

}  // namespace
}  // namespace autologin
