// wget: the router's small HTTP client.
//
//   wget [-q] [-T SECONDS] [-O FILE] [--] ADDRESS
//
// Fetches ADDRESS, which must begin with "http://" or "https://", and writes
// the body of a successful (2xx) reply to FILE ("-": standard output; without
// -O, the last path segment of the address or "index.html"). Redirects are
// followed, at most 5. -T sets the network time-out: the longest wait for the
// connection and for each piece of the reply (default 10 s). -q prints no
// messages but usage errors.
//
// The output file is written only once a successful reply has begun, and is
// removed again when that reply does not arrive complete: after a failure the
// file holds no partial body.
//
// Exit status: 0 fetched; 1 unusable address or other error; 2 usage;
// 3 the output file could not be written; 4 network failure or time-out;
// 8 the server answered with an error.
#include "http.h"
#include "monotonic.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Exit {
	EXIT_FETCHED = 0,
	EXIT_ERROR = 1,
	EXIT_USAGE = 2,
	EXIT_FILE = 3,
	EXIT_NETWORK = 4,
	EXIT_SERVER = 8,
};

constexpr int MAX_REDIRECTS = 5;
constexpr size_t MAX_HEAD = 16 * 1024;
constexpr long DEFAULT_TIMEOUT_S = 10;

bool quiet = false;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
	if (quiet)
		return;
	va_list ap;
	va_start(ap, fmt);
	std::fputs("wget: ", stderr);
	std::vfprintf(stderr, fmt, ap);
	std::fputc('\n', stderr);
	va_end(ap);
}

int usage()
{
	std::fprintf(stderr, "Usage: wget [-q] [-T SECONDS] [-O FILE] [--] ADDRESS\n");
	return EXIT_USAGE;
}

using monotonic::now_ms;

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_fd(int fd, short events, long long deadline, bool &timed_out)
{
	timed_out = false;
	for (;;) {
		long long left = deadline - now_ms();
		if (left <= 0) {
			timed_out = true;
			return false;
		}
		pollfd p = {fd, events, 0};
		int n = poll(&p, 1, left > 1000000 ? 1000000 : int(left));
		if (n > 0)
			return true;
		if (n < 0 && errno != EINTR)
			return false;
	}
}

// A connected socket to the address, or -1 with a message said.
int connect_to(const wget::Url &url, long timeout_ms)
{
	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *list = nullptr;
	int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list);
	if (rc != 0) {
		say("cannot resolve %s: %s", url.host.c_str(), gai_strerror(rc));
		return -1;
	}
	long long deadline = now_ms() + timeout_ms;
	std::string why = "no address";
	int fd = -1;
	for (addrinfo *a = list; a; a = a->ai_next) {
		fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
		if (fd < 0) {
			why = std::strerror(errno);
			continue;
		}
		if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
			break;
		if (errno == EINPROGRESS) {
			bool timed_out;
			if (wait_fd(fd, POLLOUT, deadline, timed_out)) {
				int e = 0;
				socklen_t len = sizeof e;
				if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e == 0)
					break;
				why = std::strerror(e ? e : errno);
			} else {
				why = timed_out ? "connection timed out" : std::strerror(errno);
			}
		} else {
			why = std::strerror(errno);
		}
		close(fd);
		fd = -1;
		if (now_ms() >= deadline) {
			why = "connection timed out";
			break;
		}
	}
	freeaddrinfo(list);
	if (fd < 0)
		say("cannot connect to %s port %s: %s", url.host.c_str(), url.port.c_str(), why.c_str());
	return fd;
}

bool send_all(int fd, const std::string &data, long timeout_ms)
{
	size_t off = 0;
	while (off < data.size()) {
		ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
		if (n > 0) {
			off += size_t(n);
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			bool timed_out;
			if (wait_fd(fd, POLLOUT, now_ms() + timeout_ms, timed_out))
				continue;
			say("%s while sending the request", timed_out ? "timed out" : std::strerror(errno));
			return false;
		}
		say("cannot send the request: %s", std::strerror(errno));
		return false;
	}
	return true;
}

// Reads what arrives within the time-out: >0 bytes, 0 at the end, -1 on
// failure (said).
ssize_t receive(int fd, char *buf, size_t size, long timeout_ms)
{
	for (;;) {
		ssize_t n = recv(fd, buf, size, 0);
		if (n >= 0)
			return n;
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK) {
			say("cannot read the reply: %s", std::strerror(errno));
			return -1;
		}
		bool timed_out;
		if (!wait_fd(fd, POLLIN, now_ms() + timeout_ms, timed_out)) {
			say("%s while waiting for the reply", timed_out ? "timed out" : std::strerror(errno));
			return -1;
		}
	}
}

bool write_all(int fd, const char *data, size_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		size -= size_t(n);
	}
	return true;
}

struct Output {
	std::string name; // "-" for standard output
	int fd = -1;

	bool open_file()
	{
		if (name == "-") {
			fd = STDOUT_FILENO;
			return true;
		}
		fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0) {
			say("cannot write %s: %s", name.c_str(), std::strerror(errno));
			return false;
		}
		return true;
	}

	// The body did not arrive whole: no partial file stays.
	void discard()
	{
		if (fd >= 0 && fd != STDOUT_FILENO) {
			close(fd);
			unlink(name.c_str());
		}
		fd = -1;
	}

	bool finish()
	{
		if (fd < 0 || fd == STDOUT_FILENO)
			return true;
		int rc = close(fd);
		fd = -1;
		if (rc != 0) {
			say("cannot write %s: %s", name.c_str(), std::strerror(errno));
			unlink(name.c_str());
			return false;
		}
		return true;
	}
};

// One request. Sets `redirect` when the server sent us elsewhere.
int fetch(const wget::Url &url, Output &out, long timeout_ms, wget::Url &redirect, bool &redirected)
{
	redirected = false;
	int fd = connect_to(url, timeout_ms);
	if (fd < 0)
		return EXIT_NETWORK;
	if (!send_all(fd, wget::request_text(url), timeout_ms)) {
		close(fd);
		return EXIT_NETWORK;
	}

	std::string data;
	size_t head_end = std::string::npos, body_start = 0;
	char buf[16384];
	while (head_end == std::string::npos) {
		ssize_t n = receive(fd, buf, sizeof buf, timeout_ms);
		if (n < 0) {
			close(fd);
			return EXIT_NETWORK;
		}
		if (n == 0) {
			say("the server closed the connection before its reply was complete");
			close(fd);
			return EXIT_NETWORK;
		}
		data.append(buf, size_t(n));
		size_t crlf = data.find("\r\n\r\n"), lf = data.find("\n\n");
		if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
			head_end = crlf;
			body_start = crlf + 4;
		} else if (lf != std::string::npos) {
			head_end = lf;
			body_start = lf + 2;
		} else if (data.size() > MAX_HEAD) {
			say("the reply's head is too long");
			close(fd);
			return EXIT_NETWORK;
		}
	}

	wget::Response resp;
	std::string err;
	if (!wget::parse_head(data.substr(0, head_end), resp, err)) {
		say("bad reply from the server: %s", err.c_str());
		close(fd);
		return EXIT_NETWORK;
	}
	if (resp.status >= 300 && resp.status < 400 && !resp.location.empty()) {
		close(fd);
		if (!wget::resolve_location(url, resp.location, redirect, err)) {
			say("cannot follow the redirect: %s", err.c_str());
			return EXIT_SERVER;
		}
		redirected = true;
		return EXIT_FETCHED;
	}
	if (resp.status < 200 || resp.status >= 300) {
		say("server returned error: %s", resp.status_line.c_str());
		close(fd);
		return EXIT_SERVER;
	}
	if (!resp.transfer_encoding.empty() && resp.transfer_encoding != "identity") {
		say("the reply's transfer encoding '%s' is not supported", resp.transfer_encoding.c_str());
		close(fd);
		return EXIT_SERVER;
	}

	if (!out.open_file()) {
		close(fd);
		return EXIT_FILE;
	}
	long long got = 0;
	long long want = resp.content_length;
	auto put = [&](const char *p, size_t n) {
		if (want >= 0 && got + (long long)n > want)
			n = size_t(want - got);
		got += (long long)n;
		return write_all(out.fd, p, n);
	};
	if (!put(data.data() + body_start, data.size() - body_start)) {
		say("cannot write %s: %s", out.name.c_str(), std::strerror(errno));
		out.discard();
		close(fd);
		return EXIT_FILE;
	}
	while (want < 0 || got < want) {
		ssize_t n = receive(fd, buf, sizeof buf, timeout_ms);
		if (n < 0) {
			out.discard();
			close(fd);
			return EXIT_NETWORK;
		}
		if (n == 0)
			break;
		if (!put(buf, size_t(n))) {
			say("cannot write %s: %s", out.name.c_str(), std::strerror(errno));
			out.discard();
			close(fd);
			return EXIT_FILE;
		}
	}
	close(fd);
	if (want >= 0 && got < want) {
		say("the server closed the connection after %lld of %lld bytes", got, want);
		out.discard();
		return EXIT_NETWORK;
	}
	if (!out.finish())
		return EXIT_FILE;
	say("download completed (%lld bytes)", got);
	return EXIT_FETCHED;
}

bool parse_seconds(const char *text, long &seconds)
{
	if (!*text || std::strlen(text) > 6)
		return false;
	for (const char *p = text; *p; p++)
		if (*p < '0' || *p > '9')
			return false;
	seconds = std::atol(text);
	return seconds > 0;
}

} // namespace

int main(int argc, char **argv)
{
	std::signal(SIGPIPE, SIG_IGN);
	long timeout_s = DEFAULT_TIMEOUT_S;
	const char *output = nullptr;
	int opt;
	opterr = 0;
	while ((opt = getopt(argc, argv, "+qT:O:")) != -1) {
		switch (opt) {
		case 'q':
			quiet = true;
			break;
		case 'T':
			if (!parse_seconds(optarg, timeout_s)) {
				std::fprintf(stderr, "wget: invalid time-out '%s' (whole seconds, at least 1)\n", optarg);
				return EXIT_USAGE;
			}
			break;
		case 'O':
			if (!*optarg) {
				std::fprintf(stderr, "wget: -O needs a file name\n");
				return EXIT_USAGE;
			}
			output = optarg;
			break;
		default:
			if (optopt == 'T' || optopt == 'O')
				std::fprintf(stderr, "wget: option -%c needs a value\n", optopt);
			else
				std::fprintf(stderr, "wget: unknown option -%c\n", optopt);
			return usage();
		}
	}
	if (optind + 1 != argc)
		return usage();

	const std::string address = argv[optind];
	wget::Url url;
	std::string err;
	if (!wget::parse_url(address, url, err)) {
		std::fprintf(stderr, "wget: cannot fetch '%s': %s\n", address.c_str(), err.c_str());
		return EXIT_ERROR;
	}
	Output out;
	out.name = output ? output : wget::output_name(url);
	long timeout_ms = timeout_s * 1000;

	for (int hop = 0;; hop++) {
		if (url.scheme != "http") {
			std::fprintf(stderr, "wget: cannot fetch '%s': this client has no TLS support\n",
			             address.c_str());
			return EXIT_ERROR;
		}
		say("downloading http://%s%s", wget::host_header(url).c_str(), url.path.c_str());
		wget::Url next;
		bool redirected;
		int rc = fetch(url, out, timeout_ms, next, redirected);
		if (rc != EXIT_FETCHED || !redirected)
			return rc;
		if (hop == MAX_REDIRECTS) {
			say("too many redirects");
			return EXIT_SERVER;
		}
		url = next;
	}
}
