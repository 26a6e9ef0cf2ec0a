#include "tools/tls_client.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "command/signature.h"

namespace autologin {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// One exchange. Every step is asynchronous so that a single deadline on the I/O context
// bounds the whole of it, however the server misbehaves.
class Exchange {
public:
    Exchange(const TlsClientOptions& options, const std::string& request)
        : options_(options),
          request_(request),
          context_(asio::ssl::context::tls_client),
          stream_(io_, context_) {}

    std::string run() {
        configure_tls();
        start_connect();
        io_.run_for(options_.timeout);
        if (!finished_) {
            // Closing the socket makes every pending operation complete at once.
            error_code ignored;
            stream_.lowest_layer().close(ignored);
            io_.restart();
            io_.run();
            const std::string what = "no reply from " + peer() + " within " +
                                     std::to_string(options_.timeout.count()) + " ms (" + stage_ +
                                     ", " + std::to_string(received_.size()) + " bytes received)";
            if (stage_ == "connect") {
                throw ConnectError(what);
            }
            throw std::runtime_error(what);
        }
        if (connect_failed_) {
            throw ConnectError(failure_);
        }
        if (!failure_.empty()) {
            throw std::runtime_error(failure_);
        }
        return received_;
    }

private:
    std::string peer() const {
        return options_.connect_address + ":" + std::to_string(options_.port);
    }

    void configure_tls() {
        SSL* ssl = stream_.native_handle();
        if (SSL_set_tlsext_host_name(ssl, options_.host.c_str()) != 1) {
            throw std::runtime_error("cannot set the TLS server name " + options_.host);
        }
        if (options_.ca_file.empty()) {
            stream_.set_verify_mode(asio::ssl::verify_none);
            return;
        }
        error_code ec;
        context_.load_verify_file(options_.ca_file, ec);
        if (ec) {
            throw std::runtime_error("cannot load CA file " + options_.ca_file +
                                     " (missing, unreadable or not PEM)");
        }
        stream_.set_verify_mode(asio::ssl::verify_peer);
        if (SSL_set1_host(ssl, options_.host.c_str()) != 1) {
            throw std::runtime_error("cannot set the expected host name " + options_.host);
        }
    }

    void start_connect() {
        error_code ec;
        const auto address = asio::ip::make_address(options_.connect_address, ec);
        if (ec || options_.port < 1 || options_.port > 65535) {
            throw std::runtime_error("bad server address " + peer());
        }
        auto& socket = stream_.lowest_layer();
        socket.open(address.is_v4() ? tcp::v4() : tcp::v6());
        if (!options_.bind_address.empty()) {
            const auto source = asio::ip::make_address(options_.bind_address, ec);
            if (!ec) {
                socket.bind(tcp::endpoint(source, 0), ec);
            }
            if (ec) {
                throw std::runtime_error("cannot bind to " + options_.bind_address + ": " +
                                         ec.message());
            }
        }
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
        socket.async_connect(endpoint, [this](const error_code& error) {
            if (error) {
                connect_failed_ = true;
                return finish("cannot connect to " + peer() + ": " + error.message());
            }
            start_handshake();
        });
    }

    void start_handshake() {
        stage_ = "handshake";
        stream_.async_handshake(asio::ssl::stream_base::client, [this](const error_code& error) {
            if (error) {
                return finish("TLS handshake with " + peer() + " failed: " + error.message() +
                              verify_failure());
            }
            start_write();
        });
    }

    std::string verify_failure() {
        const long result = SSL_get_verify_result(stream_.native_handle());
        if (result == X509_V_OK) {
            return "";
        }
        return " (certificate: " + std::string(X509_verify_cert_error_string(result)) + ")";
    }

    void start_write() {
        stage_ = "write";
        asio::async_write(stream_, asio::buffer(request_), [this](const error_code&, std::size_t) {
            // Even when the write fails the server may already have answered: read anyway.
            start_read();
        });
    }

    void start_read() {
        stage_ = "read";
        stream_.async_read_some(asio::buffer(buffer_),
                                [this](const error_code& error, std::size_t size) {
                                    received_.append(buffer_.data(), size);
                                    if (error) {
                                        // End of stream, with or without close-notify, or a reset:
                                        // the reply is complete.
                                        return finish("");
                                    }
                                    start_read();
                                });
    }

    void finish(const std::string& failure) {
        failure_ = failure;
        finished_ = true;
    }

    const TlsClientOptions& options_;
    const std::string& request_;
    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<tcp::socket> stream_;
    std::array<char, 4096> buffer_{};
    std::string received_;
    std::string stage_ = "connect";
    std::string failure_;
    bool connect_failed_ = false;
    bool finished_ = false;
};

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string https_exchange(const TlsClientOptions& options, const std::string& request_bytes) {
    return Exchange(options, request_bytes).run();
}

std::string build_post_request(const std::string& host_header, const std::string& body,
                               const std::string& origin) {
    std::string request = "POST / HTTP/1.1\r\nHost: " + host_header + "\r\n";
    if (!origin.empty()) {
        request += "Origin: " + origin + "\r\n";
    }
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    return request;
}

std::string build_command_request(const std::string& host_header, const std::string& auth,
                                  const std::string& time, const std::string& sig,
                                  const std::optional<std::string>& connect, bool disconnect,
                                  const std::string& origin) {
    std::string body = "auth=" + auth + "&time=" + time + "&sig=" + sig;
    if (connect) {
        body += "&connect=" + *connect;
    }
    if (disconnect) {
        body += "&disconnect=1";
    }
    return build_post_request(host_header, body, origin);
}

std::string sign(const std::string& auth, const std::string& time, const std::string& secret) {
    return sha1_hex(auth + time + secret);
}

std::optional<std::string> HttpReply::header(const std::string& name) const {
    std::size_t start = head.find("\r\n");  // skip the status line
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && iequals(line.substr(0, colon), name)) {
            return trim(line.substr(colon + 1));
        }
        start = end;
    }
    return std::nullopt;
}

HttpReply parse_reply(const std::string& raw) {
    HttpReply reply;
    const std::size_t blank = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, blank);
    if (blank != std::string::npos) {
        reply.body = raw.substr(blank + 4);
    }
    // "HTTP/x.y NNN", then a space or the end of the line.
    const std::size_t space = reply.head.find(' ');
    if (reply.head.rfind("HTTP/", 0) != 0 || space == std::string::npos ||
        reply.head.size() < space + 4) {
        return reply;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = reply.head[i];
        if (c < '0' || c > '9') {
            return reply;
        }
        status = status * 10 + (c - '0');
    }
    const std::size_t after = space + 4;
    if (after == reply.head.size() || reply.head[after] == ' ' || reply.head[after] == '\r') {
        reply.status = status;
    }
    return reply;
}

}  // namespace autologin
