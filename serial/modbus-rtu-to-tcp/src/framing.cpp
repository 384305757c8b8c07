// Modbus TCP request framing: the client state machine that reads a request
// in pieces, checks and corrects its header, and writes the reply.
#include "framing.h"

#include <errno.h>
#include <stdlib.h>

#include "cfg.h"
#include "engine.h"
#include "log.h"
#include "tty.h"

// Takes each client through receiving a request, waiting for the serial line and sending the
// reply, with conn_rec holding the state, the frame and the byte counts. conn_read_request reads
// once per call and then passes through as many states as the bytes held allow, so a request
// normally needs several calls. A complete request starts its exchange at once if the line is
// ready, else it waits in CONN_TTY. conn_write_response sends the frame, perhaps in pieces, and
// returns the record to CONN_HEADER.
static const char *const conn_state_names[] = {
	"CONN_HEADER", "CONN_RQST_FUNC", "CONN_RQST_NVAL", "CONN_RQST_TAIL", "CONN_TTY", "CONN_RESP",
};

void state_conn_set(conn_rec *rec, int state)
{
	// Checked before the state is used as an index into conn_state_names, whose order must match
	// the enum.
	if (state < CONN_HEADER || state > CONN_RESP) {
		logw(5, "conn_set_state([%s]) - invalid state (%d)", rec->peer_text, state);
		exit(-1);
	}
	logw(5, "conn[%s]: state now is %s", rec->peer_text, conn_state_names[state]);
	rec->state = state;
	// Each change of state gives the client the full timeout again.
	rec->seconds_left = cfg.conntimeout;
	switch (state) {
	case CONN_HEADER:
		rec->done_len = 0;
		rec->want_len = MBAP_HEADER_LEN;
		break;
	case CONN_RQST_FUNC:
		rec->want_len = rec->frame[5] + MBAP_HEADER_LEN;
		break;
	case CONN_RESP:
		rec->done_len = 0;
		break;
	}
}

int modbus_check_header(const uint8_t *frame)
{
	if (frame[2] != 0 || frame[3] != 0 || frame[4] != 0)
		return -1;
	// With 253 as the limit a frame takes 253 + 6 = 259 bytes, which fits CONN_FRAME_SIZE.
	if (frame[5] < 1 || frame[5] > 253)
		return -1;
	return 0;
}

void conn_fix_request_header_len(conn_rec *rec, int len)
{
	if (rec->frame[5] != len) {
		logw(5, "conn[%s]: request data len changed from %d to %d", rec->peer_text, rec->frame[5], len);
		rec->frame[5] = (uint8_t)len;
	}
}

int modbus_required_len(const uint8_t *frame)
{
	if (frame[7] == 15) {
		int quantity = (frame[10] << 8) | frame[11];
		// Rounds the bits up to whole bytes and adds the 7 bytes before the data: 10 coils give 2
		// + 7 = 9.
		return ((quantity + 7) >> 3) + 7;
	}
	return 2 * frame[11] + 7;
}

static bool would_block(int r)
{
	return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int conn_read_request(conn_rec *rec)
{
	int r = conn_read(rec->sd, rec->frame + rec->done_len, rec->want_len - rec->done_len);
	if (would_block(r))
		return 0;
	// Zero bytes means that the peer has closed, so it ends the client like an error.
	if (r < 1)
		return -1;
	rec->done_len += r;

	if (rec->state == CONN_HEADER) {
		if (rec->done_len < MBAP_HEADER_LEN)
			return 0;
		if (modbus_check_header(rec->frame) < 0)
			return -1;
		state_conn_set(rec, CONN_RQST_FUNC);
	}
	if (rec->state == CONN_RQST_FUNC) {
		// The function code is byte 7, so 8 bytes must be held first.
		if (rec->done_len < 8)
			return 0;
		int fc = rec->frame[7];
		logw(7, "conn[%s]: read request fc %d", rec->peer_text, fc);
		// These requests have a fixed body of unit, function and two 16-bit fields, 6 bytes.
		if (fc >= 1 && fc <= 6) {
			conn_fix_request_header_len(rec, 6);
			state_conn_set(rec, CONN_RQST_TAIL);
		} else if (fc == 15 || fc == 16) {
			state_conn_set(rec, CONN_RQST_NVAL);
		} else {
			state_conn_set(rec, CONN_RQST_TAIL);
		}
	}
	if (rec->state == CONN_RQST_NVAL) {
		if (rec->done_len < 12)
			return 0;
		int len = modbus_required_len(rec->frame);
		// For function 16, 123 registers need 253 bytes and pass, while 124 need 255 and close the
		// client.
		if (len < 1 || len > 254)
			return -1;
		conn_fix_request_header_len(rec, len);
		state_conn_set(rec, CONN_RQST_TAIL);
	}
	if (rec->state == CONN_RQST_TAIL) {
		if (rec->done_len < rec->frame[5] + MBAP_HEADER_LEN)
			return 0;
		char dump[LOG_LINE_SIZE];
		hex_dump(dump, sizeof(dump), rec->frame + MBAP_HEADER_LEN, (size_t)(rec->done_len - MBAP_HEADER_LEN));
		logw(5, "conn[%s]: request: %s", rec->peer_text, dump);
		state_conn_set(rec, CONN_TTY);
		if (tty.state == TTY_READY)
			conn_tty_start(&tty, rec);
	}
	return 0;
}

int conn_write_response(conn_rec *rec)
{
	int total = rec->frame[5] + MBAP_HEADER_LEN;
	int r = conn_write(rec->sd, rec->frame + rec->done_len, total - rec->done_len, 0);
	if (would_block(r))
		return 0;
	if (r < 1)
		return -1;
	rec->done_len += r;
	if (rec->done_len >= total)
		state_conn_set(rec, CONN_HEADER);
	return 0;
}
