// The gateway as a program among real peers: a libmodbus or scripted RTU
// device on a pseudo-terminal, the fault relay between it and the gateway,
// and TCP clients (libmodbus and raw sockets).
#pragma once

#include <gtest/gtest.h>

#include <modbus.h>
#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A child process with optional pipes to its standard input and output.
struct Proc {
	pid_t pid = -1;
	int in = -1;  // its standard input, when piped
	int out = -1; // its standard output, when piped
	int status = -1;

	static Proc spawn(const std::vector<std::string> &argv, bool pipe_in, bool pipe_out,
	                  const std::string &stdout_file = "", const std::string &stderr_file = "");
	// A line of its standard output, "" after the time-out.
	std::string read_line(int timeout_ms = 5000);
	bool running();
	// Waits for the end; returns true when it ended within the time.
	bool wait(int timeout_ms);
	// Sends the signal and waits; kills it when it does not end.
	void stop(int sig = SIGTERM, int timeout_ms = 5000);
	bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

std::string read_file(const std::string &path);
size_t count_of(const std::string &text, const std::string &what);
std::vector<uint8_t> unhex(const std::string &hex);
std::string hex(const uint8_t *p, size_t n);
inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }
void sleep_ms(int ms);
bool ipv6_loopback();
// The RTU frame of the bytes (their CRC appended), in hex.
std::string rtu_hex(const std::string &hex);
// True when a socket listens on the port (any address).
bool listening(int port);

enum class Device { LIBMODBUS, SCRIPT, NONE };

// One world: device, relay and gateway in a private directory.
class GatewayWorld : public ::testing::Test {
protected:
	std::string dir, tty, devlink, gwlog, relaylog;
	int port = 0;
	int speed = 115200;
	Proc device, relay, gw;

	void SetUp() override;
	void TearDown() override;

	// Starts the device (unit 1) and the relay.
	void start_line(Device kind = Device::LIBMODBUS, const std::string &mode = "8N1");
	// Starts the gateway on the relay's terminal with these extra options
	// (after -p, -s, -A, -P, -L and -v 9); waits until it listens.
	void start_gateway(const std::vector<std::string> &extra = {}, const std::string &address = "127.0.0.1",
	                   const std::vector<std::string> &prefix = {});
	// Sends a command to the relay; returns its reply lines before "ok".
	std::string relay_do(const std::string &command);

	std::string log() { return read_file(gwlog); }
	size_t logged(const std::string &what) { return count_of(log(), what); }
	// Waits until the gateway's log holds the text `times` times.
	bool wait_log(const std::string &what, int timeout_ms = 5000, size_t times = 1);
	// The relay's events of one kind ("rq", "rs", ...), their bytes in hex.
	std::vector<std::string> events(const std::string &kind);
	std::vector<uint64_t> event_times(const std::string &kind);
};

// A libmodbus TCP client with a response time-out longer than the
// gateway's retries.
struct Client {
	modbus_t *ctx = nullptr;
	explicit Client(int port, int unit = 1, double timeout_s = 10, const char *address = "127.0.0.1");
	~Client();
	bool connected = false;
};

// A raw TCP client.
struct Raw {
	int fd = -1;
	explicit Raw(int port, const char *address = "127.0.0.1");
	~Raw();
	void send_hex(const std::string &hex);
	// Up to n bytes, waiting at most timeout_ms for them.
	std::vector<uint8_t> recv(size_t n, int timeout_ms = 5000);
	// True when the gateway closed the connection within the time.
	bool closed(int timeout_ms = 3000);
	void close_now();
};
