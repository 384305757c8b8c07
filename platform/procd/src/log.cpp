/*
 * Writes log messages as datagrams to the system log and turns what arrives on a pipe into such
 * messages. All messages share one socket, opened on first use and replaced when a send fails. For
 * a LogPipe the event loop calls drain, which passes the bytes through the line buffer to
 * log_line; both drain and the destructor end the pipe through close_pipe.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace procd {

namespace {

int g_sock = -1;

bool send_syslog(const std::string &msg)
{
	struct sockaddr_un addr;
	memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	strncpy(addr.sun_path, "/dev/log", sizeof(addr.sun_path) - 1);
	// The second round serves a failed send only; a failed connect returns at once.
	for (int attempt = 0; attempt < 2; attempt++) {
		if (g_sock < 0) {
			g_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
			if (g_sock < 0)
				return false;
			if (connect(g_sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
				close(g_sock);
				g_sock = -1;
				return false;
			}
		}
		ssize_t r;
		do
			r = send(g_sock, msg.data(), msg.size(), MSG_NOSIGNAL);
		while (r < 0 && errno == EINTR);
		if (r >= 0)
			return true;
		// The log daemon restarted: connect again once.
		close(g_sock);
		g_sock = -1;
	}
	return false;
}

} // namespace

void log_line(int prio, const std::string &tag, const std::string &text)
{
	std::string msg = "<" + std::to_string(prio) + ">" + tag + ": " + text;
	if (!send_syslog(msg)) {
		std::string line = tag + ": " + text + "\n";
		ssize_t r = write(STDERR_FILENO, line.data(), line.size());
		(void)r;
	}
}

void log_msg(int prio, const char *fmt, ...)
{
	// Longer messages are cut to 1023 bytes.
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	log_line(prio, "procd", buf);
}

LogPipe::LogPipe(int fd, std::string tag, int prio)
	: fd_(fd), tag_(std::move(tag)), prio_(prio)
{
	watch_ = std::make_unique<uloop::Fd>(fd_, [this](uloop::Fd &, unsigned) { drain(); });
	if (watch_->add(uloop::READ) != 0)
		log_msg(LOG_ERR_DAEMON, "cannot watch the output of %s", tag_.c_str());
}

LogPipe::~LogPipe()
{
	close_pipe();
}

void LogPipe::close_pipe()
{
	if (fd_ < 0)
		return;
	lines_.flush([this](const std::string &l) { log_line(prio_, tag_, l); });
	// The watch goes before the close, as the descriptor number can be reused afterwards.
	if (watch_)
		watch_->remove();
	close(fd_);
	fd_ = -1;
}

void LogPipe::drain()
{
	if (fd_ < 0)
		return;
	char buf[4096];
	for (;;) {
		ssize_t r = read(fd_, buf, sizeof(buf));
		if (r > 0) {
			lines_.feed(buf, size_t(r), [this](const std::string &l) { log_line(prio_, tag_, l); });
			continue;
		}
		if (r < 0 && errno == EINTR)
			continue;
		// This exit needs a non-blocking descriptor; with a blocking one, read would hold up the
		// event loop once the pipe is empty.
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return;
		close_pipe(); // end of the stream or an error
		return;
	}
}

} // namespace procd
