// Reading a status command's output into a reply text of fixed size.
#pragma once

#include <cstddef>
#include <cstdio>

namespace ipsec_status {

// Size of one read: at most 127 characters, ending at a line end.
constexpr size_t LINE_SIZE = 128;
// Reply texts, the terminating zero included.
constexpr size_t STATUS_SIZE = 4024;
constexpr size_t STATUSALL_SIZE = 4096;

// Reads `in` to its end, piece by piece, and appends the pieces to `text`
// (zeroed first) up to size - 1 characters; what does not fit is read and
// dropped. Returns the length of the text.
size_t read_output(FILE *in, char *text, size_t size);

} // namespace ipsec_status
