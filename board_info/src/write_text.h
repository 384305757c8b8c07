// Writing the run-time files under /var: a reader sees the old file or the
// whole new one, never a part, and a link planted at the name is replaced,
// not followed.
#pragma once

#include <string>

// Writes `text` (its bytes, no terminator) to `path` through a temporary file
// in the same directory and a rename. The file gets mode 0644. Returns false
// and describes the failure in `error` when the file could not be written.
bool write_text(const std::string &path, const std::string &text, std::string &error);
