// The RTU transaction engine and the main loop: one exchange on the serial
// line at a time, clients served in turn, retries and gateway exceptions.
#pragma once

#include <stdint.h>
#include <sys/select.h>

#include "queue.h"
#include "tty.h"

#define MODBUS_EX_SERVER_FAILURE 0x04
#define MODBUS_EX_GATEWAY_TARGET 0x0B

extern const uint16_t crc_16_tab[256];

uint16_t crc16(const uint8_t *bytes, unsigned len);
void modbus_crc_write(uint8_t *frame, unsigned len);
bool modbus_crc_correct(const uint8_t *frame, unsigned len);
void modbus_ex_write(uint8_t *frame, uint8_t code);

void state_tty_set(tty_rec *t, int state);
void conn_tty_start(tty_rec *t, conn_rec *rec);

// Steps of an exchange, used by the main loop.
// The expected answer length of the request in tx_frame, and its air time
// added to the timer.
void tty_estimate_answer(void);
// Finds the answer's start and length once enough bytes have come.
void tty_resync(unsigned received);
// Tests the bytes received and hands the answer, an exception or a retry on.
// Returns true when a retry was started.
bool tty_process_answer(void);
// The timer ran out while an answer was awaited. Returns true when the
// request must be written again in this pass. With the port readable in the
// same pass the time-out is postponed until those bytes are read.
bool tty_response_timeout(bool readable);

// The serial step of a pass: writes (the rest of) the request, returning
// -1 when the write failed and the port was opened anew, else 0; reads the
// answer (processing it once complete, or as received when the time-out was
// postponed in this pass); reads and drops bytes that come outside an
// exchange.
int tty_write_request(void);
void tty_read_answer(void);
void tty_drop_input(void);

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

// The steps of a pass after its wait in select, in the order conn_loop runs
// them (the connection clock and the listener come between the first two).
void pass_serial_timer(tty_rec *t, loop_pass *p);
void pass_serial_step(tty_rec *t, loop_pass *p);
void pass_client_step(const tty_rec *t, loop_pass *p);

[[noreturn]] void conn_loop(void);
