// modbus-script-device: a small Modbus RTU device for what libmodbus does not
// answer: diagnostics (function 8) and device identification (function 43).
//
//   modbus-script-device --link PATH [--unit N] [--speed BAUD] [--mode 8N1]
//
// Function 8 echoes the request; function 20 (read file record) answers
// each sub-request of reference type 6, register i of record r in file f
// holding f * 1000 + r + i (another reference type: exception 02); function
// 43 / MEI 14 answers three objects (vendor "Qelm", product code "SIM-1",
// revision "1.0"); any other function gets exception 01. A request ends
// after 20 ms without a byte. Prints "ready" once the link exists; SIGTERM
// ends it.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sim_pty.h"

static volatile sig_atomic_t stop = 0;

static void on_signal(int)
{
	stop = 1;
}

static void send_frame(int fd, std::string f)
{
	uint16_t crc = sim_crc16((const uint8_t *)f.data(), f.size());
	f += (char)(crc & 0xFF);
	f += (char)(crc >> 8);
	ssize_t r = write(fd, f.data(), f.size());
	(void)r;
}

static void exception(int fd, const std::string &body, uint8_t code)
{
	std::string ex;
	ex += body[0];
	ex += (char)((uint8_t)body[1] | 0x80);
	ex += (char)code;
	send_frame(fd, ex);
}

static void read_file_record(int fd, const std::string &body)
{
	const uint8_t *b = (const uint8_t *)body.data();
	size_t n = body.size() >= 3 ? b[2] : 0;
	if (n % 7 != 0 || body.size() != n + 3) {
		exception(fd, body, 0x03);
		return;
	}
	std::string data;
	for (size_t p = 3; p < body.size(); p += 7) {
		unsigned file = (unsigned)(b[p + 1] << 8 | b[p + 2]), record = (unsigned)(b[p + 3] << 8 | b[p + 4]);
		unsigned len = (unsigned)(b[p + 5] << 8 | b[p + 6]);
		if (b[p] != 6 || 2 * len + 1 > 245) {
			exception(fd, body, 0x02);
			return;
		}
		data += (char)(2 * len + 1);
		data += (char)6;
		for (unsigned i = 0; i < len; i++) {
			unsigned v = (file * 1000 + record + i) & 0xFFFF;
			data += (char)(v >> 8);
			data += (char)(v & 0xFF);
		}
	}
	if (data.size() > 245) {
		exception(fd, body, 0x03);
		return;
	}
	send_frame(fd, body.substr(0, 2) + (char)data.size() + data);
}

static void reply(int fd, int unit, const std::string &rq)
{
	if (rq.size() < 4 || (uint8_t)rq[0] != unit)
		return;
	if (sim_crc16((const uint8_t *)rq.data(), rq.size()) != 0)
		return;
	std::string body = rq.substr(0, rq.size() - 2);
	uint8_t fc = (uint8_t)body[1];
	if (fc == 8) {
		send_frame(fd, body);
		return;
	}
	if (fc == 20) {
		read_file_record(fd, body);
		return;
	}
	if (fc == 43 && body.size() >= 5 && (uint8_t)body[2] == 14) {
		static const char *const objects[] = {"Qelm", "SIM-1", "1.0"};
		std::string a = body.substr(0, 4);
		a += (char)0x01; // conformity level: basic
		a += (char)0x00; // no more follows
		a += (char)0x00; // next object
		a += (char)0x03; // number of objects
		for (int i = 0; i < 3; i++) {
			a += (char)i;
			a += (char)strlen(objects[i]);
			a += objects[i];
		}
		send_frame(fd, a);
		return;
	}
	exception(fd, body, 0x01);
}

static void usage()
{
	fprintf(stderr, "usage: modbus-script-device --link PATH [--unit N] [--speed BAUD] [--mode 8N1]\n");
	exit(2);
}

int main(int argc, char **argv)
{
	std::string link;
	int unit = 1;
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
		else if (a == "--speed" || a == "--mode")
			next(); // a pseudo-terminal has no line settings
		else
			usage();
	}
	if (link.empty())
		usage();

	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);

	sim_pty pty;
	std::string error;
	if (!sim_pty_open(pty, link, error)) {
		fprintf(stderr, "modbus-script-device: %s\n", error.c_str());
		return 1;
	}
	printf("ready\n");
	fflush(stdout);

	std::string rq;
	while (!stop) {
		struct pollfd p = {pty.master, POLLIN, 0};
		int rc = poll(&p, 1, rq.empty() ? -1 : 20);
		if (rc < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (rc == 0) {
			reply(pty.master, unit, rq);
			rq.clear();
			continue;
		}
		uint8_t buf[512];
		ssize_t r = read(pty.master, buf, sizeof(buf));
		if (r <= 0)
			break;
		rq.append((const char *)buf, (size_t)r);
	}
	sim_pty_close(pty, link);
	return 0;
}
