// modbus-bench: the gateway against the physical floor of the line and a
// libmodbus RTU master on the same line. Run by hand (see README.md).
//
//   modbus-bench [--speeds 9600,115200] [--pause MS] [--quick]
//
// For each speed: the simulated RTU device behind the fault relay, which
// paces every byte at the line's character time; (a) the floor from the
// character time, (b) a libmodbus RTU master on the relay's terminal with
// the same pause between requests, (c) the gateway on that terminal with
// libmodbus and raw-socket TCP clients. Every transaction reads 10 holding
// registers (request 8 bytes, answer 25 bytes).
#include "sim_pty.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void sleep_s(double s)
{
	struct timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
	while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
	}
}

struct Proc {
	pid_t pid = -1;
	int out = -1;
};

static Proc spawn(const std::vector<std::string> &argv, bool pipe_out)
{
	Proc p;
	int fds[2] = {-1, -1};
	if (pipe_out && pipe(fds) < 0)
		exit(1);
	p.pid = fork();
	if (p.pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(pipe_out ? fds[1] : null, 1);
		dup2(null, 2);
		std::vector<char *> a;
		for (auto &s : argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		execv(a[0], a.data());
		_exit(127);
	}
	if (pipe_out) {
		close(fds[1]);
		p.out = fds[0];
	}
	return p;
}

static bool wait_ready(Proc &p)
{
	char buf[16] = {};
	struct pollfd pfd = {p.out, POLLIN, 0};
	if (poll(&pfd, 1, 5000) != 1)
		return false;
	return read(p.out, buf, sizeof(buf) - 1) > 0 && strncmp(buf, "ready", 5) == 0;
}

static void stop(Proc &p)
{
	if (p.pid > 0) {
		kill(p.pid, SIGTERM);
		for (int i = 0; i < 300; i++) {
			if (waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
				p.pid = -1;
				break;
			}
			sleep_s(0.01);
		}
		if (p.pid > 0) {
			kill(p.pid, SIGKILL);
			waitpid(p.pid, nullptr, 0);
		}
	}
	if (p.out >= 0)
		close(p.out);
	p = Proc();
}

static std::string read_file(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

// Nanoseconds the process has run on a processor.
static unsigned long long cpu_ns(pid_t pid)
{
	return strtoull(read_file("/proc/" + std::to_string(pid) + "/schedstat").c_str(), nullptr, 10);
}

// A field of /proc/PID/status in kB.
static long status_kb(pid_t pid, const std::string &field)
{
	std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(field + ":", 0) == 0)
			return atol(line.c_str() + field.size() + 1);
	return -1;
}

struct Stats {
	double median = 0, p99 = 0, mean = 0;
};

static Stats stats(std::vector<double> v)
{
	Stats s;
	if (v.empty())
		return s;
	std::sort(v.begin(), v.end());
	s.median = v[v.size() / 2];
	size_t i = (size_t)(0.99 * v.size() + 0.999999);
	s.p99 = v[std::min(v.size(), std::max<size_t>(i, 1)) - 1];
	for (double x : v)
		s.mean += x;
	s.mean /= v.size();
	return s;
}

static int connect_tcp(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (struct sockaddr *)&a, sizeof(a)) < 0) {
		close(fd);
		return -1;
	}
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	fcntl(fd, F_SETFL, O_NONBLOCK);
	return fd;
}

struct Load {
	double seconds = 0;
	std::vector<long> done; // transactions per client
	long total = 0;
	unsigned long long cpu = 0;
};

// n clients, each with one request of 10 registers always outstanding.
static Load closed_loop(int port, int n, double seconds, pid_t gw)
{
	Load l;
	std::vector<int> fd(n);
	std::vector<size_t> got(n, 0);
	l.done.assign(n, 0);
	for (int i = 0; i < n; i++)
		fd[i] = connect_tcp(port);
	sleep_s(0.2);
	auto send_rq = [&](int i) {
		uint8_t rq[12] = {(uint8_t)(i >> 8), (uint8_t)i, 0, 0, 0, 6, 1, 3, 0, (uint8_t)(i % 100), 0, 10};
		if (write(fd[i], rq, sizeof(rq)) != (ssize_t)sizeof(rq))
			fprintf(stderr, "modbus-bench: client %d: write failed\n", i);
		got[i] = 0;
	};
	unsigned long long cpu0 = cpu_ns(gw);
	double t0 = now_s(), end = t0 + seconds;
	for (int i = 0; i < n; i++)
		send_rq(i);
	std::vector<struct pollfd> p(n);
	std::vector<bool> waiting(n, true);
	int outstanding = n;
	// After the end no request is sent; the clients leave once their
	// replies are in, so that none stays queued in the gateway.
	while (now_s() < end || (outstanding > 0 && now_s() < end + 60)) {
		for (int i = 0; i < n; i++)
			p[i] = {fd[i], POLLIN, 0};
		if (poll(p.data(), (nfds_t)n, 50) <= 0)
			continue;
		for (int i = 0; i < n; i++) {
			if (!(p[i].revents & POLLIN))
				continue;
			uint8_t buf[64];
			ssize_t r = read(fd[i], buf, sizeof(buf));
			if (r <= 0) {
				fprintf(stderr, "modbus-bench: client %d closed\n", i);
				fd[i] = -1;
				if (waiting[i])
					outstanding--;
				waiting[i] = false;
				continue;
			}
			got[i] += (size_t)r;
			if (got[i] >= 6 + 23) {
				if (now_s() < end) {
					l.done[i]++;
					send_rq(i);
				} else if (waiting[i]) {
					waiting[i] = false;
					outstanding--;
				}
			}
		}
		if (l.seconds == 0 && now_s() >= end) {
			l.seconds = now_s() - t0;
			l.cpu = cpu_ns(gw) - cpu0;
		}
	}
	if (l.seconds == 0) {
		l.seconds = now_s() - t0;
		l.cpu = cpu_ns(gw) - cpu0;
	}
	for (long d : l.done)
		l.total += d;
	for (int f : fd)
		if (f >= 0)
			close(f);
	sleep_s(0.2);
	return l;
}

int main(int argc, char **argv)
{
	std::vector<int> speeds = {9600, 115200};
	int pause_ms = 20;
	bool quick = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--speeds" && i + 1 < argc) {
			speeds.clear();
			std::istringstream in(argv[++i]);
			std::string s;
			while (std::getline(in, s, ','))
				speeds.push_back(atoi(s.c_str()));
		} else if (a == "--pause" && i + 1 < argc) {
			pause_ms = atoi(argv[++i]);
		} else if (a == "--quick") {
			quick = true;
		} else {
			fprintf(stderr, "usage: modbus-bench [--speeds 9600,115200] [--pause MS] [--quick]\n");
			return 2;
		}
	}
	signal(SIGPIPE, SIG_IGN);
	char tmpl[] = "/tmp/modbus-bench.XXXXXX";
	if (!mkdtemp(tmpl))
		return 1;
	std::string dir = tmpl, devlink = dir + "/device", tty = dir + "/ttyS0";
	const double pause = pause_ms / 1000.0;

	printf("Modbus RTU-to-TCP gateway benchmark: 10 holding registers a transaction (8 + 25 bytes, 8N1),\n"
	       "pause between requests %d ms, the relay pacing each byte at the character time.\n\n",
	       pause_ms);
	for (int speed : speeds) {
		double chr = 10.0 / speed;
		Proc dev = spawn({MODBUS_SIM_DEVICE, "--link", devlink, "--speed", std::to_string(speed)}, true);
		if (!wait_ready(dev))
			return 1;
		Proc relay = spawn({MODBUS_FAULT_RELAY, "--link", tty, "--device", devlink, "--speed",
		                    std::to_string(speed)},
		                   true);
		if (!wait_ready(relay))
			return 1;
		int rounds = quick ? 30 : (speed < 20000 ? 100 : 300);

		// (a) the floor.
		double air = (8 + 25) * chr;
		printf("== %d bit/s ==\n", speed);
		printf("(a) floor: air time %.2f ms a transaction; with the pause %.1f transactions/s at most\n",
		       air * 1e3, 1.0 / (air + pause));

		// (b) a libmodbus RTU master on the same line.
		std::vector<double> direct;
		{
			modbus_t *m = modbus_new_rtu(tty.c_str(), speed, 'N', 8, 1);
			modbus_set_slave(m, 1);
			modbus_set_response_timeout(m, 2, 0);
			if (modbus_connect(m) < 0) {
				fprintf(stderr, "modbus-bench: %s: %s\n", tty.c_str(), modbus_strerror(errno));
				return 1;
			}
			uint16_t regs[10];
			for (int i = 0; i < rounds + 5; i++) {
				sleep_s(pause);
				double t = now_s();
				if (modbus_read_registers(m, 0, 10, regs) != 10)
					fprintf(stderr, "modbus-bench: direct read failed: %s\n", modbus_strerror(errno));
				else if (i >= 5)
					direct.push_back(now_s() - t);
			}
			modbus_close(m);
			modbus_free(m);
		}
		Stats sd = stats(direct);
		printf("(b) libmodbus RTU master: median %.2f ms, p99 %.2f ms (%zu transactions)\n", sd.median * 1e3,
		       sd.p99 * 1e3, direct.size());

		// (c) the gateway.
		int port = sim_free_port();
		Proc gw = spawn({MODBUS_GATEWAY, "-p", tty, "-s", std::to_string(speed), "-A", "127.0.0.1", "-P",
		                 std::to_string(port), "-L", "-", "-v", "0", "-R", std::to_string(pause_ms), "-C",
		                 "128"},
		                false);
		sleep_s(0.5);
		long hwm0 = status_kb(gw.pid, "VmHWM");
		std::vector<double> via;
		{
			modbus_t *c = modbus_new_tcp("127.0.0.1", port);
			modbus_set_slave(c, 1);
			modbus_set_response_timeout(c, 5, 0);
			if (modbus_connect(c) < 0) {
				fprintf(stderr, "modbus-bench: gateway: %s\n", modbus_strerror(errno));
				return 1;
			}
			int one = 1;
			setsockopt(modbus_get_socket(c), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			uint16_t regs[10];
			for (int i = 0; i < rounds + 5; i++) {
				// The request comes after the gateway's pause: the line is
				// ready and takes it at once.
				sleep_s(pause + 0.002);
				double t = now_s();
				if (modbus_read_registers(c, 0, 10, regs) != 10)
					fprintf(stderr, "modbus-bench: gateway read failed: %s\n", modbus_strerror(errno));
				else if (i >= 5)
					via.push_back(now_s() - t);
			}
			modbus_close(c);
			modbus_free(c);
		}
		Stats sg = stats(via);
		std::vector<double> added(via.size());
		printf("(c) gateway, one client: median %.2f ms, p99 %.2f ms\n", sg.median * 1e3, sg.p99 * 1e3);
		printf("    added latency against (b): median %.2f ms, p99 %.2f ms (two character times of\n"
		       "    silence before each request, %.2f ms, are part of it)\n",
		       (sg.median - sd.median) * 1e3, (sg.p99 - sd.p99) * 1e3, 2 * chr * 1e3);

		double tx = sg.median + pause; // one transaction with its pause
		printf("    throughput (closed loop, one request per client always waiting):\n");
		printf("    %8s %10s %12s %14s %16s\n", "clients", "tx/s", "tx/client", "share spread", "CPU/tx (us)");
		long hwm32 = -1, hwm128 = -1;
		for (int n : {1, 8, 32, 128}) {
			double seconds = std::max(quick ? 2.0 : 4.0, (quick ? 1.5 : 2.5) * n * tx);
			Load l = closed_loop(port, n, seconds, gw.pid);
			long lo = *std::min_element(l.done.begin(), l.done.end());
			long hi = *std::max_element(l.done.begin(), l.done.end());
			printf("    %8d %10.2f %12.2f %14ld %16.1f\n", n, l.total / l.seconds, (double)l.total / n, hi - lo,
			       l.total ? l.cpu / 1e3 / l.total : 0.0);
			if (n == 32)
				hwm32 = status_kb(gw.pid, "VmHWM");
			if (n == 128)
				hwm128 = status_kb(gw.pid, "VmHWM");
		}
		printf("    peak memory (VmHWM): %ld kB with 0 clients, %ld kB after 32, %ld kB after 128\n\n", hwm0,
		       hwm32, hwm128);
		fflush(stdout);
		stop(gw);
		stop(relay);
		stop(dev);
	}
	std::string cmd = "rm -rf '" + dir + "'";
	return system(cmd.c_str()) == 0 ? 0 : 1;
}
