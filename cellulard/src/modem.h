// The cellular status daemon's modem table: one status record per modem
// position that the modem inventory lists with an AT command tty.
#pragma once

#include <cstdint>
#include <string>

enum { MAX_MODEMS = 4 };

struct modem_status {
	std::string imei;
	std::string net_type;
	int32_t rssi = 0;
	std::string registration;
	int32_t registration_code = 0;
	std::string plmn_code;
	std::string band;
	std::string plmn_description;
	std::string roaming;
	std::string data_connectivity;
	std::string sim_status;
	int fd = -1;       // the open AT port, -1 while it is not open
	std::string port;  // "/dev/" and the inventory's `at` name, at most 31 characters
	std::string device; // "LTE1" or "LTE2"
	bool active = false;
};

// Line handler of an AT command: gets the slot and one line of the answer.
using line_handler = void (*)(modem_status &m, const char *line);
