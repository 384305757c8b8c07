/*
 * Runs the gateway against a simulated serial line, each program in a child process of its own,
 * and provides the TCP clients that talk to it. A test first starts the line, an optional device
 * with a relay in front of it, and then the gateway, which is given the relay's link as its port.
 * Requests go in through libmodbus or as raw bytes, and faults are ordered over the relay's
 * standard input. Results are read from the replies and from the log files in a directory made for
 * each test. At the end the children are stopped before their error output is checked and the
 * directory is removed.
 */
#include "harness.h"

#include "sim_pty.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

Proc Proc::spawn(const std::vector<std::string> &argv, bool pipe_in, bool pipe_out, const std::string &stdout_file,
                 const std::string &stderr_file)
{
	Proc p;
	int inp[2] = {-1, -1}, outp[2] = {-1, -1};
	// Close-on-exec keeps these pipe ends out of children started later, which could otherwise
	// hold a pipe open. The copies made by dup2() do not carry the flag, so the child keeps its
	// own.
	if (pipe_in && pipe2(inp, O_CLOEXEC) < 0)
		return p;
	if (pipe_out && pipe2(outp, O_CLOEXEC) < 0)
		return p;
	p.pid = fork();
	if (p.pid == 0) {
		if (pipe_in)
			dup2(inp[0], 0);
		else
			dup2(open("/dev/null", O_RDONLY), 0);
		if (pipe_out)
			dup2(outp[1], 1);
		else if (!stdout_file.empty())
			dup2(open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 1);
		if (!stderr_file.empty())
			dup2(open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
		// A child that dies by a signal leaves no core file behind.
		struct rlimit no_core = {0, 0};
		setrlimit(RLIMIT_CORE, &no_core);
		std::vector<char *> args;
		for (const auto &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		// Reached only if execv() failed. _exit() skips the exit handlers and the buffered output
		// copied from the test process, and 127 is the shell's code for a command that cannot be
		// run.
		_exit(127);
	}
	if (pipe_in) {
		close(inp[0]);
		p.in = inp[1];
	}
	if (pipe_out) {
		// The parent must drop its copy of the writing end, or reading would never see the end of
		// the stream after the child exits.
		close(outp[1]);
		p.out = outp[0];
	}
	return p;
}

// The timeout applies to each byte, not to the whole line. On a timeout or at the end of the
// stream the text so far is returned, so an empty result can also mean that nothing came. Reading
// single bytes leaves the following lines in the pipe.
std::string Proc::read_line(int timeout_ms)
{
	std::string line;
	char c;
	while (true) {
		struct pollfd pfd = {out, POLLIN, 0};
		if (poll(&pfd, 1, timeout_ms) != 1)
			return line;
		if (read(out, &c, 1) != 1)
			return line;
		if (c == '\n')
			return line;
		line += c;
	}
}

bool Proc::running()
{
	if (pid <= 0)
		return false;
	int st;
	pid_t r = waitpid(pid, &st, WNOHANG);
	if (r == pid) {
		// The child has now been reaped and its number may be reused, so pid is cleared to keep
		// later calls from waiting for or signalling a stranger.
		status = st;
		pid = -1;
		return false;
	}
	return true;
}

bool Proc::wait(int timeout_ms)
{
	for (int waited = 0; waited <= timeout_ms; waited += 10) {
		if (!running())
			return true;
		sleep_ms(10);
	}
	return false;
}

// A child that ignores the signal is killed after the timeout. The descriptors are set to -1 at
// the end, so a second call, such as the one in TearDown(), does not close them again.
void Proc::stop(int sig, int timeout_ms)
{
	if (running()) {
		kill(pid, sig);
		if (!wait(timeout_ms)) {
			kill(pid, SIGKILL);
			wait(5000);
		}
	}
	if (in >= 0)
		close(in);
	if (out >= 0)
		close(out);
	in = out = -1;
}

std::string read_file(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;
	// Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
	for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
		n++;
	return n;
}

std::vector<uint8_t> unhex(const std::string &h)
{
	std::string digits;
	for (char c : h)
		if (!isspace((unsigned char)c))
			digits += c;
	std::vector<uint8_t> out;
	// Digits are taken in pairs after the blanks are removed, so "01 03" gives two bytes; an odd
	// last digit is dropped.
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out.push_back((uint8_t)strtol(digits.substr(i, 2).c_str(), nullptr, 16));
	return out;
}

std::string hex(const uint8_t *p, size_t n)
{
	return sim_hex(p, n);
}

bool ipv6_loopback()
{
	int s = socket(AF_INET6, SOCK_STREAM, 0);
	if (s < 0)
		return false;
	struct sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_addr = in6addr_loopback;
	// Port 0 lets the kernel choose, so the bind fails only for want of the address itself and not
	// because a port is taken.
	bool ok = bind(s, (struct sockaddr *)&a, sizeof(a)) == 0;
	close(s);
	return ok;
}

std::string rtu_hex(const std::string &h)
{
	std::vector<uint8_t> b = unhex(h);
	uint16_t crc = sim_crc16(b.data(), b.size());
	// RTU frames carry the CRC with its low byte first.
	b.push_back((uint8_t)(crc & 0xFF));
	b.push_back((uint8_t)(crc >> 8));
	return hex(b);
}

bool listening(int port)
{
	char want[8];
	// The kernel's tables show ports as four hexadecimal digits after the address, so 502 is
	// looked for as ":01F6". State 0A is a listening socket. Reading the tables avoids a trial
	// connection, which the gateway would see as a client.
	snprintf(want, sizeof(want), ":%04X", port);
	for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
		std::istringstream in(read_file(table));
		std::string line;
		while (std::getline(in, line)) {
			std::istringstream l(line);
			std::string slot, local, remote, state;
			l >> slot >> local >> remote >> state;
			if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
				return true;
		}
	}
	return false;
}

void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	// When a signal interrupts the sleep, the time left is written back to ts and the loop sleeps
	// just that long.
	while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
	}
}

void GatewayWorld::SetUp()
{
	char tmpl[] = "/tmp/modbus-gw-system.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	tty = dir + "/ttyS0";
	devlink = dir + "/device";
	gwlog = dir + "/gw.log";
	relaylog = dir + "/relay.log";
	// Writing to a relay that has died then fails with an error the test can report. Ignored
	// signals stay ignored across execv(), so the children start with this setting as well.
	signal(SIGPIPE, SIG_IGN);
}

void GatewayWorld::TearDown()
{
	gw.stop();
	relay.stop();
	device.stop();
	// Under the sanitizers a report must fail the test.
	for (const char *f : {"/gw.stderr", "/relay.stderr", "/device.stderr"}) {
		std::string err = read_file(dir + f);
		EXPECT_EQ(err.find("runtime error:"), std::string::npos) << f << ":\n" << err;
		EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << f << ":\n" << err;
	}
	if (HasFailure()) {
		std::string tail = log();
		if (tail.size() > 6000)
			tail = tail.substr(tail.size() - 6000);
		std::cerr << "--- gateway log (end) ---\n" << tail << "--- relay log ---\n"
		          << read_file(relaylog).substr(0, 3000) << "--- gateway stdout ---\n"
		          << read_file(dir + "/gw.stdout") << "\n";
	}
	std::string cmd = "rm -rf '" + dir + "'";
	ASSERT_EQ(system(cmd.c_str()), 0);
}

void GatewayWorld::start_line(Device kind, const std::string &mode)
{
	if (kind != Device::NONE) {
		std::string prog = kind == Device::LIBMODBUS ? MODBUS_SIM_DEVICE : MODBUS_SCRIPT_DEVICE;
		device = Proc::spawn({prog, "--link", devlink, "--speed", std::to_string(speed), "--mode", mode}, false,
		                     true, "", dir + "/device.stderr");
		// The device says "ready" before the relay, which is given its link, is started.
		ASSERT_EQ(device.read_line(), "ready");
	}
	relay = Proc::spawn({MODBUS_FAULT_RELAY, "--link", tty, "--device", devlink, "--speed", std::to_string(speed),
	                     "--mode", mode, "--log", relaylog},
	                    true, true, "", dir + "/relay.stderr");
	ASSERT_EQ(relay.read_line(), "ready");
}

void GatewayWorld::start_gateway(const std::vector<std::string> &extra, const std::string &address,
                                 const std::vector<std::string> &prefix)
{
	// Another process may take the port between finding it and the gateway's bind, so a new port
	// is tried up to five times. A gateway that exits with no bind failure in its log ends the
	// attempts early.
	for (int attempt = 0; attempt < 5; attempt++) {
		port = sim_free_port();
		// The prefix comes before the gateway's path, so a test can run it under another program.
		// execv() does not search PATH, so the first word must then be a path.
		std::vector<std::string> argv = prefix;
		for (std::string a : {std::string(MODBUS_GATEWAY), std::string("-p"), tty, std::string("-s"),
		                      std::to_string(speed), std::string("-A"), address, std::string("-P"),
		                      std::to_string(port), std::string("-L"), gwlog, std::string("-v"), std::string("9")})
			argv.push_back(a);
		argv.insert(argv.end(), extra.begin(), extra.end());
		gw = Proc::spawn(argv, false, false, dir + "/gw.stdout", dir + "/gw.stderr");
		for (int i = 0; i < 500 && gw.running(); i++) {
			if (listening(port))
				return;
			sleep_ms(10);
		}
		if (!gw.running() && logged("unable to bind() socket") == 0)
			break;
		gw.stop();
	}
	FAIL() << "the gateway does not listen";
}

// Reply lines are joined without a separator until "ok" arrives. An error line fails the test, and
// an empty line, which is also what a timeout gives, ends the wait.
std::string GatewayWorld::relay_do(const std::string &command)
{
	std::string line = command + "\n";
	EXPECT_EQ(write(relay.in, line.data(), line.size()), (ssize_t)line.size());
	std::string reply;
	while (true) {
		std::string l = relay.read_line();
		if (l == "ok")
			return reply;
		EXPECT_EQ(l.rfind("error", 0), std::string::npos) << command << ": " << l;
		if (l.empty() || l.rfind("error", 0) == 0)
			return reply;
		reply += l;
	}
}

bool GatewayWorld::wait_log(const std::string &what, int timeout_ms, size_t times)
{
	for (int waited = 0; waited <= timeout_ms; waited += 10) {
		// The whole log is counted each time, so lines written before the call count towards the
		// wanted number.
		if (logged(what) >= times)
			return true;
		sleep_ms(10);
	}
	return false;
}

std::vector<std::string> GatewayWorld::events(const std::string &kind)
{
	std::vector<std::string> out;
	for (const sim_relay_event &e : sim_relay_events(read_file(relaylog), kind))
		out.push_back(e.hex);
	return out;
}

std::vector<uint64_t> GatewayWorld::event_times(const std::string &kind)
{
	std::vector<uint64_t> out;
	for (const sim_relay_event &e : sim_relay_events(read_file(relaylog), kind))
		out.push_back(e.us);
	return out;
}

Client::Client(int port, int unit, double timeout_s, const char *address)
{
	ctx = modbus_new_tcp(address, port);
	modbus_set_slave(ctx, unit);
	// The seconds are split into whole seconds and microseconds: 1.5 becomes 1 and 500000.
	modbus_set_response_timeout(ctx, (uint32_t)timeout_s, (uint32_t)((timeout_s - (uint32_t)timeout_s) * 1e6));
	connected = modbus_connect(ctx) == 0;
}

Client::~Client()
{
	modbus_close(ctx);
	modbus_free(ctx);
}

Raw::Raw(int port, const char *address)
{
	struct sockaddr_storage ss = {};
	socklen_t len;
	auto *a4 = (struct sockaddr_in *)&ss;
	auto *a6 = (struct sockaddr_in6 *)&ss;
	// The address is tried as IPv4 first and taken as IPv6 if that fails; the storage is large
	// enough for both forms.
	if (inet_pton(AF_INET, address, &a4->sin_addr) == 1) {
		a4->sin_family = AF_INET;
		a4->sin_port = htons((uint16_t)port);
		len = sizeof(*a4);
	} else {
		inet_pton(AF_INET6, address, &a6->sin6_addr);
		a6->sin6_family = AF_INET6;
		a6->sin6_port = htons((uint16_t)port);
		len = sizeof(*a6);
	}
	fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (connect(fd, (struct sockaddr *)&ss, len) < 0) {
		close(fd);
		fd = -1;
	}
}

Raw::~Raw()
{
	close_now();
}

void Raw::close_now()
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

void Raw::send_hex(const std::string &h)
{
	std::vector<uint8_t> b = unhex(h);
	ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
}

// Only quiet 10 ms polls count towards the timeout, so steady data can extend the call. At most n
// bytes are taken and later ones stay in the socket; fewer come back if the peer closes or time
// runs out.
std::vector<uint8_t> Raw::recv(size_t n, int timeout_ms)
{
	std::vector<uint8_t> out;
	uint8_t buf[512];
	int waited = 0;
	while (out.size() < n && waited <= timeout_ms) {
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 10) == 1) {
			ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
			if (r <= 0)
				break;
			out.insert(out.end(), buf, buf + r);
		} else {
			waited += 10;
		}
	}
	return out;
}

// If data is waiting, this takes one byte of it and returns false, so expected replies should be
// read first.
bool Raw::closed(int timeout_ms)
{
	struct pollfd p = {fd, POLLIN, 0};
	if (poll(&p, 1, timeout_ms) != 1)
		return false;
	char c;
	ssize_t r = ::recv(fd, &c, 1, 0);
	// A socket closed with unread bytes in it is reset.
	return r == 0 || (r < 0 && errno == ECONNRESET);
}
