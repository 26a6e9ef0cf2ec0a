// The one TLS context every connection's stream is created on.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "server/credentials.h"

namespace autologin {

// Creates the context with the version-flexible method. Throws a system_error whose
// message is "context" when the TLS library cannot create one.
boost::asio::ssl::context make_tls_context();

// Sets the protocol floor, suites, groups and options and loads the chain and the key.
// Throws a system_error whose message begins with the failing step's name:
// "use_certificate_chain" or "use_private_key" when the credentials are bad (an RSA key
// under 2048 bits fails the chain step), or the name of the setting that did not take
// ("set_cipher_list", "set1_groups_list", ...).
void configure_tls_context(boost::asio::ssl::context& context, const Credentials& credentials);

}  // namespace autologin
