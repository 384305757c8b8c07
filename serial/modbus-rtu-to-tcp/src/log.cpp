// The gateway's levelled log and its signal handling.
#include "log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tty.h"

// Writes log lines to standard error and, if logfullname is set, to that file, and turns signals
// into a flag or a core dump. Each line is built in the static logbuf, so logw must not run inside
// a signal handler. sig_handler therefore only sets flags, and sig_exec logs and exits later from
// ordinary code.
char logfullname[CFG_TEXT_SIZE];
volatile sig_atomic_t sig_flag = 0;

static char logbuf[LOG_LINE_SIZE];

int log_init(const char *logname)
{
	if (logname[0] == '\0') {
		logfullname[0] = '\0';
		return 0;
	}
	if (logname[0] == '/')
		cfg_copy_text(logfullname, logname);
	else
		snprintf(logfullname, sizeof(logfullname), "%s%s", DEFAULT_LOG_DIR, logname);
	// Opening for append shows at start-up that the file can be written, without losing its old
	// content.
	FILE *f = fopen(logfullname, "at");
	if (!f)
		return -1;
	fclose(f);
	return 0;
}

int log_app(const char *path, const char *text)
{
	FILE *f = fopen(path, "at");
	if (!f)
		return -1;
	fputs(text, f);
	fclose(f);
	return 0;
}

void logw(int level, const char *format, ...)
{
	if (level > cfg.dbglvl)
		return;
	// Callers such as the socket set-up read errno after logging, so the file work here must not
	// change it.
	int saved_errno = errno;

	time_t now = time(nullptr);
	struct tm tm;
	size_t len = 0;
	if (localtime_r(&now, &tm))
		len = strftime(logbuf, LOG_TIME_SIZE, "%d %b %Y %H:%M:%S ", &tm);

	// Time stamp and message take at most 1022 characters, the newline
	// follows them.
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(logbuf + len, LOG_LINE_SIZE - 1 - len, format, ap);
	va_end(ap);
	// vsnprintf returns the length it wanted, not what it wrote. After a 21-character stamp the
	// message is cut to 1001 characters, leaving room for newline and terminator.
	if (n > 0)
		len += (size_t)n < LOG_LINE_SIZE - 1 - len ? (size_t)n : LOG_LINE_SIZE - 2 - len;
	logbuf[len++] = '\n';
	logbuf[len] = '\0';

	fputs(logbuf, stderr);
	if (logfullname[0] != '\0')
		log_app(logfullname, logbuf);
	errno = saved_errno;
}

void hex_dump(char *out, size_t size, const uint8_t *bytes, size_t n)
{
	size_t len = 0;
	if (size == 0)
		return;
	out[0] = '\0';
	// An entry takes 4 characters plus the terminator, so none is cut in half: 1024 bytes hold 255
	// entries.
	for (size_t i = 0; i < n && len + 4 < size; i++)
		len += (size_t)snprintf(out + len, size - len, "[%2.2x]", bytes[i]);
	out[len < size ? len : size - 1] = '\0';
}

void sig_handler(int sig)
{
	// Ends a running busy-wait, so the flag is noticed sooner.
	tty_sighup();
	sig_flag = sig;
}

void sig_exec(void)
{
	const char *name = "TERM";
	if (sig_flag == SIGHUP)
		name = "HUP";
	else if (sig_flag == SIGINT)
		name = "INT";
	logw(2, "Terminated by signal: SIG%s", name);
	exit(sig_flag == SIGHUP ? 1 : 0);
}

static void crash(const char *text, size_t len)
{
	// write may be called in a signal handler, stdio may not.
	ssize_t r = write(STDERR_FILENO, text, len);
	(void)r;
	close(STDERR_FILENO);
	abort();
}

void sig_segv(int)
{
	crash("caught SIGSEGV, dumping core...", 31);
}

void sig_bus(int)
{
	crash("caught SIGBUS, dumping core...", 30);
}

void sig_init(void)
{
	static const int blocked[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS,
	                              SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sigemptyset(&sa.sa_mask);
	for (int s : blocked)
		sigaddset(&sa.sa_mask, s);
	// Without SA_RESTART an interrupted call can fail with EINTR, which conn_read and conn_write
	// retry.
	sa.sa_flags = 0;

	sa.sa_handler = sig_handler;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGHUP, &sa, nullptr);
	sa.sa_handler = sig_segv;
	sigaction(SIGSEGV, &sa, nullptr);
	sa.sa_handler = sig_bus;
	sigaction(SIGBUS, &sa, nullptr);
	sa.sa_handler = SIG_IGN;
	// Entries 5 to 9 are SIGPIPE to SIGUSR2, so the array's order matters. With SIGPIPE ignored,
	// writing to a closed client returns an error instead of ending the process.
	for (int i = 5; i < 10; i++)
		sigaction(blocked[i], &sa, nullptr);
}
