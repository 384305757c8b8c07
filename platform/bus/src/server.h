// The bus daemon: accepts clients on a Unix stream socket and routes
// commands, calls and events between them on the event loop.
#pragma once

namespace ubusd {

// Listens on `path` (a stale socket there is replaced) and serves on the
// event loop until it ends. Returns 0, or -1 with a message on standard
// error when the socket cannot be set up or watched, or the loop fails.
int serve(const char *path);

} // namespace ubusd
