// Shared fixture of the gateway's unit tests: fresh settings, queue and
// serial record, the log in a file of a private directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfg.h"
#include "conn.h"
#include "engine.h"
#include "framing.h"
#include "log.h"
#include "queue.h"
#include "tty.h"

// Gives each test a fresh gateway: SetUp makes a private directory, sends standard error and the
// log there and resets the settings, queue and serial record; TearDown undoes this. Socket pairs
// stand for clients, so tests can drive the framing code through real descriptors without a
// network. The log helpers read the file back to check what was reported.
inline std::vector<uint8_t> unhex(const std::string &hex)
{
	std::vector<uint8_t> out;
	std::string digits;
	for (char c : hex)
		if (!isspace((unsigned char)c))
			digits += c;
	// Takes digits in pairs after white space is removed; an odd last digit is dropped.
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out.push_back((uint8_t)strtol(digits.substr(i, 2).c_str(), nullptr, 16));
	return out;
}

inline std::string tohex(const uint8_t *p, size_t n)
{
	std::string s;
	char b[3];
	for (size_t i = 0; i < n; i++) {
		snprintf(b, sizeof(b), "%02x", p[i]);
		s += b;
	}
	return s;
}

// An RTU frame: the bytes with their CRC appended.
inline std::vector<uint8_t> rtu(const std::string &hex)
{
	std::vector<uint8_t> f = unhex(hex);
	uint16_t crc = crc16(f.data(), (unsigned)f.size());
	// The CRC goes low byte first: 0x1234 is appended as 34 12.
	f.push_back((uint8_t)(crc & 0xFF));
	f.push_back((uint8_t)(crc >> 8));
	return f;
}

class GatewayTest : public ::testing::Test {
protected:
	std::string dir;
	std::string logpath;
	int saved_stderr = -1;

	void SetUp() override
	{
		char tmpl[] = "/tmp/modbus-gw-unit.XXXXXX";
		// mkdtemp writes the final name into its argument, so the template must be a writable
		// array.
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		logpath = dir + "/gw.log";
		// Log lines also go to standard error: keep them out of the report.
		fflush(stderr);
		// Keeps the real standard error for TearDown to restore.
		saved_stderr = dup(2);
		int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(err, 2);
		close(err);
		cfg_init();
		// logw drops messages above this level, so tests can find those up to level 9.
		cfg.dbglvl = 9;
		ASSERT_EQ(log_init(logpath.c_str()), 0);
		queue_init(&queue);
		actconn = nullptr;
		// Zero also means TTY_PAUSE, so a completed request stays in CONN_TTY unless the test sets
		// TTY_READY.
		memset(&tty, 0, sizeof(tty));
		// Descriptor 0 is valid, so the zeroed field must become -1 or TearDown would close
		// standard input.
		tty.fd = -1;
		tty.line_speed = 9600;
		tty.bits_per_char = 10;
		delay_abort = 0;
	}

	void TearDown() override
	{
		while (queue.head) {
			// Closed first, because deleting frees the record that holds the descriptor. The peer
			// end is left to the test.
			close(queue.head->sd);
			queue_delete_elem(&queue, queue.head);
		}
		if (tty.fd >= 0)
			close(tty.fd);
		// Later log lines then no longer go to a file in the directory about to be removed.
		logfullname[0] = '\0';
		fflush(stderr);
		dup2(saved_stderr, 2);
		close(saved_stderr);
		std::string cmd = "rm -rf '" + dir + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}

	std::string log_text()
	{
		std::ifstream in(logpath);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	bool logged(const std::string &text) { return log_text().find(text) != std::string::npos; }

	size_t count_logged(const std::string &text)
	{
		std::string all = log_text();
		size_t n = 0;
		// Advancing by one character also counts overlapping matches: "aa" occurs twice in "aaa".
		for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1))
			n++;
		return n;
	}

	// A client whose socket is one end of a socket pair; `peer` is the other.
	conn_rec *new_client(int &peer)
	{
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		fcntl(sv[0], F_SETFL, O_NONBLOCK);
		// Both ends are non-blocking, so reading when nothing was sent returns at once instead of
		// hanging the test.
		fcntl(sv[1], F_SETFL, O_NONBLOCK);
		conn_rec *c = queue_new_elem(&queue);
		c->sd = sv[0];
		// The count already includes this client, so the first one's text ends in 1.
		snprintf(c->peer_text, sizeof(c->peer_text), "10.0.0.%d", queue.count);
		// Sets want_len to the header length, ready for conn_read_request.
		state_conn_set(c, CONN_HEADER);
		peer = sv[1];
		return c;
	}

	static void send_bytes(int fd, const std::vector<uint8_t> &b)
	{
		ASSERT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
	}

	static std::vector<uint8_t> recv_bytes(int fd)
	{
		std::vector<uint8_t> out(1024);
		ssize_t n = read(fd, out.data(), out.size());
		// End of file, an error and no data all give an empty vector.
		out.resize(n > 0 ? (size_t)n : 0);
		return out;
	}
};
