/*
 * Reads a CGI request from the environment and standard input, takes its text formats apart and
 * writes the answer to standard output. A handler calls post_length() first, which has already
 * answered when it gives -1, then passes the length to read_body() and the text to parse_form().
 * An answer starts with head(), and body bytes follow through write_out(); plain() does both.
 */
#include "cgi.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace cgi {

std::string env(const char *name)
{
	const char *v = getenv(name);
	return v ? v : "";
}

long long content_length()
{
	const char *v = getenv("CONTENT_LENGTH");
	if (!v || !*v)
		return -1;
	char *end = nullptr;
	errno = 0;
	long long n = strtoll(v, &end, 10);
	// The whole text has to be a number: "12x" leaves *end at 'x' and an overflow sets errno, and
	// both give -2.
	if (errno || *end || n < 0)
		return -2;
	return n;
}

long long post_length()
{
	if (env("REQUEST_METHOD") != "POST") {
		head(405, "Method Not Allowed", "Allow: POST\r\nContent-Type: text/plain\r\nContent-Length: 0");
		return -1;
	}
	long long len = content_length();
	if (len < 0) {
		plain(411, "Length Required", "The request needs a Content-Length.");
		return -1;
	}
	return len;
}

bool read_body(std::string &out, size_t n)
{
	out.resize(n);
	size_t got = 0;
	while (got < n) {
		ssize_t r = read(STDIN_FILENO, &out[got], n - got);
		if (r < 0 && errno == EINTR)
			continue;
		// Zero means that the body ended early; `out` is cut back to the bytes that came.
		if (r <= 0) {
			out.resize(got);
			return false;
		}
		got += size_t(r);
	}
	return true;
}

bool write_out(const char *data, size_t n)
{
	size_t done = 0;
	while (done < n) {
		ssize_t r = write(STDOUT_FILENO, data + done, n - done);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			return false;
		done += size_t(r);
	}
	return true;
}

void head(int code, const char *text, const std::string &headers)
{
	std::string h = "Status: " + std::to_string(code) + " " + text + "\r\n" + headers;
	if (!headers.empty() && headers.compare(headers.size() - 2, 2, "\r\n") != 0)
		h += "\r\n";
	h += "\r\n";
	write_out(h.data(), h.size());
}

void plain(int code, const char *text, const std::string &body)
{
	// The newline is added before the length is taken, so Content-Length counts it.
	std::string b = body + "\n";
	head(code, text, "Content-Type: text/plain\r\nContent-Length: " + std::to_string(b.size()));
	write_out(b.data(), b.size());
}

// "%41" becomes 'A', while a '%' without two hex digits after it, as in "100%", is kept as it is.
std::string url_decode(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		char c = s[i];
		if (c == '+') {
			out += ' ';
		} else if (c == '%' && i + 2 < s.size() && isxdigit((unsigned char)s[i + 1]) &&
		           isxdigit((unsigned char)s[i + 2])) {
			out += char(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
			i += 2;
		} else {
			out += c;
		}
	}
	return out;
}

std::map<std::string, std::string> parse_form(const std::string &body)
{
	std::map<std::string, std::string> out;
	size_t i = 0;
	while (i <= body.size()) {
		size_t amp = body.find('&', i);
		if (amp == std::string::npos)
			amp = body.size();
		std::string pair = body.substr(i, amp - i);
		if (!pair.empty()) {
			size_t eq = pair.find('=');
			// Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its name
			// or value. Without '=', eq is npos and substr() takes the whole pair as the name.
			std::string k = url_decode(pair.substr(0, eq));
			std::string v = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1));
			out[k] = v;
		}
		i = amp + 1;
	}
	return out;
}

std::string header_param(const std::string &value, const std::string &name)
{
	size_t i = value.find(';');
	while (i != std::string::npos && i < value.size()) {
		i++;
		while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
			i++;
		size_t eq = value.find('=', i);
		if (eq == std::string::npos)
			return "";
		std::string key = value.substr(i, eq - i);
		while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
			key.pop_back();
		std::string v;
		size_t j = eq + 1;
		if (j < value.size() && value[j] == '"') {
			// A ';' inside the quotes belongs to the value, and a backslash makes the next
			// character literal, so "a\";b" gives a";b.
			for (j++; j < value.size() && value[j] != '"'; j++) {
				if (value[j] == '\\' && j + 1 < value.size())
					j++;
				v += value[j];
			}
			if (j < value.size())
				j++;
		} else {
			while (j < value.size() && value[j] != ';') {
				v += value[j];
				j++;
			}
			while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
				v.pop_back();
		}
		if (strcasecmp(key.c_str(), name.c_str()) == 0)
			return v;
		i = value.find(';', j);
	}
	return "";
}

} // namespace cgi
