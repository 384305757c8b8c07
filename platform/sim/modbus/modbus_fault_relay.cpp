// modbus-fault-relay: the serial line between the gateway and a device.
//
//   modbus-fault-relay --link PATH --device DEVPATH [--speed BAUD] [--mode 8N1] [--log FILE]
//
// Creates a pseudo-terminal for the gateway (its slave named by PATH), opens
// the device's terminal DEVPATH, and carries bytes both ways no faster than
// the character time of the line. Each burst the device writes is one
// answer; faults change the next answers. Commands on standard input, one a
// line, each acknowledged by "ok" (or "error ...") on standard output:
//
//   drop N          drop the next N answers (N -1: every answer, "silent")
//   crc N           flip the last byte (the CRC) of the next N answers
//   delay N MS[,MS...]  hold the next N answers back for MS milliseconds (the
//                   i-th answer by the i-th value, the last value repeats)
//   lead N HEX      put the bytes HEX before the next N answers
//   trail N HEX     put the bytes HEX after the next N answers
//   swap N HEX      hand over the bytes HEX instead of the next N answers
//                   (another device's answer, a device that miscounts)
//   trickle N MS    leave MS milliseconds between the bytes of the next N answers
//   burst N         hand the next N answers over at once, without pacing
//   vanish MS       close the gateway's terminal and remove PATH; after MS
//                   milliseconds create a new one and point PATH at it
//   reset           clear every fault
//   stats           prints "requests R answers A" before "ok"
//
// The log file gets one line per event, with the monotonic time in
// microseconds: "T rq HEX" (a request from the gateway), "T rs HEX" (an
// answer as handed to the gateway), "T rs-end" (the last byte of what was
// queued for the gateway written to its terminal), "T drop HEX", "T vanish",
// "T back".
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "monotonic.h"
#include "sim_pty.h"

static volatile sig_atomic_t stop = 0;

static void on_signal(int)
{
	stop = 1;
}

struct item {
	uint8_t b;
	uint64_t not_before; // not on the line before this time
	uint64_t gap;        // extra silence before this byte
	bool burst;          // handed over without pacing
};

struct direction {
	int fd = -1;
	std::deque<item> q;
	uint64_t line_free = 0;
};

struct fault {
	int count = 0; // answers left; -1 every answer
	long arg = 0;
	std::vector<long> args; // delay: one value per answer
	size_t used = 0;
	std::string bytes;

	bool take()
	{
		if (count == 0)
			return false;
		if (count > 0)
			count--;
		return true;
	}
};

static struct {
	fault drop, crc, delay, lead, trail, trickle, burst, swap;
} faults;

static std::string link_path, device_path, log_path;
static FILE *logf;
static uint64_t char_ns;
static sim_pty gw;
static int dev_fd = -1;
static direction to_gw, to_dev;
static uint64_t back_at = 0;
static long requests = 0, answers = 0;

// `at`: the event's time when it is not now.
static void log_event(const char *what, const std::string &hex = "", uint64_t at = 0)
{
	if (!logf)
		return;
	fprintf(logf, "%llu %s%s%s\n", (unsigned long long)((at ? at : uint64_t(monotonic::now_ns())) / 1000), what, hex.empty() ? "" : " ",
	        hex.c_str());
	fflush(logf);
}

static void enqueue(direction &d, const uint8_t *p, size_t n, uint64_t not_before, uint64_t gap, bool burst)
{
	for (size_t i = 0; i < n; i++)
		d.q.push_back(item{p[i], not_before, i ? gap : 0, burst});
}

// Writes every byte that is due; returns the time the next one is due (0
// when none waits).
static uint64_t service(direction &d, uint64_t now)
{
	uint8_t buf[512];
	size_t n = 0;
	while (!d.q.empty() && n < sizeof(buf)) {
		const item &it = d.q.front();
		uint64_t start = d.line_free > it.not_before ? d.line_free : it.not_before;
		start += it.gap;
		uint64_t done = it.burst ? start : start + char_ns;
		if (done > now)
			break;
		buf[n++] = it.b;
		d.line_free = done;
		d.q.pop_front();
	}
	if (n && d.fd >= 0) {
		uint64_t at = uint64_t(monotonic::now_ns());
		ssize_t r = write(d.fd, buf, n);
		(void)r;
		if (&d == &to_gw && d.q.empty())
			log_event("rs-end", "", at);
	}
	if (d.q.empty())
		return 0;
	const item &it = d.q.front();
	uint64_t start = (d.line_free > it.not_before ? d.line_free : it.not_before) + it.gap;
	return it.burst ? start : start + char_ns;
}

static void answer(const uint8_t *p, size_t n)
{
	answers++;
	std::string a((const char *)p, n);
	if (faults.drop.take()) {
		log_event("drop", sim_hex(p, n));
		return;
	}
	if (faults.swap.take())
		a = faults.swap.bytes;
	if (faults.crc.take() && !a.empty())
		a.back() = (char)(a.back() ^ 0xFF);
	if (faults.lead.take())
		a = faults.lead.bytes + a;
	if (faults.trail.take())
		a += faults.trail.bytes;
	uint64_t now = uint64_t(monotonic::now_ns());
	uint64_t not_before = now;
	if (faults.delay.take()) {
		fault &d = faults.delay;
		long ms = d.args[d.used < d.args.size() ? d.used : d.args.size() - 1];
		d.used++;
		not_before += (uint64_t)ms * 1000000u;
	}
	uint64_t gap = faults.trickle.take() ? (uint64_t)faults.trickle.arg * 1000000u : 0;
	bool burst = faults.burst.take();
	log_event("rs", sim_hex((const uint8_t *)a.data(), a.size()));
	if (gw.master >= 0)
		enqueue(to_gw, (const uint8_t *)a.data(), a.size(), not_before, gap, burst);
}

static bool open_gateway_side()
{
	std::string error;
	if (!sim_pty_open(gw, link_path, error)) {
		fprintf(stderr, "modbus-fault-relay: %s\n", error.c_str());
		sim_pty_close(gw, "");
		return false;
	}
	to_gw.fd = gw.master;
	to_gw.q.clear();
	to_gw.line_free = 0;
	return true;
}

static std::string command(const std::string &line)
{
	std::istringstream in(line);
	std::string cmd;
	in >> cmd;
	if (cmd.empty())
		return "";
	if (cmd == "reset") {
		faults = decltype(faults){};
		return "ok";
	}
	if (cmd == "stats") {
		std::ostringstream out;
		out << "requests " << requests << " answers " << answers << "\nok";
		return out.str();
	}
	if (cmd == "vanish") {
		long ms = 0;
		in >> ms;
		sim_pty_close(gw, link_path);
		to_gw.fd = -1;
		to_gw.q.clear();
		back_at = uint64_t(monotonic::now_ns()) + (uint64_t)ms * 1000000u;
		log_event("vanish");
		return "ok";
	}
	fault *f = nullptr;
	if (cmd == "drop")
		f = &faults.drop;
	else if (cmd == "crc")
		f = &faults.crc;
	else if (cmd == "delay")
		f = &faults.delay;
	else if (cmd == "lead")
		f = &faults.lead;
	else if (cmd == "trail")
		f = &faults.trail;
	else if (cmd == "trickle")
		f = &faults.trickle;
	else if (cmd == "burst")
		f = &faults.burst;
	else if (cmd == "swap")
		f = &faults.swap;
	if (!f)
		return "error unknown command " + cmd;
	fault nf;
	if (!(in >> nf.count))
		return "error count missing";
	if (f == &faults.delay) {
		std::string list, item;
		if (!(in >> list))
			return "error milliseconds missing";
		std::istringstream items(list);
		while (std::getline(items, item, ','))
			nf.args.push_back(atol(item.c_str()));
		if (nf.args.empty())
			return "error milliseconds missing";
	} else if (f == &faults.trickle) {
		if (!(in >> nf.arg))
			return "error milliseconds missing";
	} else if (f == &faults.lead || f == &faults.trail || f == &faults.swap) {
		std::string hex;
		if (!(in >> hex) || !sim_unhex(hex, nf.bytes))
			return "error bytes missing";
	}
	*f = nf;
	return "ok";
}

static void usage()
{
	fprintf(stderr, "usage: modbus-fault-relay --link PATH --device DEVPATH [--speed BAUD] [--mode 8N1] [--log FILE]\n");
	exit(2);
}

int main(int argc, char **argv)
{
	int speed = 19200;
	std::string mode = "8N1";
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		auto next = [&]() -> std::string {
			if (i + 1 >= argc)
				usage();
			return argv[++i];
		};
		if (a == "--link")
			link_path = next();
		else if (a == "--device")
			device_path = next();
		else if (a == "--speed")
			speed = atoi(next().c_str());
		else if (a == "--mode")
			mode = next();
		else if (a == "--log")
			log_path = next();
		else
			usage();
	}
	if (link_path.empty() || device_path.empty() || speed <= 0)
		usage();
	char_ns = (uint64_t)sim_bits_per_char(mode) * 1000000000u / (uint64_t)speed;

	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);

	if (!log_path.empty())
		logf = fopen(log_path.c_str(), "a");
	dev_fd = open(device_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (dev_fd < 0 || !sim_raw(dev_fd)) {
		fprintf(stderr, "modbus-fault-relay: %s: %s\n", device_path.c_str(), strerror(errno));
		return 1;
	}
	to_dev.fd = dev_fd;
	if (!open_gateway_side())
		return 1;
	printf("ready\n");
	fflush(stdout);

	std::string in_line;
	bool stdin_open = true;
	while (!stop) {
		uint64_t now = uint64_t(monotonic::now_ns());
		if (back_at && now >= back_at) {
			back_at = 0;
			if (!open_gateway_side())
				return 1;
			log_event("back");
		}
		uint64_t due1 = service(to_gw, now);
		uint64_t due2 = service(to_dev, now);
		uint64_t wake = 0;
		for (uint64_t d : {due1, due2, back_at})
			if (d && (!wake || d < wake))
				wake = d;

		struct pollfd pfd[3];
		int n = 0;
		pfd[n++] = {dev_fd, POLLIN, 0};
		int gw_i = -1, in_i = -1;
		if (gw.master >= 0) {
			gw_i = n;
			pfd[n++] = {gw.master, POLLIN, 0};
		}
		if (stdin_open) {
			in_i = n;
			pfd[n++] = {0, POLLIN, 0};
		}
		struct timespec ts, *tsp = nullptr;
		if (wake) {
			uint64_t left = wake > now ? wake - now : 0;
			ts.tv_sec = (time_t)(left / 1000000000u);
			ts.tv_nsec = (long)(left % 1000000000u);
			tsp = &ts;
		}
		int rc = ppoll(pfd, (nfds_t)n, tsp, nullptr);
		if (rc < 0) {
			if (errno == EINTR)
				continue;
			perror("modbus-fault-relay: ppoll");
			return 1;
		}
		uint8_t buf[1024];
		if (pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) {
			ssize_t r = read(dev_fd, buf, sizeof(buf));
			if (r > 0)
				answer(buf, (size_t)r);
			else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
				fprintf(stderr, "modbus-fault-relay: device gone\n");
				break;
			}
		}
		if (gw_i >= 0 && (pfd[gw_i].revents & POLLIN)) {
			ssize_t r = read(gw.master, buf, sizeof(buf));
			if (r > 0) {
				requests++;
				log_event("rq", sim_hex(buf, (size_t)r));
				enqueue(to_dev, buf, (size_t)r, uint64_t(monotonic::now_ns()), 0, false);
			}
		}
		if (in_i >= 0 && (pfd[in_i].revents & (POLLIN | POLLHUP))) {
			ssize_t r = read(0, buf, sizeof(buf));
			if (r <= 0) {
				stdin_open = false;
				continue;
			}
			in_line.append((const char *)buf, (size_t)r);
			size_t nl;
			while ((nl = in_line.find('\n')) != std::string::npos) {
				std::string reply = command(in_line.substr(0, nl));
				in_line.erase(0, nl + 1);
				if (!reply.empty()) {
					printf("%s\n", reply.c_str());
					fflush(stdout);
				}
			}
		}
	}
	sim_pty_close(gw, link_path);
	close(dev_fd);
	return 0;
}
