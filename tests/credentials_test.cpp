#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/system/system_error.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "config.h"
#include "server/credentials.h"
#include "server/tls_context.h"
#include "server/unscramble.h"

namespace autologin {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UnscrambleTest, XorsWithTheKeyRepeated) {
    const std::string key = kCredentialKey;
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(unscramble("", key), "");

    const std::string zeros(21, '\0');
    const std::string once = unscramble(zeros, key);
    EXPECT_EQ(once.substr(0, 20), key);  // each key byte once...
    EXPECT_EQ(once[20], key[0]);         // ...then from the start again

    const std::string text = "-----BEGIN PRIVATE KEY-----\n";
    EXPECT_NE(unscramble(text, key), text);
    EXPECT_EQ(unscramble(unscramble(text, key), key), text);
}

TEST(CredentialsTest, UnscrambleToTheConfiguredPemFiles) {
    const Credentials credentials;
    EXPECT_EQ(credentials.private_key(), read_file(AUTOLOGIN_TLS_KEY));
    EXPECT_EQ(credentials.certificate_chain(), read_file(AUTOLOGIN_TLS_CHAIN));
}

std::string failure_of(const Credentials& credentials) {
    auto context = make_tls_context();
    try {
        configure_tls_context(context, credentials);
    } catch (const boost::system::system_error& e) {
        return e.what();
    }
    return "";
}

TEST(TlsContextTest, ReportsTheStepThatFailed) {
    const Credentials good;
    EXPECT_EQ(failure_of(good), "");
    EXPECT_EQ(failure_of(Credentials(good.private_key(), "not a certificate"))
                  .rfind("use_certificate_chain", 0),
              0u);
    EXPECT_EQ(
        failure_of(Credentials("not a key", good.certificate_chain())).rfind("use_private_key", 0),
        0u);
    // A well-formed key that belongs to another certificate.
    const std::string root = read_file(AUTOLOGIN_DEV_ROOT_CA);
    EXPECT_EQ(failure_of(Credentials(good.private_key(), root)).rfind("use_private_key", 0), 0u);
}

struct ClientOffer {
    int max_version = TLS1_3_VERSION;
    const char* tls12_ciphers = nullptr;  // OpenSSL's default list when null
    const char* groups = nullptr;
};

// Runs a whole handshake in memory between the server context and a client making `offer`;
// returns the version agreed, or 0 when the handshake failed.
int handshake_version(const ClientOffer& offer, int* chain_length = nullptr) {
    auto server_context = make_tls_context();
    configure_tls_context(server_context, Credentials());
    SSL_CTX* client_context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(client_context, 0);  // let the client offer old versions
    SSL_CTX_set_min_proto_version(client_context, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(client_context, offer.max_version);
    if (offer.tls12_ciphers)
        SSL_CTX_set_cipher_list(client_context, offer.tls12_ciphers);
    if (offer.groups)
        SSL_CTX_set1_groups_list(client_context, offer.groups);

    SSL* server = SSL_new(server_context.native_handle());
    SSL* client = SSL_new(client_context);
    BIO* server_bio = nullptr;
    BIO* client_bio = nullptr;
    BIO_new_bio_pair(&server_bio, 0, &client_bio, 0);
    SSL_set_bio(server, server_bio, server_bio);
    SSL_set_bio(client, client_bio, client_bio);
    SSL_set_accept_state(server);
    SSL_set_connect_state(client);

    int server_done = 0;
    int client_done = 0;
    for (int round = 0; round < 20 && (server_done != 1 || client_done != 1); ++round) {
        if (client_done != 1)
            client_done = SSL_do_handshake(client);
        if (server_done != 1)
            server_done = SSL_do_handshake(server);
    }
    const int version = (server_done == 1 && client_done == 1) ? SSL_version(server) : 0;
    if (chain_length) {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client);
        *chain_length = chain ? sk_X509_num(chain) : 0;
    }
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(client_context);
    ERR_clear_error();
    return version;
}

TEST(TlsContextTest, SpeaksOnlyTls12AndLater) {
    int chain_length = 0;
    EXPECT_EQ(handshake_version({TLS1_3_VERSION}, &chain_length), TLS1_3_VERSION);
    EXPECT_EQ(chain_length, 2);  // the server certificate and its intermediate
    EXPECT_EQ(handshake_version({TLS1_2_VERSION}), TLS1_2_VERSION);
    EXPECT_EQ(handshake_version({TLS1_1_VERSION}), 0);
    EXPECT_EQ(handshake_version({TLS1_VERSION}), 0);
}

TEST(TlsContextTest, RefusesCbcSuitesAndFiniteFieldKeyExchange) {
    EXPECT_EQ(handshake_version({TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"}), TLS1_2_VERSION);
    EXPECT_EQ(
        handshake_version({TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384"}), 0);
    // A finite-field key share would cost the one I/O thread over 100 ms of CPU.
    EXPECT_EQ(handshake_version({TLS1_3_VERSION, nullptr, "P-256"}), TLS1_3_VERSION);
    EXPECT_EQ(handshake_version({TLS1_3_VERSION, nullptr, "ffdhe8192"}), 0);
}

}  // namespace
}  // namespace autologin
