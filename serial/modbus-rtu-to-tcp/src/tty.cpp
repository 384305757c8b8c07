// The serial line: opening and configuring the port, RS-485 direction
// control, the bus's busy-wait delays, reading and writing, re-opening.
#include "tty.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "cfg.h"
#include "engine.h"
#include "log.h"

// Opens the serial device in raw mode, switches the transceiver's direction around each write and
// recovers a failed port. tty_init must fill the record from cfg before tty_open uses it;
// tty_reopen closes, initialises and opens in that order and leaves the engine in TTY_PAUSE.
// conn_read and conn_write serve client sockets too, and only a write with `serial` set touches
// the direction line. Delays spin on the monotonic clock until delay_abort ends them.
tty_rec tty;
volatile sig_atomic_t delay_abort = 0;

// The character at position i of the mode, 0 beyond its end.
static char mode_char(const char *mode, size_t i)
{
	// Looks at no more than i + 1 characters, so a mode shorter than expected is not read past its
	// end.
	return strnlen(mode, i + 1) > i ? mode[i] : '\0';
}

int tty_bits_per_char(const char *mode)
{
	// One start, eight data and one stop bit; "8E1" and "8N2" both give 11, "8E2" gives 12.
	int bits = 10;
	if (toupper((unsigned char)mode_char(mode, 1)) != 'N')
		bits++;
	if (mode_char(mode, 2) == '2')
		bits++;
	return bits;
}

void tty_init(tty_rec *t)
{
	t->fd = -1;
	t->line_speed = cfg.ttyspeed;
	t->dev_path = cfg.ttyport;
	t->bits_per_char = tty_bits_per_char(cfg.ttymode);
}

// A termios speed code need not equal the speed as a number, so it has to be looked up.
static const struct {
	int speed;
	speed_t code;
} speed_table[] = {
	{50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
	{300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
	{4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
	{57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
	{500000, B500000}, {576000, B576000}, {921600, B921600},
	{1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
	{2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
	{3500000, B3500000}, {4000000, B4000000},
};

int tty_transpeed(int speed)
{
	for (const auto &s : speed_table)
		if (s.speed == speed)
			return (int)s.code;
	logw(0, "tty: unsupported speed: %d", speed);
	exit(-1);
}

int tty_open(tty_rec *t)
{
	if (t->fd > 0)
		return -4;
	delay_abort = 0;
	logw(2, "tty: trying to open %s (speed %d mode %s)", t->dev_path, t->line_speed, cfg.ttymode);
	// O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps open
	// from waiting for a carrier.
	t->fd = open(t->dev_path, O_RDWR | O_NONBLOCK | O_NOCTTY);
	if (t->fd < 0)
		return -1;
	return tty_set_attr(t);
}

int tty_set_attr(tty_rec *t)
{
	speed_t code = (speed_t)tty_transpeed(t->line_speed);

	memset(&t->saved_tios, 0, sizeof(t->saved_tios));
	// These settings are what tty_cooked puts back when the port is closed.
	if (tcgetattr(t->fd, &t->saved_tios) < 0)
		return -1;
	t->tios = t->saved_tios;
	cfmakeraw(&t->tios);
	// The character size is a field of several bits, so the CS8 set by cfmakeraw must be cleared
	// before another size is or-ed in.
	t->tios.c_cflag &= ~(CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD);
	// CLOCAL ignores the modem status lines, CREAD enables the receiver.
	t->tios.c_cflag |= CREAD | CLOCAL;
	switch (mode_char(cfg.ttymode, 0)) {
	case '7':
		t->tios.c_cflag |= CS7;
		break;
	case '8':
		t->tios.c_cflag |= CS8;
		break;
	case '6':
		t->tios.c_cflag |= CS6;
		break;
	default:
		t->tios.c_cflag |= CS5;
		break;
	}
	switch (toupper((unsigned char)mode_char(cfg.ttymode, 1))) {
	case 'E':
		t->tios.c_cflag |= PARENB;
		break;
	case 'O':
		t->tios.c_cflag |= PARENB | PARODD;
		break;
	}
	if (mode_char(cfg.ttymode, 2) == '2')
		t->tios.c_cflag |= CSTOPB;
	t->tios.c_cc[VMIN] = 1;
	t->tios.c_cc[VTIME] = 0;
	cfsetispeed(&t->tios, code);
	cfsetospeed(&t->tios, code);
	if (tcsetattr(t->fd, TCSANOW, &t->tios) < 0)
		return -1;
	tcflush(t->fd, TCIOFLUSH);
	// The line starts in the receiving direction.
	tty_clr_rts(t->fd);
	int flags = fcntl(t->fd, F_GETFL, 0);
	if (flags < 0)
		return -1;
	return fcntl(t->fd, F_SETFL, flags | O_NONBLOCK);
}

int tty_cooked(tty_rec *t)
{
	if (!isatty(t->fd))
		return -1;
	// TCSAFLUSH lets pending output finish and discards unread input before the old settings
	// return.
	return tcsetattr(t->fd, TCSAFLUSH, &t->saved_tios) < 0 ? -1 : 0;
}

int tty_close(tty_rec *t)
{
	if (t->fd < 0)
		return -5;
	tty_cooked(t);
	return close(t->fd);
}

void sysfs_gpio_set(const char *path, const char *value)
{
	int fd = open(path, O_WRONLY);
	ssize_t r = write(fd, value, 1);
	(void)r;
	close(fd);
	logw(9, "tty: sysfs_gpio_set(%s,%s)\n", path, value);
}

void tty_set_rts(int fd)
{
	int bits = TIOCM_RTS;
	// Mode 1 drives RTS; 2 and 3 write to a file with opposite polarity, 3 sending "0" to
	// transmit. tty_clr_rts mirrors each case.
	switch (cfg.trxcntl) {
	case 1:
		ioctl(fd, TIOCMBIS, &bits);
		break;
	case 2:
		sysfs_gpio_set(cfg.trxcntl_file, "1");
		break;
	case 3:
		sysfs_gpio_set(cfg.trxcntl_file, "0");
		break;
	}
}

void tty_clr_rts(int fd)
{
	int bits = TIOCM_RTS;
	switch (cfg.trxcntl) {
	case 1:
		ioctl(fd, TIOCMBIC, &bits);
		break;
	case 2:
		sysfs_gpio_set(cfg.trxcntl_file, "0");
		break;
	case 3:
		sysfs_gpio_set(cfg.trxcntl_file, "1");
		break;
	}
}

void tty_delay(long usec)
{
	uint64_t start = mono_usec();
	for (;;) {
		uint64_t now = mono_usec();
		// The unsigned difference is the time elapsed; zero or a negative delay returns at once.
		if (usec <= 0 || now - start >= (uint64_t)usec)
			return;
		if (delay_abort)
			return;
	}
}

void tty_sighup(void)
{
	// Only stores a flag, so a signal handler may call it.
	delay_abort = 1;
}

int conn_read(int fd, void *buf, int len)
{
	ssize_t r;
	do
		r = read(fd, buf, (size_t)len);
	while (r < 0 && errno == EINTR);
	return (int)r;
}

int conn_write(int fd, const void *buf, int len, int serial)
{
	bool bracket = serial && cfg.trxcntl != 0;
	if (bracket) {
		tty_set_rts(fd);
		// Waits 35 bit times before the first byte, 3645 microseconds at 9600.
		tty_delay(35000000 / cfg.ttyspeed);
	}
	ssize_t r;
	do
		r = write(fd, buf, (size_t)len);
	while (r < 0 && errno == EINTR);
	int saved_errno = errno;
	if (bracket) {
		// write returns once the bytes are queued, so direction must be held until they have left:
		// 8 bytes of 10 bits at 9600 take 8333 microseconds. The product is unsigned because 12 *
		// 1000000 * 256 = 3072000000 exceeds a signed 32-bit value.
		tty_delay((long)((uint32_t)tty.bits_per_char * 1000000u * (uint32_t)len / (uint32_t)cfg.ttyspeed));
		tty_clr_rts(fd);
	}
	errno = saved_errno;
	return (int)r;
}

int tty_reopen(void)
{
	logw(3, "tty re-opening...");
	// Must precede tty_init, which sets fd to -1 and would lose the open descriptor. It also
	// closes a port that opened but failed its configuration on the previous attempt.
	tty_close(&tty);
	tty_init(&tty);
	if (tty_open(&tty) != 0) {
		logw(0, "tty_reopen(): can't open tty device %s (%s)", cfg.ttyport, strerror(errno));
		return -1;
	}
	state_tty_set(&tty, TTY_PAUSE);
	logw(3, "tty re-opened.");
	return 0;
}

void tty_reinit(void)
{
	logw(3, "trying to re-open tty...");
	long sleep_us = 100000;
	while (tty_reopen() != 0) {
		struct timespec ts = {sleep_us / 1000000, (sleep_us % 1000000) * 1000};
		nanosleep(&ts, nullptr);
		// Without this test a termination signal would go unanswered while the device stays
		// absent.
		if (sig_flag)
			sig_exec();
		// The pauses double from 0.1 to 1.6 seconds, then stay at 3.
		sleep_us = sleep_us * 2 > 3000000 ? 3000000 : sleep_us * 2;
	}
}
