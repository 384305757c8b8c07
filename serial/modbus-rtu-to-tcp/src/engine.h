// The RTU transaction engine and the main loop: one exchange on the serial
// line at a time, clients served in turn, retries and gateway exceptions.
#pragma once

#include <stdint.h>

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

[[noreturn]] void conn_loop(void);
