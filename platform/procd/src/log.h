// The system log as the service manager writes it: datagrams to the syslog
// socket /dev/log, and pipes whose lines become log messages.
#pragma once

#include "config.h"
#include "uloop.h"

#include <memory>
#include <string>

namespace procd {

enum Priority {
	LOG_ERR_DAEMON = 3 * 8 + 3,  // daemon.err
	LOG_WARN_DAEMON = 3 * 8 + 4, // daemon.warning
	LOG_INFO_DAEMON = 3 * 8 + 6, // daemon.info
};

// One message "TAG: TEXT". Without a system log (before it has started)
// the line goes to standard error instead.
void log_line(int prio, const std::string &tag, const std::string &text);
// The service manager's own messages, under the tag "procd".
void log_msg(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The read end of a pipe whose lines go to the log under a tag.
class LogPipe {
public:
	LogPipe(int fd, std::string tag, int prio);
	~LogPipe();
	LogPipe(const LogPipe &) = delete;
	LogPipe &operator=(const LogPipe &) = delete;

	// Reads what is in the pipe now; at its end, logs a last partial line
	// and closes it.
	void drain();
	bool closed() const { return fd_ < 0; }

private:
	void close_pipe();
	int fd_;
	std::string tag_;
	int prio_;
	LineBuffer lines_;
	std::unique_ptr<uloop::Fd> watch_;
};

} // namespace procd
