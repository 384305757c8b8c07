// The one question both gateways put to the RPC daemon for every request.
#pragma once

#include "ubus.h"

#include <string>

namespace gateway {

constexpr int ACCESS_TIMEOUT_MS = 5000;

// Whether session `sid` holds the grant (`session` `access`). False when
// the session is unknown or expired, or the daemon cannot be asked.
bool session_allows(ubus::Context &ctx, const std::string &sid, const std::string &scope,
                    const std::string &object, const std::string &function);

} // namespace gateway
