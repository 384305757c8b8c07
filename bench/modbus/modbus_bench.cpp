// modbus-bench: the gateway against the physical floor of the line and a
// libmodbus RTU master on the same line. Run by hand (see README.md); its
// quick run (--speeds 115200 --quick) is the ctest entry bench_modbus_quick.
//
//   modbus-bench [--speeds 9600,115200] [--pause MS] [--quick]
//
// For each speed: the simulated RTU device behind the fault relay, which
// paces every byte at the line's character time; (a) the floor from the
// character time, (b) a libmodbus RTU master on the relay's terminal with
// the same pause between requests, (c) the gateway on that terminal with
// libmodbus and raw-socket TCP clients. Three exchanges: a read of 10 holding
// registers (request 8 bytes, answer 25 bytes), the same read beyond the
// device's map (answer: exception 02, 5 bytes) and a read/write of multiple
// registers (function 23, 10 written and 10 read: 33 and 25 bytes). The
// gateway's added latency is split at the line with the relay's log: client
// request to the first request byte on the line, and the last answer byte on
// the line to the reply's last byte at the client.
#include "monotonic.h"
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
	return monotonic::now_ns() / 1e9;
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

// One kind of exchange, run alike through an RTU master and a TCP client.
struct Exchange {
	const char *name;
	int request_len, answer_len; // on the line, CRC included
	bool (*run)(modbus_t *m);
};

static bool read_plain(modbus_t *m)
{
	uint16_t regs[10];
	return modbus_read_registers(m, 0, 10, regs) == 10;
}

// The device's map ends at 2000: it answers exception 02.
static bool read_beyond(modbus_t *m)
{
	uint16_t regs[10];
	return modbus_read_registers(m, 2000, 10, regs) < 0 && errno == EMBXILADD;
}

// Writes the values the registers hold already, so that the map stays.
static bool write_and_read(modbus_t *m)
{
	uint16_t src[10], dst[10];
	for (int i = 0; i < 10; i++)
		src[i] = (uint16_t)(100 + i);
	return modbus_write_and_read_registers(m, 100, 10, src, 0, 10, dst) == 10 && dst[9] == 9;
}

static const Exchange exchanges[] = {
	{"read 10 registers (3)", 8, 25, read_plain},
	{"exception 02 (3 -> 0x83)", 8, 5, read_beyond},
	{"read/write 10+10 (23)", 33, 25, write_and_read},
};
static const size_t n_exchanges = sizeof(exchanges) / sizeof(exchanges[0]);

// Start and end (monotonic seconds) of every exchange that succeeded.
struct Run {
	std::vector<std::pair<double, double>> spans;
	int failed = 0;

	std::vector<double> latencies() const
	{
		std::vector<double> v;
		for (auto &s : spans)
			v.push_back(s.second - s.first);
		return v;
	}
};

// `rounds` exchanges (after 3 not counted), each `wait` seconds after the
// last, for at most `budget` seconds but at least `least`: an exchange that
// waits out a response time must not make the run last minutes.
static Run measure(modbus_t *m, const Exchange &x, int rounds, int least, double budget, double wait)
{
	Run r;
	double end = now_s() + budget;
	for (int i = 0; i < rounds + 3 && (i < least + 3 || now_s() < end); i++) {
		sleep_s(wait);
		double t = now_s();
		bool ok = x.run(m);
		double t1 = now_s();
		if (!ok) {
			fprintf(stderr, "modbus-bench: %s failed: %s\n", x.name, modbus_strerror(errno));
			r.failed++;
		} else if (i >= 3) {
			r.spans.push_back({t, t1});
		}
	}
	return r;
}

// Times (monotonic seconds) of one kind of event in the relay's log.
static std::vector<double> relay_times(const std::string &log, const std::string &kind)
{
	std::vector<double> out;
	for (const sim_relay_event &e : sim_relay_events(log, kind))
		out.push_back(e.us / 1e6);
	std::sort(out.begin(), out.end());
	return out;
}

// The gateway's added latency of a run, split at the line.
struct Split {
	std::vector<double> to_line;   // client's request -> first request byte on the line
	std::vector<double> on_line;   // first request byte -> last answer byte
	std::vector<double> to_client; // last answer byte -> the reply at the client
	int resent = 0;                // exchanges with more than one request on the line
};

static Split split(const Run &r, const std::string &log)
{
	Split s;
	std::vector<double> rq = relay_times(log, "rq"), end = relay_times(log, "rs-end");
	for (auto &span : r.spans) {
		auto a = std::lower_bound(rq.begin(), rq.end(), span.first);
		auto a_end = std::upper_bound(rq.begin(), rq.end(), span.second);
		auto b = std::upper_bound(end.begin(), end.end(), span.second);
		if (a == a_end || b == end.begin() || *(b - 1) < *a)
			continue;
		double first_rq = *a, last_byte = *(b - 1);
		s.to_line.push_back(first_rq - span.first);
		s.on_line.push_back(last_byte - first_rq);
		s.to_client.push_back(span.second - last_byte);
		if (a_end - a > 1)
			s.resent++;
	}
	return s;
}

static modbus_t *rtu_master(const std::string &tty, int speed)
{
	modbus_t *m = modbus_new_rtu(tty.c_str(), speed, 'N', 8, 1);
	modbus_set_slave(m, 1);
	modbus_set_response_timeout(m, 2, 0);
	if (modbus_connect(m) < 0) {
		fprintf(stderr, "modbus-bench: %s: %s\n", tty.c_str(), modbus_strerror(errno));
		modbus_free(m);
		return nullptr;
	}
	return m;
}

static modbus_t *tcp_client(int port)
{
	modbus_t *c = modbus_new_tcp("127.0.0.1", port);
	modbus_set_slave(c, 1);
	// Longer than the gateway's response time and retries: an answer it
	// waits out is measured, not lost.
	modbus_set_response_timeout(c, 5, 0);
	if (modbus_connect(c) < 0) {
		fprintf(stderr, "modbus-bench: gateway: %s\n", modbus_strerror(errno));
		modbus_free(c);
		return nullptr;
	}
	int one = 1;
	setsockopt(modbus_get_socket(c), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	return c;
}

static void done_with(modbus_t *m)
{
	modbus_close(m);
	modbus_free(m);
}

static double ms(double s)
{
	return s * 1e3;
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
	int broken = 0; // figures that could not be taken

	printf("Modbus RTU-to-TCP gateway benchmark (8N1, pause between requests %d ms, the relay pacing\n"
	       "each byte at the character time). Exchanges:\n",
	       pause_ms);
	for (const Exchange &x : exchanges)
		printf("  %-26s request %2d bytes, answer %2d bytes\n", x.name, x.request_len, x.answer_len);
	printf("\n");
	for (int speed : speeds) {
		double chr = 10.0 / speed;
		std::string relaylog = dir + "/relay-" + std::to_string(speed) + ".log";
		Proc dev = spawn({MODBUS_SIM_DEVICE, "--link", devlink, "--speed", std::to_string(speed)}, true);
		if (!wait_ready(dev))
			return 1;
		Proc relay = spawn({MODBUS_FAULT_RELAY, "--link", tty, "--device", devlink, "--speed",
		                    std::to_string(speed), "--log", relaylog},
		                   true);
		if (!wait_ready(relay))
			return 1;
		int rounds = quick ? 20 : (speed < 20000 ? 100 : 300);
		int least = quick ? 2 : 5;
		double budget = quick ? 2 : 30;

		// (a) the floor.
		printf("== %d bit/s ==\n", speed);
		for (const Exchange &x : exchanges) {
			double air = (x.request_len + x.answer_len) * chr;
			printf("(a) floor, %-26s air time %6.2f ms; with the pause %5.1f exchanges/s at most\n", x.name,
			       ms(air), 1.0 / (air + pause));
		}

		// (b) a libmodbus RTU master on the same line.
		Stats direct[n_exchanges];
		{
			modbus_t *m = rtu_master(tty, speed);
			if (!m)
				return 1;
			for (size_t k = 0; k < n_exchanges; k++) {
				Run r = measure(m, exchanges[k], rounds, least, budget, pause);
				direct[k] = stats(r.latencies());
				if (r.spans.empty())
					broken++;
				printf("(b) libmodbus RTU master, %-26s median %6.2f ms, p99 %6.2f ms (%zu exchanges%s)\n",
				       exchanges[k].name, ms(direct[k].median), ms(direct[k].p99), r.spans.size(),
				       r.failed ? ", some failed" : "");
			}
			done_with(m);
		}

		// (c) the gateway.
		int port = sim_free_port();
		Proc gw = spawn({MODBUS_GATEWAY, "-p", tty, "-s", std::to_string(speed), "-A", "127.0.0.1", "-P",
		                 std::to_string(port), "-L", "-", "-v", "0", "-R", std::to_string(pause_ms), "-C",
		                 "128"},
		                false);
		sleep_s(0.5);
		long hwm0 = status_kb(gw.pid, "VmHWM");
		Run via[n_exchanges];
		{
			modbus_t *c = tcp_client(port);
			if (!c)
				return 1;
			// Each request comes after the gateway's pause: the line is
			// ready and takes it at once.
			for (size_t k = 0; k < n_exchanges; k++)
				via[k] = measure(c, exchanges[k], rounds, least, budget, pause + 0.002);
			done_with(c);
		}
		std::string log = read_file(relaylog);
		printf("(c) gateway, one libmodbus TCP client: latency, its difference to (b), and where it goes\n"
		       "    (ms; \"to line\": the client's request to the first request byte on the line,\n"
		       "    \"on line\": to the last answer byte on the line, \"to client\": from there to the\n"
		       "    reply's last byte at the client):\n");
		printf("    %-26s %8s %8s %8s %8s %8s %8s %8s %8s %8s %6s\n", "exchange", "median", "p99", "added",
		       "added99", "to line", "p99", "on line", "to clnt", "p99", "count");
		for (size_t k = 0; k < n_exchanges; k++) {
			Stats sg = stats(via[k].latencies());
			Split sp = split(via[k], log);
			Stats a = stats(sp.to_line), l = stats(sp.on_line), b = stats(sp.to_client);
			if (via[k].spans.empty() || sp.to_line.empty())
				broken++;
			printf("    %-26s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %6zu\n", exchanges[k].name,
			       ms(sg.median), ms(sg.p99), ms(sg.median - direct[k].median), ms(sg.p99 - direct[k].p99),
			       ms(a.median), ms(a.p99), ms(l.median), ms(b.median), ms(b.p99), via[k].spans.size());
			if (via[k].failed || sp.resent || sp.to_line.size() != via[k].spans.size())
				printf("    %-26s %d failed, %d sent more than once, %zu not found in the line's log\n", "",
				       via[k].failed, sp.resent, via[k].spans.size() - sp.to_line.size());
		}
		printf("    two character times of silence the gateway keeps before each request: %.2f ms\n"
		       "    (part of \"to line\")\n",
		       ms(2 * chr));

		Stats sg = stats(via[0].latencies());
		double tx = sg.median + pause; // one transaction with its pause
		printf("    throughput (closed loop, one read of 10 registers per client always waiting):\n");
		printf("    %8s %10s %12s %14s %16s\n", "clients", "tx/s", "tx/client", "share spread", "CPU/tx (us)");
		long hwm32 = -1, hwm128 = -1;
		for (int n : {1, 8, 32, 128}) {
			double seconds = quick ? std::max(0.5, 0.5 * n * tx) : std::max(4.0, 2.5 * n * tx);
			Load l = closed_loop(port, n, seconds, gw.pid);
			long lo = *std::min_element(l.done.begin(), l.done.end());
			long hi = *std::max_element(l.done.begin(), l.done.end());
			if (l.total == 0)
				broken++;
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
	if (system(cmd.c_str()) != 0)
		return 1;
	if (broken) {
		fprintf(stderr, "modbus-bench: %d figures could not be taken\n", broken);
		return 1;
	}
	printf("modbus-bench: done\n");
	return 0;
}
