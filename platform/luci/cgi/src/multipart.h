// A multipart/form-data body read in pieces as it arrives, so that an
// uploaded file goes to its destination without being held in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace cgi {

struct Part {
	std::string name;     // of Content-Disposition
	std::string filename; // of Content-Disposition, "" when none
	bool has_filename = false;
	std::string type;     // Content-Type, "" when none
};

class Multipart {
public:
	// Callbacks: a part begins (false stops the parse as failed), a piece
	// of its data, it ends (false stops likewise).
	std::function<bool(const Part &)> on_begin;
	std::function<bool(const char *, size_t)> on_data;
	std::function<bool()> on_end;

	// boundary as the Content-Type's parameter gives it.
	explicit Multipart(std::string boundary);

	// Feeds the next piece of the body. False once the body is found
	// malformed or a callback refused (see error()).
	bool feed(const char *data, size_t n);
	// True when the closing boundary was seen.
	bool done() const { return state_ == DONE; }
	const std::string &error() const { return error_; }

	// The boundary of a Content-Type value, "" when it is not
	// multipart/form-data with one.
	static std::string boundary_of(const std::string &content_type);

private:
	enum State { PREAMBLE, AFTER_BOUNDARY, HEADERS, BODY, DONE, FAILED };
	bool fail(const std::string &why);
	bool parse_headers(const std::string &block, Part &p);

	std::string delim_; // "\r\n--" + boundary
	std::string buf_;
	State state_ = PREAMBLE;
	std::string error_;
};

} // namespace cgi
