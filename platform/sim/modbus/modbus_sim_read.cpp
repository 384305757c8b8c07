// modbus-sim-read: reads holding registers through a Modbus TCP server with
// libmodbus and prints them, one "address: value" a line.
//
//   modbus-sim-read [-a ADDRESS] [-p PORT] [-u UNIT] [-t SECONDS] START COUNT
//
// Exit status 0 on success, 1 with libmodbus's error text otherwise.
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	const char *address = "127.0.0.1";
	int port = 502, unit = 1, opt;
	double timeout = 5.0;
	while ((opt = getopt(argc, argv, "a:p:u:t:")) != -1) {
		switch (opt) {
		case 'a':
			address = optarg;
			break;
		case 'p':
			port = atoi(optarg);
			break;
		case 'u':
			unit = atoi(optarg);
			break;
		case 't':
			timeout = atof(optarg);
			break;
		default:
			fprintf(stderr, "usage: modbus-sim-read [-a ADDRESS] [-p PORT] [-u UNIT] [-t SECONDS] START COUNT\n");
			return 2;
		}
	}
	if (argc - optind != 2) {
		fprintf(stderr, "usage: modbus-sim-read [-a ADDRESS] [-p PORT] [-u UNIT] [-t SECONDS] START COUNT\n");
		return 2;
	}
	int start = atoi(argv[optind]), count = atoi(argv[optind + 1]);
	if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
		fprintf(stderr, "modbus-sim-read: COUNT must be 1-%d\n", MODBUS_MAX_READ_REGISTERS);
		return 2;
	}

	modbus_t *ctx = modbus_new_tcp(address, port);
	if (!ctx) {
		fprintf(stderr, "modbus-sim-read: %s\n", modbus_strerror(errno));
		return 1;
	}
	modbus_set_slave(ctx, unit);
	modbus_set_response_timeout(ctx, (uint32_t)timeout, (uint32_t)((timeout - (uint32_t)timeout) * 1e6));
	if (modbus_connect(ctx) < 0) {
		fprintf(stderr, "modbus-sim-read: connect to %s:%d: %s\n", address, port, modbus_strerror(errno));
		modbus_free(ctx);
		return 1;
	}
	uint16_t regs[MODBUS_MAX_READ_REGISTERS];
	int n = modbus_read_registers(ctx, start, count, regs);
	if (n < 0) {
		fprintf(stderr, "modbus-sim-read: %s\n", modbus_strerror(errno));
		modbus_close(ctx);
		modbus_free(ctx);
		return 1;
	}
	for (int i = 0; i < n; i++)
		printf("%d: %u\n", start + i, regs[i]);
	modbus_close(ctx);
	modbus_free(ctx);
	return 0;
}
