// Texts from a form that go into response headers.
#pragma once

#include <string>

namespace names {

// The file name of a download's Content-Disposition: the requested name
// (else the last part of path), each byte outside [A-Za-z0-9._-] turned
// into "_", leading dots dropped, at most 128 bytes; "download" when
// nothing is left. No quote, line end or separator can get through.
std::string attachment_name(const std::string &requested, const std::string &path);

// Whether text is a plain MIME type "type/subtype" (token characters only).
bool valid_mime(const std::string &text);

} // namespace names
