/*
 * Gives simulator programs a pseudo-terminal pair that stands for a serial line, plus small
 * helpers for hex text, checksums, ports and relay logs. Opening fills a sim_pty and puts its
 * slave end into raw mode before the link is published, so a program that follows the link finds
 * the line raw. Closing takes the same struct and link path. The helpers share no state with the
 * terminal code.
 */
#include "sim_pty.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

bool sim_raw(int fd)
{
	struct termios t;
	if (tcgetattr(fd, &t) < 0)
		return false;
	cfmakeraw(&t);
	t.c_cflag |= CLOCAL | CREAD;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool sim_pty_open(sim_pty &p, const std::string &link, std::string &error)
{
	p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (p.master < 0 || grantpt(p.master) < 0 || unlockpt(p.master) < 0) {
		error = std::string("posix_openpt: ") + strerror(errno);
		return false;
	}
	const char *name = ptsname(p.master);
	if (!name) {
		error = std::string("ptsname: ") + strerror(errno);
		return false;
	}
	p.slave_name = name;
	p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (p.slave < 0 || !sim_raw(p.slave)) {
		error = "open " + p.slave_name + ": " + strerror(errno);
		return false;
	}
	if (!link.empty()) {
		// symlink() refuses an existing name, so the link is made under a temporary name, cleared
		// of leftovers first, and rename() then replaces the old link in one step.
		std::string tmp = link + ".new";
		unlink(tmp.c_str());
		if (symlink(name, tmp.c_str()) < 0 || rename(tmp.c_str(), link.c_str()) < 0) {
			error = "link " + link + ": " + strerror(errno);
			return false;
		}
	}
	return true;
}

void sim_pty_close(sim_pty &p, const std::string &link)
{
	if (!link.empty())
		unlink(link.c_str());
	if (p.slave >= 0)
		close(p.slave);
	if (p.master >= 0)
		close(p.master);
	p.slave = p.master = -1;
}

int sim_bits_per_char(const std::string &mode)
{
	// Start bit, 8 data bits (the gateway counts them so for every data
	// size), parity and stop bits.
	int parity = mode.size() > 1 && (mode[1] == 'E' || mode[1] == 'O' || mode[1] == 'e' || mode[1] == 'o');
	int stop = mode.size() > 2 && mode[2] == '2' ? 2 : 1;
	// "8N1" gives 1+8+0+1 = 10 and "8E1" gives 11.
	return 1 + 8 + parity + stop;
}

std::string sim_hex(const uint8_t *p, size_t n)
{
	std::string s;
	char b[3];
	for (size_t i = 0; i < n; i++) {
		snprintf(b, sizeof(b), "%02x", p[i]);
		s += b;
	}
	return s;
}

bool sim_unhex(const std::string &text, std::string &out)
{
	out.clear();
	if (text.size() % 2)
		return false;
	for (size_t i = 0; i < text.size(); i += 2) {
		char b[3] = {text[i], text[i + 1], 0};
		char *end;
		long v = strtol(b, &end, 16);
		// strtol stops at the first character that is no hex digit: "0g" stops at g and fails,
		// leaving in out the bytes decoded before it.
		if (*end)
			return false;
		out += (char)v;
	}
	return true;
}

uint16_t sim_crc16(const uint8_t *p, size_t n)
{
	// Modbus CRC-16: bits are taken low end first with the reflected polynomial 0xA001; an empty
	// input gives 0xFFFF.
	uint16_t crc = 0xFFFF;
	for (size_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int b = 0; b < 8; b++)
			crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
	}
	return crc;
}

int sim_free_port()
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the kernel pick a free port, which getsockname() reads back.
	bind(s, (struct sockaddr *)&a, sizeof(a));
	socklen_t len = sizeof(a);
	getsockname(s, (struct sockaddr *)&a, &len);
	close(s);
	return ntohs(a.sin_port);
}

std::vector<sim_relay_event> sim_relay_events(const std::string &log, const std::string &kind)
{
	std::vector<sim_relay_event> out;
	std::istringstream in(log);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream l(line);
		sim_relay_event e;
		std::string k;
		if (l >> e.us >> k && k == kind) {
			l >> e.hex;
			out.push_back(e);
		}
	}
	return out;
}
