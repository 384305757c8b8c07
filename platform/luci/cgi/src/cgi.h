// The CGI side of the gateways: the request as the web server hands it over
// (environment and standard input) and the response on standard output.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace cgi {

// An environment variable, "" when unset.
std::string env(const char *name);

// The request body's announced length: -1 without CONTENT_LENGTH, -2 when
// it is not a number.
long long content_length();

// The body's length of a POST request; otherwise answers the request (405
// for another method, 411 without a length) and gives -1.
long long post_length();

// Reads exactly n bytes of the body. False when it ends early.
bool read_body(std::string &out, size_t n);

// Writes a response head: "Status: CODE TEXT", the headers given (each a
// complete "Name: value" line without its line end), and the blank line.
void head(int code, const char *text, const std::string &headers = "");
// A response with a plain-text body.
void plain(int code, const char *text, const std::string &body);
// Writes all of data to standard output; false when that fails.
bool write_out(const char *data, size_t n);

// The fields of an application/x-www-form-urlencoded body ("+" is a blank,
// "%XX" a byte); a field named twice keeps its last value.
std::map<std::string, std::string> parse_form(const std::string &body);
std::string url_decode(const std::string &s);

// The value of parameter `name` in a header value such as
// `form-data; name="x"; filename="y"` (quoted or not), "" when absent.
std::string header_param(const std::string &value, const std::string &name);

} // namespace cgi
