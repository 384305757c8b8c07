// Modbus TCP request framing: the client state machine that reads a request
// in pieces, checks and corrects its header, and writes the reply.
#pragma once

#include <stdint.h>

#include "queue.h"

enum {
	CONN_HEADER = 0,
	CONN_RQST_FUNC,
	CONN_RQST_NVAL,
	CONN_RQST_TAIL,
	CONN_TTY,
	CONN_RESP,
};

void state_conn_set(conn_rec *rec, int state);
int modbus_check_header(const uint8_t *frame);
void conn_fix_request_header_len(conn_rec *rec, int len);

// The request length that a function 15 or 16 request needs after its
// header, from the quantity it carries.
int modbus_required_len(const uint8_t *frame);

// One read of a client in CONN_HEADER .. CONN_RQST_TAIL, then the state
// steps that the bytes held allow. Returns -1 when the client must be
// closed, 0 otherwise.
int conn_read_request(conn_rec *rec);

// One write of a client in CONN_RESP. Returns -1 when the client must be
// closed, 0 otherwise.
int conn_write_response(conn_rec *rec);
