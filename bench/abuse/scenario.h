// The hostile clients of the abuse test: what each kind sends, how, and what it must see.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <random>
#include <string>

namespace autologin {

enum class Kind : std::size_t {
    tcp_close,       // connect, close
    plain_http,      // an HTTP request without TLS
    garbage,         // random bytes
    garbage_record,  // a TLS record header over random bytes
    hello_close,     // a whole ClientHello, then close: the server does its half of the work
    hello_prefix,    // the first bytes of a ClientHello, then close
    hello_slow,      // a ClientHello one byte per segment, then end of input
    hello_ffdhe,     // a ClientHello with a finite-field key share, then close
    tls_close,       // full handshake, then close without a request
    tls_garbage,     // full handshake, then bytes that are not TLS records
    slow_request,    // a request one byte per TLS record
    oversized,       // a header section past the 16 KiB bound
    oversized_huge,  // 256 KiB of header section, sent at once
    bad_length,      // a header section that ends without an acceptable Content-Length
    well_formed,     // a complete request: the rate limit answers 429, or it is served
};
inline constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::well_formed) + 1;
const char* kind_name(Kind kind);
bool kind_from_name(const std::string& name, Kind& kind);

enum class Transport { raw, tls13, tls12, tls_resumed, tls_verified };

enum class Expect {
    no_reply,              // the server ends the connection without any HTTP reply
    bad_request,           // the stock 400 (a parse failure: no "Answer sent" line)
    bad_request_or_reset,  // as above, or a reset because the server stopped reading
    served,                // a 429, or the answer below when the rate limit admits it
};

struct Scenario {
    Kind kind = Kind::tcp_close;
    std::string variant;  // which flavour of the kind, for reports
    Transport transport = Transport::raw;
    std::string payload;        // sent on the TCP socket (raw) or inside TLS
    std::string raw_after_tls;  // sent on the TCP socket after the handshake
    bool byte_by_byte = false;  // one write (one segment or record) per byte
    bool read_to_end = true;    // read until the server closes; otherwise close at once
    Expect expect = Expect::no_reply;
    std::string served_reply;     // Expect::served, when admitted: the whole reply
    bool reaches_parent = false;  // admitted, it prints a "CMD:" line
};

struct CatalogSettings {
    std::string host_name;  // lower case, as a browser sends it
    std::string secret;
    std::string origin;
    bool origin_checked = true;
};

class ScenarioCatalog {
public:
    explicit ScenarioCatalog(const CatalogSettings& settings);

    Kind pick(std::mt19937_64& random) const;  // weighted by how much of the mix each kind is
    Scenario make(Kind kind, std::mt19937_64& random, long serial) const;

    // A signed command that the limiter admits or refuses, never one that fails to parse,
    // with the Host header a browser sends for the first port.
    std::string command_request(const std::string& auth, const std::string& time,
                                const std::optional<std::string>& connect = std::nullopt,
                                bool disconnect = false, const std::string& origin = "",
                                bool upper_sig = false) const;

private:
    void make_raw(Scenario& s, std::mt19937_64& random, long serial) const;
    void make_bad_length(Scenario& s, std::mt19937_64& random) const;
    void make_oversized(Scenario& s, std::mt19937_64& random) const;
    void make_well_formed(Scenario& s, std::mt19937_64& random, long serial) const;

    CatalogSettings settings_;
    std::string hello13_;
    std::string hello12_;
    std::string hello_ffdhe_;
    std::array<int, kKinds> weights_{};
    int total_weight_ = 0;
};

}  // namespace autologin
