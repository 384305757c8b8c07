// The parts of the HTTP client `wget` that need no network: addresses,
// request text and response heads.
#pragma once

#include <string>

namespace wget {

struct Url {
	std::string scheme; // "http" or "https"
	std::string host;   // an IPv6 literal without its brackets
	std::string port;   // "80" or "443" when the address names none
	std::string path;   // from the first "/" on (query included, fragment dropped)
	bool ipv6 = false;
};

// Parses an address that begins with "http://" or "https://". Blanks and
// control characters in the path are percent-encoded; anything that could
// not go into a request line or Host header is refused with `err` set.
bool parse_url(const std::string &text, Url &url, std::string &err);

// The value of the Host header (the port only when it is not the scheme's).
std::string host_header(const Url &url);

// The request for `url`: HTTP/1.0, so that the body ends with the connection.
std::string request_text(const Url &url);

struct Response {
	int status = 0;               // 100..599
	std::string status_line;      // without the line end
	long long content_length = -1; // -1: not given
	std::string location;
	std::string transfer_encoding;
};

// Parses a response head: the status line and the header lines, each ended
// by CR LF or LF, without the empty line that ends the head.
bool parse_head(const std::string &head, Response &resp, std::string &err);

// The address a redirect's Location names, seen from `base`: a full address,
// or a path from the root ("/..."), or a path relative to base's directory.
bool resolve_location(const Url &base, const std::string &location, Url &out, std::string &err);

// File name for the body when no -O is given: the last path segment, or
// "index.html" when it is empty.
std::string output_name(const Url &url);

} // namespace wget
