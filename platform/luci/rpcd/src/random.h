// Random identifiers: 128 bits from /dev/urandom as 32 lower-case hex digits.
#pragma once

#include <string>

namespace rpcd {

// "" when the random source cannot be read.
std::string random_id();
// 32 hex digits, lower or upper case.
bool valid_id(const std::string &id);

} // namespace rpcd
