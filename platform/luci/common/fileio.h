// Reading a file in pieces, shared by the daemon and the gateways.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace rpcd {

// Reads a file in pieces, each handed to `take`, which returns 0 to go on
// or an errno to stop with. 0 at the end, or the errno of the failure.
int read_chunks(const std::string &path, const std::function<int(const char *, size_t)> &take);

} // namespace rpcd
