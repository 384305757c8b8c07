// modbus-sim-device: a Modbus RTU device built on libmodbus, served on a
// pseudo-terminal whose slave a symbolic link names.
//
//   modbus-sim-device --link PATH [--unit N] [--speed BAUD] [--mode 8N1] [--debug]
//
// Register map (every table 2000 entries): holding register i holds i,
// input register i holds 1000 + i, coil i is on when i % 3 == 0, discrete
// input i when i is odd. Addresses beyond the map answer exception 02.
// Prints "ready" once the link exists; SIGTERM ends it.
#include <errno.h>
#include <modbus.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "sim_pty.h"

static char link_name[4096];

// libmodbus waits for a request again after an interrupted wait, so a
// terminating signal ends the device here.
static void on_signal(int)
{
	unlink(link_name);
	_exit(0);
}

static void usage()
{
	fprintf(stderr, "usage: modbus-sim-device --link PATH [--unit N] [--speed BAUD] [--mode 8N1] [--debug]\n");
	exit(2);
}

int main(int argc, char **argv)
{
	std::string link, mode = "8N1";
	int unit = 1, speed = 19200;
	bool debug = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		auto next = [&]() -> std::string {
			if (i + 1 >= argc)
				usage();
			return argv[++i];
		};
		if (a == "--link")
			link = next();
		else if (a == "--unit")
			unit = atoi(next().c_str());
		else if (a == "--speed")
			speed = atoi(next().c_str());
		else if (a == "--mode")
			mode = next();
		else if (a == "--debug")
			debug = true;
		else
			usage();
	}
	if (link.empty() || mode.size() != 3)
		usage();

	snprintf(link_name, sizeof(link_name), "%s", link.c_str());
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);

	sim_pty pty;
	std::string error;
	if (!sim_pty_open(pty, link, error)) {
		fprintf(stderr, "modbus-sim-device: %s\n", error.c_str());
		return 1;
	}

	const int n = 2000;
	modbus_mapping_t *map = modbus_mapping_new(n, n, n, n);
	for (int i = 0; i < n; i++) {
		map->tab_bits[i] = i % 3 == 0;
		map->tab_input_bits[i] = i % 2;
		map->tab_registers[i] = (uint16_t)i;
		map->tab_input_registers[i] = (uint16_t)(1000 + i);
	}

	// libmodbus keeps the path only; it serves the master end directly.
	modbus_t *ctx = modbus_new_rtu(pty.slave_name.c_str(), speed, (char)toupper(mode[1]), mode[0] - '0',
	                               mode[2] - '0');
	modbus_set_slave(ctx, unit);
	modbus_set_debug(ctx, debug);
	modbus_set_socket(ctx, pty.master);

	printf("ready\n");
	fflush(stdout);

	uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
	for (;;) {
		int rc = modbus_receive(ctx, query);
		if (rc > 0)
			modbus_reply(ctx, query, rc, map);
		else if (rc < 0 && (errno == EIO || errno == EBADF))
			break;
		// Other failures (a bad CRC, a time-out inside a frame, a frame for
		// another unit) wait for the next request.
	}
	modbus_set_socket(ctx, -1);
	modbus_free(ctx);
	modbus_mapping_free(map);
	sim_pty_close(pty, link);
	return 0;
}
