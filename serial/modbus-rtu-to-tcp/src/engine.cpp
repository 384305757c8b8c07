// The RTU transaction engine and the main loop: one exchange on the serial
// line at a time, clients served in turn, retries and gateway exceptions.
#include "engine.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>

#include "cfg.h"
#include "conn.h"
#include "framing.h"
#include "log.h"

// CRC-16/MODBUS: reflected, polynomial 0xA001, initial value 0xFFFF.
const uint16_t crc_16_tab[256] = {
	0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
	0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440,
	0xCC01, 0x0CC0, 0x0D80, 0xCD41, 0x0F00, 0xCFC1, 0xCE81, 0x0E40,
	0x0A00, 0xCAC1, 0xCB81, 0x0B40, 0xC901, 0x09C0, 0x0880, 0xC841,
	0xD801, 0x18C0, 0x1980, 0xD941, 0x1B00, 0xDBC1, 0xDA81, 0x1A40,
	0x1E00, 0xDEC1, 0xDF81, 0x1F40, 0xDD01, 0x1DC0, 0x1C80, 0xDC41,
	0x1400, 0xD4C1, 0xD581, 0x1540, 0xD701, 0x17C0, 0x1680, 0xD641,
	0xD201, 0x12C0, 0x1380, 0xD341, 0x1100, 0xD1C1, 0xD081, 0x1040,
	0xF001, 0x30C0, 0x3180, 0xF141, 0x3300, 0xF3C1, 0xF281, 0x3240,
	0x3600, 0xF6C1, 0xF781, 0x3740, 0xF501, 0x35C0, 0x3480, 0xF441,
	0x3C00, 0xFCC1, 0xFD81, 0x3D40, 0xFF01, 0x3FC0, 0x3E80, 0xFE41,
	0xFA01, 0x3AC0, 0x3B80, 0xFB41, 0x3900, 0xF9C1, 0xF881, 0x3840,
	0x2800, 0xE8C1, 0xE981, 0x2940, 0xEB01, 0x2BC0, 0x2A80, 0xEA41,
	0xEE01, 0x2EC0, 0x2F80, 0xEF41, 0x2D00, 0xEDC1, 0xEC81, 0x2C40,
	0xE401, 0x24C0, 0x2580, 0xE541, 0x2700, 0xE7C1, 0xE681, 0x2640,
	0x2200, 0xE2C1, 0xE381, 0x2340, 0xE101, 0x21C0, 0x2080, 0xE041,
	0xA001, 0x60C0, 0x6180, 0xA141, 0x6300, 0xA3C1, 0xA281, 0x6240,
	0x6600, 0xA6C1, 0xA781, 0x6740, 0xA501, 0x65C0, 0x6480, 0xA441,
	0x6C00, 0xACC1, 0xAD81, 0x6D40, 0xAF01, 0x6FC0, 0x6E80, 0xAE41,
	0xAA01, 0x6AC0, 0x6B80, 0xAB41, 0x6900, 0xA9C1, 0xA881, 0x6840,
	0x7800, 0xB8C1, 0xB981, 0x7940, 0xBB01, 0x7BC0, 0x7A80, 0xBA41,
	0xBE01, 0x7EC0, 0x7F80, 0xBF41, 0x7D00, 0xBDC1, 0xBC81, 0x7C40,
	0xB401, 0x74C0, 0x7580, 0xB541, 0x7700, 0xB7C1, 0xB681, 0x7640,
	0x7200, 0xB2C1, 0xB381, 0x7340, 0xB101, 0x71C0, 0x7080, 0xB041,
	0x5000, 0x90C1, 0x9181, 0x5140, 0x9301, 0x53C0, 0x5280, 0x9241,
	0x9601, 0x56C0, 0x5780, 0x9741, 0x5500, 0x95C1, 0x9481, 0x5440,
	0x9C01, 0x5CC0, 0x5D80, 0x9D41, 0x5F00, 0x9FC1, 0x9E81, 0x5E40,
	0x5A00, 0x9AC1, 0x9B81, 0x5B40, 0x9901, 0x59C0, 0x5880, 0x9841,
	0x8801, 0x48C0, 0x4980, 0x8941, 0x4B00, 0x8BC1, 0x8A81, 0x4A40,
	0x4E00, 0x8EC1, 0x8F81, 0x4F40, 0x8D01, 0x4DC0, 0x4C80, 0x8C41,
	0x4400, 0x84C1, 0x8581, 0x4540, 0x8701, 0x47C0, 0x4680, 0x8641,
	0x8201, 0x42C0, 0x4380, 0x8341, 0x4100, 0x81C1, 0x8081, 0x4040,
};

uint16_t crc16(const uint8_t *bytes, unsigned len)
{
	uint16_t crc = 0xFFFF;
	for (unsigned i = 0; i < len; i++)
		crc = (uint16_t)((crc >> 8) ^ crc_16_tab[(crc ^ bytes[i]) & 0xFF]);
	return crc;
}

void modbus_crc_write(uint8_t *frame, unsigned len)
{
	uint16_t crc = crc16(frame, len);
	frame[len] = (uint8_t)(crc & 0xFF);
	frame[len + 1] = (uint8_t)(crc >> 8);
}

bool modbus_crc_correct(const uint8_t *frame, unsigned len)
{
	return crc16(frame, len) == 0;
}

void modbus_ex_write(uint8_t *frame, uint8_t code)
{
	frame[7] |= 0x80;
	frame[4] = 0;
	frame[5] = 3;
	frame[8] = code;
}

static const char *const tty_state_names[] = {
	"TTY_PAUSE", "TTY_READY", "TTY_RQST", "TTY_RESP", "TTY_PROC",
};

void state_tty_set(tty_rec *t, int state)
{
	if (state < TTY_PAUSE || state > TTY_PROC) {
		logw(5, "tty_set_state() - invalid state (%d)", state);
		exit(-1);
	}
	t->timeout_postponed = 0;
	switch (state) {
	case TTY_PAUSE:
		t->tries_left = 0;
		t->timer_us = cfg.rqstpause * 1000u;
		break;
	case TTY_READY:
		t->tries_left = 0;
		t->timer_us = 0;
		break;
	case TTY_RQST:
		t->byte_count = 0;
		t->timer_us = 0;
		t->tries_left = t->tries_left == 0 ? cfg.maxtry : t->tries_left - 1;
		break;
	case TTY_RESP:
		t->expected_len = TTY_FRAME_SIZE;
		t->byte_count = 0;
		t->answer_offset = 0;
		t->rx_synced = 0;
		t->timer_us = t->request_len * 1000000u * (uint32_t)t->bits_per_char / (uint32_t)t->line_speed +
		              cfg.respwait * 1000u;
		break;
	}
	logw(5, "tty: state now is %s", tty_state_names[state]);
	t->state = state;
	if (state == TTY_RQST)
		tty_delay((long)(2000000u * (uint32_t)t->bits_per_char / (uint32_t)t->line_speed));
}

void conn_tty_start(tty_rec *t, conn_rec *rec)
{
	unsigned n = rec->frame[5];
	memcpy(t->tx_frame, rec->frame + MBAP_HEADER_LEN, n);
	modbus_crc_write(t->tx_frame, n);
	t->request_len = n + 2;
	state_tty_set(t, TTY_RQST);
	actconn = rec;
}

void tty_estimate_answer(void)
{
	const uint8_t *rq = tty.tx_frame;
	unsigned len;
	switch (rq[1]) {
	case 1:
	case 2:
		len = ((((unsigned)rq[4] << 8) | rq[5]) + 7) / 8 + 5;
		break;
	case 3:
	case 4:
		len = 2u * rq[5] + 5;
		break;
	case 7:
		len = 5;
		break;
	case 11:
	case 15:
	case 16:
		len = 8;
		break;
	case 23:
		len = 2u * (((unsigned)rq[4] << 8) | rq[5]) + 5;
		break;
	default:
		len = tty.request_len;
		break;
	}
	if (len > TTY_FRAME_SIZE)
		len = TTY_FRAME_SIZE;
	tty.expected_len = len;
	tty.timer_us += tty.expected_len * (uint32_t)tty.bits_per_char * 1000000u / (uint32_t)tty.line_speed;
	logw(5, "tty: estimated %d bytes, waiting %lu usec", tty.expected_len, (unsigned long)tty.timer_us);
}

// Functions whose answer carries its byte count in its third byte.
static bool answer_has_byte_count(uint8_t fc)
{
	return (fc >= 1 && fc <= 4) || fc == 17 || fc == 20 || fc == 21 || fc == 23;
}

// A device's exception: unit, function with bit 7 set, code and CRC.
static const unsigned EXCEPTION_LEN = 5;

void tty_resync(unsigned received)
{
	const uint8_t unit = tty.tx_frame[0], fc = tty.tx_frame[1];
	bool counted = answer_has_byte_count(fc);
	unsigned offset = 0;
	for (unsigned i = 0; i + 1 < received; i++) {
		if (tty.rx_frame[i] == unit && tty.rx_frame[i + 1] == fc) {
			// The length comes from the answer's byte count: wait until
			// that byte is here, reading on for it. A pair in the last two
			// bytes of the frame leaves no room for it: no answer starts
			// there (waiting would read past the frame).
			if (counted && i + 2 >= received) {
				if (i + 3 > TTY_FRAME_SIZE)
					break;
				if (tty.expected_len < i + 3)
					tty.expected_len = i + 3;
				return;
			}
			logw(5, "tty: rx offset is %d", i);
			offset = i;
			break;
		}
	}
	tty.answer_offset = (uint16_t)offset;
	tty.rx_synced = 1;

	unsigned len = tty.expected_len;
	if (!(fc & 0x80) && tty.rx_frame[offset + 1] == (fc | 0x80))
		len = EXCEPTION_LEN;
	else if (counted)
		len = tty.rx_frame[offset + 2] + 5u;
	if (len + offset > TTY_FRAME_SIZE)
		len = TTY_FRAME_SIZE - offset;
	if (len != tty.expected_len) {
		logw(5, "tty: rx len changed from %d to %d", tty.expected_len, len);
		tty.expected_len = len;
	}
}

static bool active_client_waits(void)
{
	return actconn && actconn->state == CONN_TTY;
}

// The answer at the offset comes from the unit asked and answers the
// function asked, or is that function's exception: anything else is another
// device's answer or a late one to an earlier request.
static bool answer_is_requests(void)
{
	const unsigned offset = tty.answer_offset;
	if (tty.byte_count < offset + 2)
		return false;
	const uint8_t unit = tty.tx_frame[0], fc = tty.tx_frame[1];
	const uint8_t got = tty.rx_frame[offset + 1];
	return tty.rx_frame[offset] == unit && (got == fc || got == (fc | 0x80));
}

static void retry_log(void)
{
	logw(5, "tty: attempt to retry request (%u of %u)", (unsigned)(cfg.maxtry - tty.tries_left + 1),
	     (unsigned)cfg.maxtry);
}

bool tty_process_answer(void)
{
	logw(5, "tty: response read (total %d bytes, offset %d bytes)", tty.byte_count, tty.answer_offset);
	const unsigned offset = tty.answer_offset;
	bool correct = false;
	if (tty.byte_count < 4 || !answer_is_requests()) {
		correct = false;
	} else if (tty.byte_count > 4 && (tty.rx_frame[offset + 1] & 0x80)) {
		if (tty.byte_count - offset >= EXCEPTION_LEN) {
			tty.byte_count = (uint16_t)(offset + EXCEPTION_LEN);
			correct = modbus_crc_correct(tty.rx_frame + offset, EXCEPTION_LEN);
		}
	} else if (tty.byte_count - offset >= 4) {
		// Unit, function and CRC at least: fewer bytes from the offset are
		// no frame, even when they pass as one (FF FF is the CRC of nothing).
		correct = modbus_crc_correct(tty.rx_frame + offset, tty.byte_count - offset);
	}

	char dump[LOG_LINE_SIZE];
	hex_dump(dump, sizeof(dump), tty.rx_frame, tty.byte_count);
	if (correct) {
		logw(5, "tty: response is correct");
		logw(9, "tty: response: %s", dump);
		if (active_client_waits()) {
			unsigned n = tty.byte_count - 2 - offset;
			memcpy(actconn->frame + MBAP_HEADER_LEN, tty.rx_frame + offset, n);
			actconn->frame[4] = (uint8_t)(n >> 8);
			actconn->frame[5] = (uint8_t)(n & 0xFF);
			state_conn_set(actconn, CONN_RESP);
		}
		state_tty_set(&tty, TTY_PAUSE);
		return false;
	}

	logw(5, "tty: response is incorrect: %s", dump);
	if (tty.tries_left != 0) {
		retry_log();
		state_tty_set(&tty, TTY_RQST);
		return true;
	}
	logw(3, "tty: response is incorrect (%d of %d bytes, offset %d), return error", tty.byte_count,
	     tty.answer_offset + tty.expected_len, tty.answer_offset);
	if (active_client_waits()) {
		modbus_ex_write(actconn->frame, MODBUS_EX_SERVER_FAILURE);
		state_conn_set(actconn, CONN_RESP);
	}
	state_tty_set(&tty, TTY_PAUSE);
	return false;
}

bool tty_response_timeout(bool readable)
{
	if (readable) {
		tty.timeout_postponed = 1;
		return false;
	}
	if (tty.byte_count != 0) {
		state_tty_set(&tty, TTY_PROC);
		return tty_process_answer();
	}
	logw(5, "tty: response timeout");
	if (tty.tries_left != 0) {
		retry_log();
		state_tty_set(&tty, TTY_RQST);
		return true;
	}
	if (active_client_waits()) {
		modbus_ex_write(actconn->frame, MODBUS_EX_GATEWAY_TARGET);
		state_conn_set(actconn, CONN_RESP);
	}
	state_tty_set(&tty, TTY_PAUSE);
	return false;
}

static bool would_block(int r)
{
	return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int tty_write_request(void)
{
	// Both queues are emptied before a request starts; the rest of a
	// request taken in part goes out behind what is queued.
	if (tty.byte_count == 0)
		tcflush(tty.fd, TCIOFLUSH);
	int r = conn_write(tty.fd, tty.tx_frame + tty.byte_count, (int)(tty.request_len - tty.byte_count), 1);
	if (would_block(r))
		return 0;
	if (r < 1) {
		logw(0, "tty: error in write() (%s)", strerror(errno));
		tty_reinit();
		return -1;
	}
	logw(7, "tty: written %d bytes", r);
	tty.byte_count = (uint16_t)(tty.byte_count + r);
	if (tty.byte_count < tty.request_len)
		return 0;
	logw(7, "tty: request written (total %d bytes)", tty.byte_count);
	if (tty.tx_frame[0] == 0) {
		if (active_client_waits()) {
			state_conn_set(actconn, CONN_HEADER);
			logw(5, "conn[%s]: broadcast request sent", actconn->peer_text);
		}
		state_tty_set(&tty, TTY_PAUSE);
		return 0;
	}
	state_tty_set(&tty, TTY_RESP);
	tty_estimate_answer();
	return 0;
}

// The answer is complete: bytes beyond its length that came in the same
// read are not part of it.
static void answer_complete(void)
{
	tty.byte_count = (uint16_t)(tty.answer_offset + tty.expected_len);
	state_tty_set(&tty, TTY_PROC);
	tty_process_answer();
}

void tty_read_answer(void)
{
	int wanted = (int)(tty.answer_offset + tty.expected_len) - (int)tty.byte_count;
	if (wanted <= 0) {
		answer_complete();
		return;
	}
	int r = conn_read(tty.fd, tty.rx_frame + tty.byte_count, wanted);
	if (r < 1 && !would_block(r)) {
		logw(0, "tty: error in read() (%s)", r == 0 ? "port closed" : strerror(errno));
		tty_reinit();
		return;
	}
	if (r > 0) {
		logw(7, "tty: read %d bytes", r);
		if (!tty.rx_synced && tty.byte_count + r >= 3)
			tty_resync(tty.byte_count + (unsigned)r);
		tty.byte_count = (uint16_t)(tty.byte_count + r);
		logw(5, "tty: read %d bytes of %d, offset %d", tty.byte_count, tty.answer_offset + tty.expected_len,
		     tty.answer_offset);
		if (tty.byte_count >= tty.answer_offset + tty.expected_len) {
			answer_complete();
			return;
		}
	}
	// The time ran out in this pass: what has come is the answer.
	if (tty.timeout_postponed)
		tty_response_timeout(false);
}

void tty_drop_input(void)
{
	uint8_t buf[TTY_FRAME_SIZE];
	int r = conn_read(tty.fd, buf, sizeof(buf));
	if (would_block(r))
		return;
	if (r < 1) {
		logw(0, "tty: error in read() (%s)", r == 0 ? "port closed" : strerror(errno));
		tty_reinit();
		return;
	}
	logw(7, "tty: dropped %d bytes", r);
}

static bool exchange_on_line(const tty_rec *t)
{
	return t->state == TTY_RQST || t->state == TTY_RESP || t->state == TTY_PROC;
}

// What one pass of the main loop has seen, handed from step to step.
struct loop_pass {
	fd_set rset, wset;
	int max_sd;
	struct timeval tv;
	int ready;        // the result of select
	uint64_t elapsed; // microseconds spent in select
	// The serial port as select reported it; cleared when the port is
	// opened anew during the pass, as the new one has nothing to report yet.
	bool tty_readable, tty_writable;
};

// The read set: the listener, clients reading a request, the serial port;
// the write set: clients with a reply, the serial port while a request goes
// out. Clients waiting for the line are in neither.
static void pass_fd_sets(const tty_rec *t, loop_pass *p)
{
	FD_ZERO(&p->rset);
	FD_ZERO(&p->wset);
	p->max_sd = server_sd;
	FD_SET(server_sd, &p->rset);
	for (conn_rec *c = queue.head; c; c = c->next) {
		if (c->state <= CONN_RQST_TAIL)
			FD_SET(c->sd, &p->rset);
		else if (c->state == CONN_RESP)
			FD_SET(c->sd, &p->wset);
		else
			continue;
		if (c->sd > p->max_sd)
			p->max_sd = c->sd;
	}
	FD_SET(t->fd, &p->rset);
	if (t->state == TTY_RQST)
		FD_SET(t->fd, &p->wset);
	if (t->fd > p->max_sd)
		p->max_sd = t->fd;
}

// The serial timer when it runs; otherwise the nearest client time-out.
static void pass_timeout(const tty_rec *t, loop_pass *p)
{
	if (t->timer_us != 0) {
		p->tv.tv_sec = t->timer_us / 1000000u;
		p->tv.tv_usec = t->timer_us % 1000000u;
	} else if (cfg.conntimeout == 0) {
		p->tv.tv_sec = 10;
		p->tv.tv_usec = 0;
	} else {
		int secs = cfg.conntimeout;
		for (conn_rec *c = queue.head; c; c = c->next)
			if (c->seconds_left < secs)
				secs = c->seconds_left;
		p->tv.tv_sec = secs > 0 ? secs : 0;
		p->tv.tv_usec = 0;
	}
}

// Waits in select and measures the time spent there. Returns false when a
// signal interrupted it: the pass ends without counting time.
static bool pass_wait(const tty_rec *t, loop_pass *p)
{
	logw(7, "conn_loop(): select(): max_sd = %d, t_out = %06lu:%06lu ", p->max_sd, (unsigned long)p->tv.tv_sec,
	     (unsigned long)p->tv.tv_usec);
	uint64_t started = mono_usec();
	p->ready = select(p->max_sd + 1, &p->rset, &p->wset, nullptr, &p->tv);
	int select_errno = errno;
	p->elapsed = mono_usec() - started;
	logw(7, "conn_loop(): select() returns %d ", p->ready);
	if (p->ready < 0) {
		if (select_errno == EINTR)
			return false;
		logw(0, "conn_loop(): error in select() (%s)", strerror(select_errno));
		FD_ZERO(&p->rset);
		FD_ZERO(&p->wset);
	}
	p->tty_readable = FD_ISSET(t->fd, &p->rset);
	p->tty_writable = FD_ISSET(t->fd, &p->wset);
	return true;
}

// The serial timer: counts down; at its end the pause serves the next
// waiting client, and an awaited answer meets its time-out.
static void pass_serial_timer(tty_rec *t, loop_pass *p)
{
	if (t->timer_us == 0)
		return;
	if (p->elapsed < t->timer_us) {
		t->timer_us -= (uint32_t)p->elapsed;
	} else if (t->state == TTY_PAUSE) {
		conn_rec *next = state_conn_search(&queue, actconn, CONN_TTY);
		if (next)
			conn_tty_start(t, next);
		else
			state_tty_set(t, TTY_READY);
	} else if (t->state == TTY_RESP || t->state == TTY_PROC) {
		// A retry goes out in this pass.
		if (tty_response_timeout(p->tty_readable))
			p->tty_writable = true;
	}
}

// The clients' inactivity clock, in whole seconds of the time spent in
// select; a client that waited for the line all that time ends the
// exchange with a fresh port.
static void pass_conn_clock(tty_rec *t, loop_pass *p, uint64_t *clock_us)
{
	if (cfg.conntimeout == 0)
		return;
	*clock_us += p->elapsed;
	int s = (int)(*clock_us / 1000000u);
	if (s == 0)
		return;
	int n = queue.count;
	conn_rec *c = queue.head;
	while (c && n-- > 0) {
		c->seconds_left -= s;
		if (c->seconds_left > 0) {
			c = c->next;
			continue;
		}
		if (c->state == CONN_TTY && c == actconn && exchange_on_line(t)) {
			logw(0, "conn[%s]: state CONN_TTY deadlock.", c->peer_text);
			tty_reinit();
			p->tty_readable = p->tty_writable = false;
		}
		logw(2, "conn[%s]: timeout, closing connection", c->peer_text);
		c = conn_close(c);
	}
	*clock_us -= (uint64_t)s * 1000000u;
}

// The serial step: the request goes out while the port takes it; what the
// port has is the answer while one is awaited, else dropped.
static void pass_serial_step(tty_rec *t, loop_pass *p)
{
	if (t->state == TTY_RQST && p->tty_writable && tty_write_request() < 0)
		p->tty_readable = false;
	if (!p->tty_readable)
		return;
	if (t->state == TTY_RESP)
		tty_read_answer();
	else
		tty_drop_input();
}

// The client step: each client read or written once, in queue order.
static void pass_client_step(const tty_rec *, loop_pass *p)
{
	if (p->ready <= 0)
		return;
	int n = queue.count;
	conn_rec *c = queue.head;
	while (c && n-- > 0) {
		int r = 0;
		if (c->state <= CONN_RQST_TAIL && FD_ISSET(c->sd, &p->rset))
			r = conn_read_request(c);
		else if (c->state == CONN_RESP && FD_ISSET(c->sd, &p->wset))
			r = conn_write_response(c);
		c = r < 0 ? conn_close(c) : c->next;
	}
}

void conn_loop(void)
{
	uint64_t clock_us = 0; // the connection clock's remainder below a second

	for (;;) {
		if (sig_flag)
			sig_exec();
		loop_pass p;
		pass_fd_sets(&tty, &p);
		pass_timeout(&tty, &p);
		if (!pass_wait(&tty, &p))
			continue;
		pass_serial_timer(&tty, &p);
		pass_conn_clock(&tty, &p, &clock_us);
		if (FD_ISSET(server_sd, &p.rset))
			conn_open();
		pass_serial_step(&tty, &p);
		pass_client_step(&tty, &p);
	}
}
