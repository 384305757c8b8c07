// The serial line: opening and configuring the port, RS-485 direction
// control, the bus's busy-wait delays, reading and writing, re-opening.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <termios.h>

#include "monotonic.h"

// Serial states of the transaction engine.
enum {
	TTY_PAUSE = 0,
	TTY_READY,
	TTY_RQST,
	TTY_RESP,
	TTY_PROC,
};

#define TTY_FRAME_SIZE 256

struct tty_rec {
	int fd;
	int line_speed;
	const char *dev_path;
	int bits_per_char;
	struct termios tios;
	struct termios saved_tios;
	// Working storage of the transaction engine.
	int state;
	int tries_left;
	uint32_t timer_us;
	unsigned request_len;
	unsigned expected_len;
	// Both count up to a full frame of 256 bytes.
	uint16_t byte_count;
	uint16_t answer_offset;
	// The answer's offset and length have been worked out.
	int rx_synced;
	// The response time ran out while bytes were waiting to be read: they
	// are the answer once read.
	int timeout_postponed;
	uint8_t tx_frame[TTY_FRAME_SIZE];
	uint8_t rx_frame[TTY_FRAME_SIZE];
};

extern tty_rec tty;

// Ends every busy-wait delay at once while non-zero.
extern volatile sig_atomic_t delay_abort;

// Bits of one character on the line for a mode such as "8N1".
int tty_bits_per_char(const char *mode);

void tty_init(tty_rec *t);
int tty_transpeed(int speed);
int tty_open(tty_rec *t);
int tty_set_attr(tty_rec *t);
int tty_cooked(tty_rec *t);
int tty_close(tty_rec *t);
void sysfs_gpio_set(const char *path, const char *value);
void tty_set_rts(int fd);
void tty_clr_rts(int fd);
void tty_delay(long usec);
void tty_sighup(void);
int conn_read(int fd, void *buf, int len);
int conn_write(int fd, const void *buf, int len, int serial);
int tty_reopen(void);
void tty_reinit(void);

// Microseconds of the monotonic clock, unsigned for the timer arithmetic.
inline uint64_t mono_usec(void)
{
	return (uint64_t)monotonic::now_us();
}
