/*
 * Turns address text into its parts, builds the request sent for it and reads the head of the
 * reply, working on strings alone. A Url filled by parse_url feeds host_header, request_text and
 * output_name. After a redirect, resolve_location joins the Location value to the earlier Url and
 * hands the text back to parse_url, so the new target meets the same checks as a typed address.
 * The parsers report failure by returning false with err set, and the output object may then be
 * partly filled. No state is kept between calls.
 */
#include "http.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace wget {

namespace {

bool starts_with(const std::string &s, const char *prefix)
{
	return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string lower(std::string s)
{
	// tolower is undefined for negative values other than EOF, and a plain char can hold such
	// values, hence the cast.
	for (char &c : s)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

bool all_digits(const std::string &s)
{
	if (s.empty())
		return false;
	for (char c : s)
		if (c < '0' || c > '9')
			return false;
	return true;
}

bool host_char(char c)
{
	return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool ipv6_char(char c)
{
	return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// Blanks, control characters and bytes beyond ASCII become %XX.
std::string encode_path(const std::string &path)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	for (char ch : path) {
		unsigned char c = static_cast<unsigned char>(ch);
		// A percent sign is copied as it is, so an address that is already encoded is not encoded
		// twice. A blank, 0x20, gives the digits 2 and 0, hence %20.
		if (c <= 0x20 || c >= 0x7f) {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		} else {
			out += ch;
		}
	}
	return out;
}

std::string trim(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t");
	if (b == std::string::npos)
		return "";
	size_t e = s.find_last_not_of(" \t");
	return s.substr(b, e - b + 1);
}

} // namespace

bool parse_url(const std::string &text, Url &url, std::string &err)
{
	// Clears what an earlier parse left, above all ipv6, which the code below sets to true but not
	// back to false.
	url = Url();
	std::string rest;
	if (starts_with(text, "http://")) {
		url.scheme = "http";
		url.port = "80";
		rest = text.substr(7);
	} else if (starts_with(text, "https://")) {
		url.scheme = "https";
		url.port = "443";
		rest = text.substr(8);
	} else {
		err = "not an http:// or https:// address";
		return false;
	}
	size_t end = rest.find_first_of("/?#");
	std::string authority = rest.substr(0, end);
	std::string path = end == std::string::npos ? "" : rest.substr(end);
	size_t hash = path.find('#');
	if (hash != std::string::npos)
		path.erase(hash);
	if (path.empty() || path[0] != '/')
		path.insert(0, "/");
	url.path = encode_path(path);

	// This comes before the split at the colon, which would read "user:pw@h" as host "user" and
	// port "pw@h".
	if (authority.find('@') != std::string::npos) {
		err = "user names in addresses are not supported";
		return false;
	}
	std::string port;
	if (!authority.empty() && authority[0] == '[') {
		size_t close = authority.find(']');
		if (close == std::string::npos) {
			err = "unterminated IPv6 address";
			return false;
		}
		// For "[::1]:81" close is 4, so three characters from index 1 give "::1", and ":81" is
		// left over.
		url.host = authority.substr(1, close - 1);
		url.ipv6 = true;
		std::string after = authority.substr(close + 1);
		if (!after.empty()) {
			if (after[0] != ':') {
				err = "bad text after the IPv6 address";
				return false;
			}
			port = after.substr(1);
			if (port.empty()) {
				err = "empty port";
				return false;
			}
		}
		if (url.host.empty()) {
			err = "empty IPv6 address";
			return false;
		}
		for (char c : url.host)
			if (!ipv6_char(c)) {
				err = "bad character in the IPv6 address";
				return false;
			}
	} else {
		size_t colon = authority.find(':');
		url.host = authority.substr(0, colon);
		if (colon != std::string::npos) {
			port = authority.substr(colon + 1);
			if (port.empty()) {
				err = "empty port";
				return false;
			}
		}
		if (url.host.empty()) {
			err = "no host name";
			return false;
		}
		for (char c : url.host)
			if (!host_char(c)) {
				err = "bad character in the host name";
				return false;
			}
	}
	if (!port.empty()) {
		// The length test runs before atol, so the number has at most five digits and cannot
		// overflow.
		if (!all_digits(port) || port.size() > 5 || std::atol(port.c_str()) < 1 ||
		    std::atol(port.c_str()) > 65535) {
			err = "bad port";
			return false;
		}
		// Rewriting the number drops leading zeros: "0080" becomes "80", which host_header then
		// recognises as the usual port.
		url.port = std::to_string(std::atol(port.c_str()));
	}
	return true;
}

std::string host_header(const Url &url)
{
	std::string h = url.ipv6 ? "[" + url.host + "]" : url.host;
	bool usual = (url.scheme == "http" && url.port == "80") || (url.scheme == "https" && url.port == "443");
	if (!usual)
		h += ":" + url.port;
	return h;
}

std::string request_text(const Url &url)
{
	return "GET " + url.path + " HTTP/1.0\r\n"
	       "Host: " + host_header(url) + "\r\n"
	       "User-Agent: Wget\r\n"
	       "Accept: */*\r\n"
	       "Connection: close\r\n"
	       "\r\n";
}

bool parse_head(const std::string &head, Response &resp, std::string &err)
{
	resp = Response();
	size_t pos = 0;
	bool first = true;
	while (pos < head.size()) {
		size_t nl = head.find('\n', pos);
		std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
		pos = nl == std::string::npos ? head.size() : nl + 1;
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		// "HTTP/1.1 200" is 12 characters, with the blank at index 8 and the digits at 9 to 11.
		// The length test must come before those indexes are read.
		if (first) {
			first = false;
			// "HTTP/1.1 200 OK"
			if (!starts_with(line, "HTTP/") || line.size() < 12 || line[8] != ' ' ||
			    !all_digits(line.substr(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
				err = "malformed status line";
				return false;
			}
			resp.status = std::atoi(line.substr(9, 3).c_str());
			if (resp.status < 100) {
				err = "malformed status line";
				return false;
			}
			resp.status_line = line;
			continue;
		}
		if (line.empty())
			continue;
		size_t colon = line.find(':');
		if (colon == std::string::npos || colon == 0) {
			err = "malformed header line";
			return false;
		}
		std::string name = lower(trim(line.substr(0, colon)));
		std::string value = trim(line.substr(colon + 1));
		if (name == "content-length") {
			// Eighteen digits always fit a long long, so atoll cannot overflow.
			if (!all_digits(value) || value.size() > 18) {
				err = "bad Content-Length";
				return false;
			}
			long long n = std::atoll(value.c_str());
			if (resp.content_length >= 0 && resp.content_length != n) {
				err = "conflicting Content-Length";
				return false;
			}
			resp.content_length = n;
		} else if (name == "location") {
			resp.location = value;
		} else if (name == "transfer-encoding") {
			resp.transfer_encoding = lower(value);
		}
	}
	if (first) {
		err = "empty response";
		return false;
	}
	return true;
}

bool resolve_location(const Url &base, const std::string &location, Url &out, std::string &err)
{
	if (location.empty()) {
		err = "redirect without a location";
		return false;
	}
	if (starts_with(location, "http://") || starts_with(location, "https://"))
		return parse_url(location, out, err);
	if (location.find("://") != std::string::npos) {
		err = "redirect to an address that is not http:// or https://";
		return false;
	}
	std::string path;
	// The "//" form must be tested before the single slash, which it would match too.
	if (starts_with(location, "//")) {
		return parse_url(base.scheme + ":" + location, out, err);
	} else if (location[0] == '/') {
		path = location;
	} else {
		// For the base path "/dir/page?x" this leaves "/dir/", so "sibling" becomes
		// "/dir/sibling". Cutting the query first keeps a slash inside it from counting.
		std::string dir = base.path.substr(0, base.path.find('?'));
		dir.erase(dir.rfind('/') + 1);
		path = dir + location;
	}
	std::string authority = base.ipv6 ? "[" + base.host + "]" : base.host;
	return parse_url(base.scheme + "://" + authority + ":" + base.port + path, out, err);
}

std::string output_name(const Url &url)
{
	std::string p = url.path.substr(0, url.path.find('?'));
	std::string name = p.substr(p.rfind('/') + 1);
	// The names "." and ".." stand for directories, so they cannot be opened as an output file.
	if (name.empty() || name == "." || name == "..")
		return "index.html";
	return name;
}

} // namespace wget
