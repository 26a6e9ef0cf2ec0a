#include "abuse/scenario.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/client_hello.h"
#include "tools/client/expected_reply.h"
#include "tools/client/request.h"

namespace autologin {

namespace {

// Share of the mix, in parts of 1000. The cheap kinds dominate so that tens of thousands of
// connections fit in a short run; the finite-field ClientHello is rare because each one costs
// the server about a tenth of a second.
constexpr std::array<int, kKinds> kWeights{
    120,  // tcp_close
    60,   // plain_http
    80,   // garbage
    60,   // garbage_record
    125,  // hello_close
    60,   // hello_prefix
    10,   // hello_slow
    1,    // hello_ffdhe
    60,   // tls_close
    40,   // tls_garbage
    10,   // slow_request
    80,   // oversized
    10,   // oversized_huge
    120,  // bad_length
    164,  // well_formed
};

int uniform(std::mt19937_64& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

bool coin(std::mt19937_64& random) {
    return uniform(random, 0, 1) == 1;
}

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(uniform(random, 0, 255));
    return bytes;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The request with one more header line at the end of its header section.
std::string with_header(std::string request, const std::string& line) {
    request.insert(request.find("\r\n\r\n") + 2, line + "\r\n");
    return request;
}

// A browser names the port in Host; the program takes the name alone.
std::string browser_host(const std::string& host_name) {
    return host_name + ":13337";
}

std::size_t head_size(const std::string& request) {
    return request.find("\r\n\r\n") + 4;
}

Transport random_tls(std::mt19937_64& random) {
    const int roll = uniform(random, 0, 9);
    if (roll < 5)
        return Transport::tls13;
    if (roll < 7)
        return Transport::tls12;
    if (roll < 9)
        return Transport::tls_resumed;
    return Transport::tls_verified;
}

}  // namespace

const char* kind_name(Kind kind) {
    static constexpr std::array<const char*, kKinds> names{
        "tcp_close",    "plain_http", "garbage",        "garbage_record", "hello_close",
        "hello_prefix", "hello_slow", "hello_ffdhe",    "tls_close",      "tls_garbage",
        "slow_request", "oversized",  "oversized_huge", "bad_length",     "well_formed"};
    return names[static_cast<std::size_t>(kind)];
}

bool kind_from_name(const std::string& name, Kind& kind) {
    for (std::size_t i = 0; i < kKinds; ++i) {
        if (name == kind_name(static_cast<Kind>(i))) {
            kind = static_cast<Kind>(i);
            return true;
        }
    }
    return false;
}

ScenarioCatalog::ScenarioCatalog(const CatalogSettings& settings)
    : settings_(settings),
      hello13_(capture_client_hello(HelloFlavor::tls13, settings.host_name)),
      hello12_(capture_client_hello(HelloFlavor::tls12, settings.host_name)),
      hello_ffdhe_(capture_client_hello(HelloFlavor::tls13_ffdhe8192, settings.host_name)),
      weights_(kWeights) {
    for (int weight : weights_)
        total_weight_ += weight;
}

Kind ScenarioCatalog::pick(std::mt19937_64& random) const {
    int roll = uniform(random, 0, total_weight_ - 1);
    for (std::size_t i = 0; i < kKinds; ++i) {
        if (roll < weights_[i])
            return static_cast<Kind>(i);
        roll -= weights_[i];
    }
    return Kind::tcp_close;
}

std::string ScenarioCatalog::command_request(const std::string& auth, const std::string& time,
                                             const std::optional<std::string>& connect,
                                             bool disconnect, const std::string& origin,
                                             bool upper_sig) const {
    std::string sig = sign(auth, time, settings_.secret);
    if (upper_sig)
        sig = upper(sig);
    return build_command_request(browser_host(settings_.host_name), auth, time, sig, connect,
                                 disconnect, origin);
}

Scenario ScenarioCatalog::make(Kind kind, std::mt19937_64& random, long serial) const {
    Scenario s;
    s.kind = kind;
    switch (kind) {
        case Kind::tcp_close:
        case Kind::plain_http:
        case Kind::garbage:
        case Kind::garbage_record:
        case Kind::hello_close:
        case Kind::hello_prefix:
        case Kind::hello_slow:
        case Kind::hello_ffdhe:
            make_raw(s, random, serial);
            break;
        case Kind::tls_close:
            s.transport = random_tls(random);
            s.read_to_end = false;
            break;
        case Kind::tls_garbage:
            s.transport = random_tls(random);
            s.raw_after_tls =
                random_bytes(random, static_cast<std::size_t>(uniform(random, 1, 2000)));
            break;
        case Kind::slow_request:
            s.transport = random_tls(random);
            s.byte_by_byte = true;
            if (coin(random)) {
                // Short requests only: at one record per byte, the padded one would take seconds.
                do {
                    make_well_formed(s, random, serial);
                } while (s.payload.size() > 1024);
            } else {
                make_bad_length(s, random);
            }
            s.variant = "slow-" + s.variant;
            break;
        case Kind::oversized:
            s.transport = random_tls(random);
            make_oversized(s, random);
            break;
        case Kind::oversized_huge:
            s.transport = random_tls(random);
            s.variant = "256KiB";
            s.payload = "POST / HTTP/1.1\r\nX-Huge: " + std::string(256 * 1024, 'h');
            s.expect = Expect::bad_request_or_reset;
            break;
        case Kind::bad_length:
            s.transport = random_tls(random);
            make_bad_length(s, random);
            break;
        case Kind::well_formed:
            s.transport = random_tls(random);
            make_well_formed(s, random, serial);
            break;
    }
    return s;
}

void ScenarioCatalog::make_raw(Scenario& s, std::mt19937_64& random, long serial) const {
    s.transport = Transport::raw;
    s.expect = Expect::no_reply;
    s.read_to_end = coin(random);
    switch (s.kind) {
        case Kind::tcp_close:
            s.variant = s.read_to_end ? "half-close" : "close";
            break;
        case Kind::plain_http:
            s.variant = "command";
            s.payload =
                command_request("bad-plain-" + std::to_string(serial), std::to_string(serial), "x");
            s.read_to_end = true;
            break;
        case Kind::garbage:
            s.variant = "random";
            s.payload = random_bytes(random, static_cast<std::size_t>(uniform(random, 1, 3000)));
            break;
        case Kind::garbage_record: {
            // Handshake, alert or application data before any handshake; some announce a
            // record longer than TLS allows.
            static constexpr std::array<char, 3> types{0x16, 0x15, 0x17};
            const int length =
                coin(random) ? uniform(random, 1, 2000) : uniform(random, 16385, 65535);
            s.variant = length > 16384 ? "record-too-long" : "record";
            s.payload = {types[static_cast<std::size_t>(uniform(random, 0, 2))], 0x03,
                         static_cast<char>(uniform(random, 0, 4)), static_cast<char>(length >> 8),
                         static_cast<char>(length & 0xff)};
            s.payload += random_bytes(random, static_cast<std::size_t>(std::min(length, 2000)));
            break;
        }
        case Kind::hello_close:
            s.variant = coin(random) ? "tls13" : "tls12";
            s.payload = s.variant == "tls13" ? hello13_ : hello12_;
            s.read_to_end = false;
            break;
        case Kind::hello_prefix:
            s.variant = "prefix";
            s.payload = hello13_.substr(0, static_cast<std::size_t>(uniform(
                                               random, 1, static_cast<int>(hello13_.size()) - 1)));
            break;
        case Kind::hello_slow:
            s.variant = coin(random) ? "tls13" : "tls12";
            s.payload = s.variant == "tls13" ? hello13_ : hello12_;
            s.byte_by_byte = true;
            s.read_to_end = true;
            break;
        case Kind::hello_ffdhe:
            s.variant = "ffdhe8192";
            s.payload = hello_ffdhe_;
            s.read_to_end = false;
            break;
        default:
            throw std::logic_error("not a raw kind");
    }
}

void ScenarioCatalog::make_bad_length(Scenario& s, std::mt19937_64& random) const {
    // Every header section here is well formed up to its end, where the announced body
    // length is missing, out of 1..200 or unreadable. Some body bytes follow anyway.
    static const std::array<std::pair<const char*, const char*>, 10> lengths{{
        {"none", nullptr},
        {"0", "0"},
        {"201", "201"},
        {"-5", "-5"},
        {"99999999999", "99999999999"},
        {"abc", "abc"},
        {"2147483648", "2147483648"},
        {"-2147483649", "-2147483649"},
        {"+0", "+0"},
        {"empty", ""},
    }};
    const auto& [name, value] = lengths[static_cast<std::size_t>(uniform(random, 0, 9))];
    s.variant = std::string("cl=") + name;
    s.payload = "POST / HTTP/1.1\r\nHost: " + settings_.host_name + "\r\n";
    if (value)
        s.payload += std::string("Content-Length: ") + value + "\r\n";
    s.payload += "\r\n" + std::string(static_cast<std::size_t>(uniform(random, 0, 40)), 'b');
    s.expect = Expect::bad_request;
}

void ScenarioCatalog::make_oversized(Scenario& s, std::mt19937_64& random) const {
    // Sizes stay within two TLS records, which the server reads whole before it answers:
    // nothing is left unread to turn its close into a reset that could swallow the 400.
    s.expect = Expect::bad_request;
    switch (uniform(random, 0, 3)) {
        case 0: {
            s.variant = "long-value";
            const auto size = static_cast<std::size_t>(uniform(random, 16385, 30000));
            s.payload = "POST / HTTP/1.1\r\nX-Long: ";
            s.payload += std::string(size - s.payload.size(), 'v');
            break;
        }
        case 1:
            s.variant = "long-uri";
            s.payload = "POST /" + std::string(17000, 'u') + " HTTP/1.1\r\n";
            break;
        case 2:
            s.variant = "many-headers";
            s.payload = "POST / HTTP/1.1\r\n";
            for (int i = 0; s.payload.size() <= 20000; ++i)
                s.payload += "X-H" + std::to_string(i) + ": 0123456789\r\n";
            break;
        default: {
            // One byte past the bound, on an otherwise valid request.
            s.variant = "16385";
            const std::string base = command_request("bad-pad", "1");
            s.payload =
                with_header(base, "X-Pad: " + std::string(16385 - head_size(base) - 9, 'p'));
            break;
        }
    }
}

void ScenarioCatalog::make_well_formed(Scenario& s, std::mt19937_64& random, long serial) const {
    s.expect = Expect::served;
    const std::string n = std::to_string(serial);
    auto served = [&](std::string reply, bool parent) {
        s.served_reply = std::move(reply);
        s.reaches_parent = parent;
    };
    const std::string ok = expected::answer_reply(true);
    const std::string failed = expected::answer_reply(false);
    const std::string bad = expected::bad_request_reply();
    const int variant = uniform(random, 0, 13);
    switch (variant) {
        case 0:
            s.variant = "ok-connect";
            s.payload = command_request("ok-" + n, n, "srv-" + n);
            served(ok, true);
            break;
        case 1:
            s.variant = "ok-disconnect";
            s.payload = command_request("ok-" + n, n, std::nullopt, true);
            served(ok, true);
            break;
        case 2:
            s.variant = "no-login";
            s.payload = command_request("no-" + n, n);
            served(failed, true);
            break;
        case 3:
            // Neither the path nor the letter case of the signature and the origin matters.
            s.variant = "ok-upper-sig-origin-path";
            s.payload =
                command_request("ok-" + n, n, std::nullopt, false, upper(settings_.origin), true);
            s.payload.replace(0, s.payload.find(' ', 5), "POST /login");
            served(ok, true);
            break;
        case 4: {
            // The largest header section the server takes.
            s.variant = "ok-16384";
            const std::string base =
                command_request("ok-" + n, n, std::nullopt, false, settings_.origin);
            s.payload =
                with_header(base, "X-Pad: " + std::string(16384 - head_size(base) - 9, 'p'));
            served(ok, true);
            break;
        }
        case 5:
            // Two requests in one go: only the first is answered.
            s.variant = "ok-pipelined";
            s.payload = with_header(command_request("ok-" + n, n), "Connection: keep-alive") +
                        command_request("bad-second-" + n, n);
            served(ok, true);
            break;
        case 6:
            s.variant = "bad-sig";
            s.payload = command_request("bad-" + n, n);
            s.payload.replace(s.payload.size() - 40, 1, "g");  // not a hex digit any more
            served(bad, false);
            break;
        case 7:
            s.variant = "bad-host";
            s.payload = command_request("bad-" + n, n);
            s.payload.replace(s.payload.find("Host: ") + 6, settings_.host_name.size(),
                              "evil.example");
            served(bad, false);
            break;
        case 8:
            s.variant = "bad-shape";
            s.payload = command_request("bad-" + n, n, "x", true);
            served(bad, false);
            break;
        case 9: {
            static constexpr std::array<char, 3> controls{'\r', '\n', '\0'};
            const char control = controls[static_cast<std::size_t>(uniform(random, 0, 2))];
            s.variant = "bad-control-in-auth";
            s.payload = command_request(std::string("bad-") + control + n, n);
            served(bad, false);
            break;
        }
        case 10:
            s.variant = "bad-control-in-connect";
            s.payload = command_request("bad-" + n, n, "a\nCMD: forged,1,0,x");
            served(bad, false);
            break;
        case 11:
            if (settings_.origin_checked) {
                s.variant = "bad-origin";
                s.payload =
                    command_request("bad-" + n, n, std::nullopt, false, "https://evil.example");
                served(bad, false);
            } else {
                s.variant = "no-origin-unchecked";
                s.payload =
                    command_request("no-" + n, n, std::nullopt, false, "https://evil.example");
                served(failed, true);
            }
            break;
        case 12: {
            // A parameter the program does not know, after a correctly signed body.
            s.variant = "bad-parameters";
            const std::string base = command_request("bad-" + n, n);
            s.payload = build_post_request(browser_host(settings_.host_name),
                                           base.substr(head_size(base)) + "&extra=1");
            served(bad, false);
            break;
        }
        default:
            s.variant = "no-host";
            s.payload = command_request("bad-" + n, n);
            s.payload.erase(
                s.payload.find("Host: "),
                s.payload.find("\r\n", s.payload.find("Host: ")) + 2 - s.payload.find("Host: "));
            served(bad, false);
            break;
    }
}

}  // namespace autologin
