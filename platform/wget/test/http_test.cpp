/*
 * Runs the network-free half of the wget client on fixed strings and compares the results with
 * exact expected text. The tables list refused input beside accepted forms, so the wording of the
 * parser messages they contain is fixed here too: changing one in the parser fails a test.
 * Addresses are flattened to one line by a helper, while the request, redirect and file-name tests
 * call parse_url first and pass its Url on to the function under test.
 */
#include "http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "scheme host port path ipv6" of a parsed address, or "error: ..." text.
std::string parsed(const std::string &text)
{
	wget::Url u;
	std::string err;
	if (!wget::parse_url(text, u, err))
		return "error: " + err;
	return u.scheme + " " + u.host + " " + u.port + " " + u.path + (u.ipv6 ? " v6" : "");
}

TEST(ParseUrl, Addresses)
{
	// The row with CR LF in the path shows the whole tail encoded into a single path, and port
	// 0080 comes back as 80.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"http://127.0.0.1", "http 127.0.0.1 80 /"},
		{"http://127.0.0.1:8080/index.html", "http 127.0.0.1 8080 /index.html"},
		{"http://localhost/a/b?x=1&y=2#frag", "http localhost 80 /a/b?x=1&y=2"},
		{"http://host?q", "http host 80 /?q"},
		{"https://example.org", "https example.org 443 /"},
		{"http://[::1]:81/x", "http ::1 81 /x v6"},
		{"http://[::1]", "http ::1 80 / v6"},
		{"http://h/a b\tc\r\nHost: evil", "http h 80 /a%20b%09c%0D%0AHost:%20evil"},
		{"http://h:0080/", "http h 80 /"},
		// refused
		{"8.8.8.8", "error: not an http:// or https:// address"},
		{"ftp://h/", "error: not an http:// or https:// address"},
		{"HTTP://h/", "error: not an http:// or https:// address"},
		{"-O/etc/passwd", "error: not an http:// or https:// address"},
		{"", "error: not an http:// or https:// address"},
		{"http://", "error: no host name"},
		{"http:///path", "error: no host name"},
		{"http://user:pw@h/", "error: user names in addresses are not supported"},
		{"http://h:/", "error: empty port"},
		{"http://h:99999/", "error: bad port"},
		{"http://h:0/", "error: bad port"},
		{"http://h:8o/", "error: bad port"},
		{"http://h o/", "error: bad character in the host name"},
		{"http://h\r\nX: y/", "error: bad character in the host name"},
		{"http://[::1/", "error: unterminated IPv6 address"},
		{"http://[::1]x/", "error: bad text after the IPv6 address"},
		{"http://[]/", "error: empty IPv6 address"},
		{"http://[::1 ]/", "error: bad character in the IPv6 address"},
	};
	// EXPECT lets the loop run on after a mismatch, and the streamed input tells which row failed.
	for (const auto &c : cases)
		EXPECT_EQ(parsed(c.first), c.second) << c.first;
}

TEST(Request, HostHeaderAndRequestLine)
{
	wget::Url u;
	std::string err;
	ASSERT_TRUE(wget::parse_url("http://127.0.0.1:8080/page?a=1", u, err));
	EXPECT_EQ(wget::request_text(u),
		"GET /page?a=1 HTTP/1.0\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Wget\r\n"
		"Accept: */*\r\nConnection: close\r\n\r\n");
	ASSERT_TRUE(wget::parse_url("http://[::1]/", u, err));
	EXPECT_EQ(wget::host_header(u), "[::1]");
	// 443 is the usual port for https and is left out; 80 is usual only for http, so the next
	// address shows it.
	ASSERT_TRUE(wget::parse_url("https://h:443/", u, err));
	EXPECT_EQ(wget::host_header(u), "h");
	ASSERT_TRUE(wget::parse_url("https://h:80/", u, err));
	EXPECT_EQ(wget::host_header(u), "h:80");
}

TEST(ParseHead, Replies)
{
	wget::Response r;
	std::string err;
	ASSERT_TRUE(wget::parse_head("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nServer: x", r, err)) << err;
	EXPECT_EQ(r.status, 200);
	EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
	EXPECT_EQ(r.content_length, 12);

	// r is reused, so a length of -1 also shows that parse_head cleared the 12 from the reply
	// before. The lines here end in a bare LF.
	ASSERT_TRUE(wget::parse_head("HTTP/1.0 404 Not Found\nContent-type: text/html", r, err)) << err;
	EXPECT_EQ(r.status, 404);
	EXPECT_EQ(r.content_length, -1);

	// A status line without a reason phrase is exactly 12 characters and is still accepted; the
	// blanks around the location are trimmed.
	ASSERT_TRUE(wget::parse_head("HTTP/1.1 302\r\nlocation:  /next \r\n", r, err)) << err;
	EXPECT_EQ(r.status, 302);
	EXPECT_EQ(r.location, "/next");

	ASSERT_TRUE(wget::parse_head("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked", r, err));
	EXPECT_EQ(r.transfer_encoding, "chunked");

	const std::vector<std::pair<std::string, std::string>> bad = {
		{"", "empty response"},
		{"ICY 200 OK", "malformed status line"},
		{"HTTP/1.1 2x0 OK", "malformed status line"},
		{"HTTP/1.1 200OK", "malformed status line"},
		{"HTTP/1.1 099 Low", "malformed status line"},
		{"HTTP/1.1 200 OK\r\nno colon here", "malformed header line"},
		{"HTTP/1.1 200 OK\r\nContent-Length: -1", "bad Content-Length"},
		{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", "conflicting Content-Length"},
	};
	for (const auto &c : bad) {
		EXPECT_FALSE(wget::parse_head(c.first, r, err)) << c.first;
		EXPECT_EQ(err, c.second) << c.first;
	}
}

TEST(ResolveLocation, Redirects)
{
	wget::Url base, out;
	std::string err;
	// A base with a port, a directory and a query shows what each form keeps: "/root" keeps host
	// and port, "sibling" also keeps "/dir/", and "//third:81/y" keeps only the scheme.
	ASSERT_TRUE(wget::parse_url("http://127.0.0.1:8080/dir/page?x", base, err));
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"http://other/x", "http other 80 /x"},
		{"https://other/x", "https other 443 /x"},
		{"/root", "http 127.0.0.1 8080 /root"},
		{"sibling", "http 127.0.0.1 8080 /dir/sibling"},
		{"//third:81/y", "http third 81 /y"},
	};
	for (const auto &c : cases) {
		ASSERT_TRUE(wget::resolve_location(base, c.first, out, err)) << c.first << ": " << err;
		EXPECT_EQ(out.scheme + " " + out.host + " " + out.port + " " + out.path, c.second) << c.first;
	}
	EXPECT_FALSE(wget::resolve_location(base, "ftp://h/", out, err));
	EXPECT_FALSE(wget::resolve_location(base, "", out, err));
}

TEST(OutputName, FromPath)
{
	// The path "/.." would name a directory, so it gets the same fallback name as an empty last
	// segment.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"http://h", "index.html"},
		{"http://h/", "index.html"},
		{"http://h/a/file.txt?x=1", "file.txt"},
		{"http://h/a/", "index.html"},
		{"http://h/..", "index.html"},
	};
	for (const auto &c : cases) {
		wget::Url u;
		std::string err;
		ASSERT_TRUE(wget::parse_url(c.first, u, err));
		EXPECT_EQ(wget::output_name(u), c.second) << c.first;
	}
}

} // namespace
