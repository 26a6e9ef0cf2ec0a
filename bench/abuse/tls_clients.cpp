#include "abuse/tls_clients.h"

#include "tools/client/client_context.h"

namespace autologin {

namespace ssl = boost::asio::ssl;

namespace {

// Asio keeps its verify callback in the context's app data, so ours has a slot of its own.
int owner_slot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

TlsClients* owner_of(SSL* ssl) {
    return static_cast<TlsClients*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), owner_slot()));
}

// Asio's streams want an Asio context; it takes over the library's one.
SSL_CTX* client_context(const ClientTls& tls) {
    return make_client_context(tls).release();
}

}  // namespace

TlsClients::TlsClients(const std::string& ca_file, const std::string& host_name)
    : host_name_(host_name),
      tls13_(client_context({.version = TLS1_3_VERSION})),
      tls12_(client_context({.version = TLS1_2_VERSION})),
      resumed_context_(client_context({.resumable = true})),
      verified_(client_context({.ca_file = ca_file})) {
    // Sessions go to on_new_session only; the library's own client cache stays empty.
    SSL_CTX* resumed = resumed_context_.native_handle();
    SSL_CTX_set_ex_data(resumed, owner_slot(), this);
    SSL_CTX_set_session_cache_mode(resumed,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(resumed, &TlsClients::on_new_session);
}

TlsClients::~TlsClients() {
    if (session_)
        SSL_SESSION_free(session_);
}

ssl::context& TlsClients::context(Transport transport) {
    switch (transport) {
        case Transport::tls12:
            return tls12_;
        case Transport::tls_resumed:
            return resumed_context_;
        case Transport::tls_verified:
            return verified_;
        default:
            return tls13_;
    }
}

void TlsClients::prepare(SSL* ssl, Transport transport) {
    name_server(ssl, host_name_);
    if (transport == Transport::tls_resumed && session_)
        SSL_set_session(ssl, session_);
}

void TlsClients::count_if_resumed(SSL* ssl) {
    if (SSL_session_reused(ssl))
        ++resumed_;
}

int TlsClients::on_new_session(SSL* ssl, SSL_SESSION* session) {
    TlsClients* self = owner_of(ssl);
    if (self->session_)
        SSL_SESSION_free(self->session_);
    self->session_ = session;
    return 1;  // the reference is ours now
}

}  // namespace autologin
