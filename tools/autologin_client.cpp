// Sends one signed command to the local server, as the web page would, and prints the answer.
// Exit code: 0 for {"status":"OK"}, 1 for any other answer, 2 for usage or connection errors.
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "tools/client/tls_client.h"

namespace {

constexpr int kOk = 0;
constexpr int kNotOk = 1;
constexpr int kError = 2;

constexpr char kUsage[] =
    "usage: autologin-client --auth VALUE [--time VALUE] [--connect VALUE | --disconnect]\n"
    "                        [--secret VALUE] [--port N] [--cacert FILE] [--host NAME]\n"
    "                        [--origin VALUE]\n"
    "Signs auth + time + secret, POSTs the command to 127.0.0.1 over HTTPS and prints the\n"
    "reply's status code and body on one line.\n"
    "  --time     default: now, in seconds since 1970\n"
    "  --secret   default: the compiled-in signing secret\n"
    "  --port     default: the first of 13337, 23337, 33337 that accepts a connection and\n"
    "             does not close it before TLS (another user's program does)\n"
    "  --cacert   root certificate to verify the server against; an empty value turns\n"
    "             verification off (default: " AUTOLOGIN_DEV_ROOT_CA
    ")\n"
    "  --host     server name for SNI, certificate check and Host header\n"
    "             (default: local.autologin.example)\n"
    "  --origin   send this Origin header\n"
    "Exit code: 0 when the answer is {\"status\":\"OK\"}, 1 for any other answer,\n"
    "2 for usage or connection errors.\n";

struct Arguments {
    std::optional<std::string> auth;
    std::string time;
    std::optional<std::string> connect;
    bool disconnect = false;
    std::string secret = autologin::kSigningSecret;
    std::optional<int> port;
    std::string ca_file = AUTOLOGIN_DEV_ROOT_CA;
    std::string host = "local.autologin.example";
    std::string origin;
    bool help = false;
};

std::optional<int> parse_port(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Fills `arguments`; returns an error message, empty when the command line is usable.
std::string parse_arguments(const std::vector<std::string>& args, Arguments& arguments) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") {
            arguments.help = true;
            return "";
        }
        if (flag == "--disconnect") {
            arguments.disconnect = true;
            continue;
        }
        if (i + 1 == args.size()) {
            return flag.rfind("--", 0) == 0 ? flag + " needs a value" : "unknown argument " + flag;
        }
        const std::string& value = args[++i];
        if (flag == "--auth") {
            arguments.auth = value;
        } else if (flag == "--time") {
            arguments.time = value;
        } else if (flag == "--connect") {
            arguments.connect = value;
        } else if (flag == "--secret") {
            arguments.secret = value;
        } else if (flag == "--port") {
            arguments.port = parse_port(value);
            if (!arguments.port) {
                return "bad port " + value;
            }
        } else if (flag == "--cacert") {
            arguments.ca_file = value;
        } else if (flag == "--host") {
            arguments.host = value;
        } else if (flag == "--origin") {
            arguments.origin = value;
        } else {
            return "unknown argument " + flag;
        }
    }
    if (!arguments.auth) {
        return "--auth is required";
    }
    if (arguments.connect && arguments.disconnect) {
        return "--connect and --disconnect exclude each other";
    }
    return "";
}

std::string now_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    const std::string problem =
        parse_arguments(std::vector<std::string>(argv + 1, argv + argc), arguments);
    if (arguments.help) {
        std::cout << kUsage;
        return kOk;
    }
    if (!problem.empty()) {
        std::cerr << "autologin-client: " << problem << "\n" << kUsage;
        return kError;
    }
    if (arguments.time.empty()) {
        arguments.time = now_seconds();
    }

    autologin::TlsClientOptions options;
    options.host = arguments.host;
    options.ca_file = arguments.ca_file;
    const std::string sig = autologin::sign(*arguments.auth, arguments.time, arguments.secret);
    const std::vector<int> ports =
        arguments.port ? std::vector<int>{*arguments.port} : std::vector<int>{13337, 23337, 33337};

    for (const int port : ports) {
        options.port = port;
        const std::string request = autologin::build_command_request(
            arguments.host + ":" + std::to_string(port), *arguments.auth, arguments.time, sig,
            arguments.connect, arguments.disconnect, arguments.origin);
        std::string raw;
        try {
            raw = autologin::https_exchange(options, request);
        } catch (const autologin::ConnectError& e) {
            std::cerr << "autologin-client: " << e.what() << "\n";
            continue;  // nobody on this port, or another user's program: try the next one
        } catch (const std::exception& e) {
            std::cerr << "autologin-client: " << e.what() << "\n";
            return kError;
        }
        const autologin::HttpReply reply = autologin::parse_reply(raw);
        if (reply.status == 0) {
            std::cerr << "autologin-client: no HTTP reply from port " << port << " (" << raw.size()
                      << " bytes received)\n";
            return kError;
        }
        std::cout << reply.status << " " << reply.body << "\n";
        return reply.status == 200 && reply.body == "{\"status\":\"OK\"}" ? kOk : kNotOk;
    }
    return kError;
}
