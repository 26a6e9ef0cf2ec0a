#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <boost/system/system_error.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "server/credentials.h"
#include "server/tls_context.h"
#include "server/unscramble.h"
#include "support/test_certificate.h"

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

// A fresh RSA key and a self-signed certificate for the host name, as a deployer might bring.
Credentials rsa_credentials(unsigned bits) {
    EVP_PKEY* key = EVP_RSA_gen(bits);
    X509* cert = test::self_signed_certificate(key, "local.autologin.example", -1, 1);
    Credentials credentials(test::pem_of(key), test::pem_of(cert));
    X509_free(cert);
    EVP_PKEY_free(key);
    return credentials;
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
    const std::string root = read_file(AUTOLOGIN_DEV_ROOT_CA);
    const struct {
        const char* label;
        Credentials credentials;
        const char* step;  // the failure's text begins with it; "": no failure
    } cases[] = {
        {"good", good, ""},
        {"not a certificate", Credentials(good.private_key(), "not a certificate"),
         "use_certificate_chain"},
        {"not a key", Credentials("not a key", good.certificate_chain()), "use_private_key"},
        // A well-formed key that belongs to another certificate.
        {"key of another certificate", Credentials(good.private_key(), root), "use_private_key"},
        {"RSA too weak for security level 2", rsa_credentials(1024), "use_certificate_chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string failure = failure_of(c.credentials);
        if (*c.step == '\0') {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_EQ(failure.rfind(c.step, 0), 0u) << failure;
        }
    }
}

struct ClientOffer {
    int max_version = TLS1_3_VERSION;
    const char* tls12_ciphers = nullptr;  // OpenSSL's default list when null
    const char* groups = nullptr;
    int min_version = TLS1_VERSION;
};

// A server on the configured context and a client making `offer`, joined by an in-memory
// BIO pair, so whole handshakes run without a network.
class TlsPair {
public:
    explicit TlsPair(const ClientOffer& offer, const Credentials& credentials = Credentials())
        : server_context_(make_tls_context()), client_context_(SSL_CTX_new(TLS_client_method())) {
        configure_tls_context(server_context_, credentials);
        SSL_CTX_set_security_level(client_context_, 0);  // let the client offer old versions
        SSL_CTX_set_min_proto_version(client_context_, offer.min_version);
        SSL_CTX_set_max_proto_version(client_context_, offer.max_version);
        if (offer.tls12_ciphers)
            SSL_CTX_set_cipher_list(client_context_, offer.tls12_ciphers);
        if (offer.groups)
            SSL_CTX_set1_groups_list(client_context_, offer.groups);
        server_ = SSL_new(server_context_.native_handle());
        client_ = SSL_new(client_context_);
        BIO* server_bio = nullptr;
        BIO* client_bio = nullptr;
        BIO_new_bio_pair(&server_bio, 0, &client_bio, 0);
        SSL_set_bio(server_, server_bio, server_bio);
        SSL_set_bio(client_, client_bio, client_bio);
        SSL_set_accept_state(server_);
        SSL_set_connect_state(client_);
    }
    ~TlsPair() {
        SSL_free(client_);
        SSL_free(server_);
        SSL_CTX_free(client_context_);
        ERR_clear_error();
    }
    TlsPair(const TlsPair&) = delete;
    TlsPair& operator=(const TlsPair&) = delete;

    // Returns the version agreed, or 0 when the handshake failed.
    int handshake() {
        ERR_clear_error();
        int server_done = 0;
        int client_done = 0;
        for (int round = 0; round < 20 && (server_done != 1 || client_done != 1); ++round) {
            if (client_done != 1)
                client_done = SSL_do_handshake(client_);
            if (server_done != 1)
                server_done = SSL_do_handshake(server_);
        }
        if (server_done == 1 && client_done == 1)
            return SSL_version(server_);
        while (const unsigned long error = ERR_get_error())
            errors_.push_back(ERR_GET_REASON(error));
        return 0;
    }

    // The reasons OpenSSL gave for a failed handshake, both sides.
    const std::vector<int>& errors() const { return errors_; }

    // Lets each side read whatever the other has sent (post-handshake messages, alerts);
    // returns false once either side has failed.
    bool exchange() {
        bool alive = true;
        for (int round = 0; round < 10; ++round) {
            for (SSL* side : {client_, server_}) {
                char byte = 0;
                if (SSL_read(side, &byte, 1) <= 0 && SSL_get_error(side, -1) != SSL_ERROR_WANT_READ)
                    alive = false;
            }
        }
        return alive;
    }

    SSL* client() const { return client_; }
    SSL* server() const { return server_; }

private:
    boost::asio::ssl::context server_context_;
    SSL_CTX* client_context_;
    SSL* server_ = nullptr;
    SSL* client_ = nullptr;
    std::vector<int> errors_;
};

TEST(TlsContextTest, ServesTheCertificateChain) {
    TlsPair pair({TLS1_3_VERSION});
    ASSERT_EQ(pair.handshake(), TLS1_3_VERSION);
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(pair.client());
    EXPECT_EQ(chain ? sk_X509_num(chain) : 0, 2);  // the server certificate and its intermediate
}

// What each client offer gets: TLS 1.2 or later, forward-secret AEAD suites, elliptic-curve
// key exchange; for the build's own ECDSA certificate and for an RSA one a deployer might bring.
TEST(TlsContextTest, AgreesOnlyOnModernOffers) {
    const Credentials ecdsa;
    const Credentials rsa = rsa_credentials(2048);
    const struct {
        const char* label;
        ClientOffer offer;
        const Credentials& credentials;
        int version;  // agreed; 0: refused
    } cases[] = {
        {"TLS 1.3", {TLS1_3_VERSION}, ecdsa, TLS1_3_VERSION},
        {"TLS 1.2", {TLS1_2_VERSION}, ecdsa, TLS1_2_VERSION},
        {"TLS 1.1 at most", {TLS1_1_VERSION}, ecdsa, 0},
        {"TLS 1.0 at most", {TLS1_VERSION}, ecdsa, 0},
        {"TLS 1.2 AEAD", {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"}, ecdsa, TLS1_2_VERSION},
        {"TLS 1.2 CBC only",
         {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384"},
         ecdsa,
         0},
        // A finite-field key share would cost the one I/O thread over 100 ms of CPU.
        {"P-256 key share", {TLS1_3_VERSION, nullptr, "P-256"}, ecdsa, TLS1_3_VERSION},
        {"ffdhe8192 key share", {TLS1_3_VERSION, nullptr, "ffdhe8192"}, ecdsa, 0},
        {"RSA, 1.2", {TLS1_2_VERSION, nullptr, nullptr, TLS1_2_VERSION}, rsa, TLS1_2_VERSION},
        {"RSA, 1.3", {TLS1_3_VERSION, nullptr, nullptr, TLS1_3_VERSION}, rsa, TLS1_3_VERSION},
        // Still forward-secret AEAD only.
        {"RSA with CBC or static RSA",
         {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:AES128-GCM-SHA256", nullptr, TLS1_2_VERSION},
         rsa,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TlsPair pair(c.offer, c.credentials);
        EXPECT_EQ(pair.handshake(), c.version);
        // Clients that offer nothing newer are refused for their version (OpenSSL's own
        // defaults refuse them too, but with a plain handshake failure).
        if (c.offer.max_version < TLS1_2_VERSION) {
            EXPECT_THAT(pair.errors(), testing::Contains(SSL_R_TLSV1_ALERT_PROTOCOL_VERSION));
        }
    }
}

TEST(TlsContextTest, IssuesNoSessionToResume) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        TlsPair pair({version, nullptr, nullptr, version});
        ASSERT_EQ(pair.handshake(), version);
        ASSERT_TRUE(pair.exchange());  // the client reads any NewSessionTicket sent after
        SSL_SESSION* session = SSL_get_session(pair.client());
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(SSL_SESSION_has_ticket(session));
        EXPECT_FALSE(SSL_SESSION_is_resumable(session));
    }
}

TEST(TlsContextTest, RefusesRenegotiation) {
    TlsPair pair({TLS1_2_VERSION, nullptr, nullptr, TLS1_2_VERSION});
    // As a system configuration with ClientRenegotiation would: OpenSSL's own default
    // refuses too, and this shows that our setting does.
    SSL_set_options(pair.server(), SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
    ASSERT_EQ(pair.handshake(), TLS1_2_VERSION);
    ASSERT_EQ(SSL_renegotiate(pair.client()), 1);
    SSL_do_handshake(pair.client());  // sends the new ClientHello
    EXPECT_FALSE(pair.exchange());
    EXPECT_NE(SSL_renegotiate_pending(pair.client()), 0);  // never completed
}

// Records of at most 4 KiB keep the buffer that a connection holds while it writes small;
// a longer write still arrives whole.
TEST(TlsContextTest, WritesRecordsOfAtMostFourKiB) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        TlsPair pair({version, nullptr, nullptr, version});
        ASSERT_EQ(pair.handshake(), version);
        const std::string sent(6000, 'x');
        ASSERT_EQ(SSL_write(pair.server(), sent.data(), static_cast<int>(sent.size())), 6000);
        std::vector<int> records;  // SSL_read hands over one record at a time
        std::string received;
        char buffer[16384];
        for (int size; received.size() < sent.size() &&
                       (size = SSL_read(pair.client(), buffer, sizeof buffer)) > 0;) {
            records.push_back(size);
            received.append(buffer, static_cast<std::size_t>(size));
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(records, (std::vector<int>{4096, 1904}));
    }
}

}  // namespace
}  // namespace autologin
