// A TLS library that lacks what the context asks for must stop the set-up with the
// failing step's name instead of leaving its defaults in place. The library here is
// OpenSSL with a provider that offers all of the default provider but some algorithms,
// loaded as the process's only provider; each case runs in a fresh child process.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "server/credentials.h"
#include "server/tls_context.h"

namespace autologin {
namespace {

OSSL_PROVIDER* full = nullptr;    // the default provider, in a library context of its own
std::vector<std::string> hidden;  // algorithm and group names left out
std::list<std::vector<OSSL_ALGORITHM>> kept;  // the tables handed out, alive to the end

bool is_hidden(const std::string& names) {
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t end = std::min(names.find(':', start), names.size());
        const std::string name = names.substr(start, end - start);
        for (const std::string& h : hidden)
            if (OPENSSL_strcasecmp(name.c_str(), h.c_str()) == 0)
                return true;
        start = end + 1;
    }
    return false;
}

const OSSL_ALGORITHM* query_operation(void*, int operation, int* no_cache) {
    *no_cache = 0;
    int ignored = 0;
    std::vector<OSSL_ALGORITHM>& table = kept.emplace_back();
    for (const OSSL_ALGORITHM* a = OSSL_PROVIDER_query_operation(full, operation, &ignored);
         a && a->algorithm_names; ++a)
        if (!is_hidden(a->algorithm_names))
            table.push_back(*a);
    table.push_back({nullptr, nullptr, nullptr, nullptr});
    return table.data();
}

struct Forward {
    OSSL_CALLBACK* callback;
    void* argument;
};

int forward_group(const OSSL_PARAM params[], void* argument) {
    const auto* forward = static_cast<Forward*>(argument);
    const OSSL_PARAM* name = OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_NAME);
    const char* value = nullptr;
    if (name && OSSL_PARAM_get_utf8_string_ptr(name, &value) && is_hidden(value))
        return 1;
    return forward->callback(params, forward->argument);
}

int get_capabilities(void*, const char* capability, OSSL_CALLBACK* callback, void* argument) {
    Forward forward{callback, argument};
    return OSSL_PROVIDER_get_capabilities(full, capability, forward_group, &forward);
}

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** context) {
    static const OSSL_DISPATCH dispatch[] = {
        {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(query_operation)},
        {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, reinterpret_cast<void (*)()>(get_capabilities)},
        {0, nullptr}};
    *out = dispatch;
    // The default provider's algorithms expect its own context.
    *context = OSSL_PROVIDER_get0_provider_ctx(full);
    return 1;
}

// Child process: makes the library lack `names`, sets the context up and prints the
// failure's message on the standard error. It ends with _Exit: what it set up dies with it.
[[noreturn]] void set_up_without(const std::vector<std::string>& names) {
    hidden = names;
    full = OSSL_PROVIDER_load(OSSL_LIB_CTX_new(), "default");
    if (!full || !OSSL_PROVIDER_add_builtin(nullptr, "partial", provider_init) ||
        !OSSL_PROVIDER_load(nullptr, "partial")) {
        std::cerr << "cannot load the partial provider\n";
        std::_Exit(2);
    }
    try {
        auto context = make_tls_context();
        configure_tls_context(context, Credentials());
    } catch (const boost::system::system_error& e) {
        std::cerr << e.what() << "\n";
        std::_Exit(0);
    }
    std::cerr << "the set-up succeeded\n";
    std::_Exit(1);
}

TEST(TlsContextTest, StopsWhenTheLibraryLacksASetting) {
    // Each child starts afresh, before the default provider is loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        std::vector<std::string> missing;
        const char* step;
    } cases[] = {
        {{"AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305"}, "set_cipher_list"},
        {{"x25519"}, "set1_groups_list"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(set_up_without(c.missing), testing::ExitedWithCode(0),
                    std::string("^") + c.step + ":");
}

}  // namespace
}  // namespace autologin
