/*
 * Splits a multipart/form-data body into parts while it arrives in pieces of any size. feed()
 * appends the piece to buf_ and runs a state machine over it until more bytes are needed;
 * undecided bytes wait in buf_ for the next call. For a complete part the callbacks run in the
 * order on_begin, on_data zero or more times, on_end. A body cut short makes no feed() fail, so
 * the caller has to check done() after the last piece.
 */
#include "multipart.h"

#include "cgi.h"

#include <strings.h>

namespace cgi {

namespace {

constexpr size_t MAX_HEADERS = 8192; // bytes of one part's header block

std::string lower(std::string s)
{
	// The cast matters: tolower() is undefined for negative values, which a plain char above 127
	// may have.
	for (char &c : s)
		c = char(tolower((unsigned char)c));
	return s;
}

std::string trim(const std::string &s)
{
	size_t a = s.find_first_not_of(" \t");
	if (a == std::string::npos)
		return "";
	size_t b = s.find_last_not_of(" \t");
	return s.substr(a, b - a + 1);
}

} // namespace

Multipart::Multipart(std::string boundary) : delim_("\r\n--" + boundary)
{
	// The first boundary may open the body without a line end before it.
	buf_ = "\r\n";
}

// Without a semicolon semi is npos and substr() takes the whole value. RFC 2046 limits a boundary
// to 70 characters.
std::string Multipart::boundary_of(const std::string &content_type)
{
	size_t semi = content_type.find(';');
	if (lower(trim(content_type.substr(0, semi))) != "multipart/form-data")
		return "";
	std::string b = header_param(content_type, "boundary");
	if (b.empty() || b.size() > 70)
		return "";
	return b;
}

bool Multipart::fail(const std::string &why)
{
	state_ = FAILED;
	error_ = why;
	return false;
}

// The block comes without its closing blank line, so its last line has no line end and runs to the
// end of the block. Headers other than the two read here are skipped, but each line needs a colon.
bool Multipart::parse_headers(const std::string &block, Part &p)
{
	size_t i = 0;
	bool disposition = false;
	while (i < block.size()) {
		size_t e = block.find("\r\n", i);
		if (e == std::string::npos)
			e = block.size();
		std::string line = block.substr(i, e - i);
		i = e + 2;
		size_t colon = line.find(':');
		if (colon == std::string::npos)
			return false;
		std::string name = lower(trim(line.substr(0, colon)));
		std::string value = trim(line.substr(colon + 1));
		if (name == "content-disposition") {
			if (lower(trim(value.substr(0, value.find(';')))) != "form-data")
				return false;
			disposition = true;
			p.name = header_param(value, "name");
			// Tells an empty filename="" from a field that has no filename at all; p.filename is
			// "" in both cases.
			p.has_filename = lower(value).find("filename=") != std::string::npos;
			p.filename = header_param(value, "filename");
		} else if (name == "content-type") {
			p.type = value;
		}
	}
	return disposition && !p.name.empty();
}

bool Multipart::feed(const char *data, size_t n)
{
	if (state_ == FAILED)
		return false;
	if (state_ == DONE)
		return true; // the epilogue is ignored
	buf_.append(data, n);
	for (;;) {
		switch (state_) {
		case PREAMBLE: {
			size_t at = buf_.find(delim_);
			if (at == std::string::npos) {
				// Keep what could be the start of the boundary.
				if (buf_.size() > delim_.size())
					buf_.erase(0, buf_.size() - delim_.size());
				return true;
			}
			buf_.erase(0, at + delim_.size());
			state_ = AFTER_BOUNDARY;
			break;
		}
		// Two bytes decide what follows a boundary, "--" for the end or a line end for another
		// part, so a single byte has to wait.
		case AFTER_BOUNDARY:
			if (buf_.size() < 2)
				return true;
			if (buf_.compare(0, 2, "--") == 0) {
				state_ = DONE;
				buf_.clear();
				return true;
			}
			if (buf_.compare(0, 2, "\r\n") != 0)
				return fail("a boundary is not followed by a line end");
			buf_.erase(0, 2);
			state_ = HEADERS;
			break;
		case HEADERS: {
			size_t end = buf_.find("\r\n\r\n");
			if (end == std::string::npos) {
				// Keeps buf_ from growing without bound when the blank line never comes.
				if (buf_.size() > MAX_HEADERS)
					return fail("a part's headers are too long");
				return true;
			}
			Part p;
			if (!parse_headers(buf_.substr(0, end), p))
				return fail("a part has no valid form-data disposition");
			buf_.erase(0, end + 4);
			if (on_begin && !on_begin(p))
				return fail("part refused");
			state_ = BODY;
			break;
		}
		case BODY: {
			size_t at = buf_.find(delim_);
			if (at == std::string::npos) {
				// All but what could be the start of the boundary is data.
				if (buf_.size() > delim_.size()) {
					// With boundary XyZ, delim_ is 7 bytes long: of 10 buffered bytes 3 are passed
					// on and 7 wait, as a delimiter may have begun in them.
					size_t take = buf_.size() - delim_.size();
					if (on_data && !on_data(buf_.data(), take))
						return fail("data refused");
					buf_.erase(0, take);
				}
				return true;
			}
			// The line end before a boundary is part of delim_ and not of the data. An empty part
			// has at == 0 and gets no on_data call.
			if (at > 0 && on_data && !on_data(buf_.data(), at))
				return fail("data refused");
			buf_.erase(0, at + delim_.size());
			if (on_end && !on_end())
				return fail("part refused");
			state_ = AFTER_BOUNDARY;
			break;
		}
		case DONE:
			return true;
		case FAILED:
			return false;
		}
	}
}

} // namespace cgi
