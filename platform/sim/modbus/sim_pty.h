// Pseudo-terminals for the simulated serial line: a pair in raw mode whose
// slave is reached through a symbolic link, so that it can be re-pointed.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

struct sim_pty {
	int master = -1;
	int slave = -1; // held open so that the master never sees a hang-up
	std::string slave_name;
};

// Creates the pair and (re-)points `link` at the slave atomically.
bool sim_pty_open(sim_pty &p, const std::string &link, std::string &error);
// Closes both ends; removes `link` when it is not empty.
void sim_pty_close(sim_pty &p, const std::string &link);

// Puts a terminal into raw mode.
bool sim_raw(int fd);

// Bits of one character for a mode such as "8N1", "8E1", "8N2".
int sim_bits_per_char(const std::string &mode);

// "0a0b..." for the bytes.
std::string sim_hex(const uint8_t *p, size_t n);
// Bytes from hexadecimal text; false on a malformed text.
bool sim_unhex(const std::string &text, std::string &out);

uint16_t sim_crc16(const uint8_t *p, size_t n);

// A TCP port on the loopback address that is free at the moment.
int sim_free_port();

// An event of the fault relay's log, a line "T KIND [HEX]".
struct sim_relay_event {
	uint64_t us;     // the monotonic time in microseconds
	std::string hex; // the bytes, empty for events without them
};
// The events of one kind in the text of the relay's log, in its order.
std::vector<sim_relay_event> sim_relay_events(const std::string &log, const std::string &kind);
