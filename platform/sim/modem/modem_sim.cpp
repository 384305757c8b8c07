// Simulated Quectel EC2x/EC200T modem: plays the modem's AT command port on a
// pseudo-terminal, answering as its scenario file says, and keeps a symbolic
// link to the terminal's current slave side. It logs, with time stamps, what
// it received and sent.
//
//   modem-sim --scenario FILE --link PATH [--control-link PATH] [--log FILE] [--pidfile FILE]
//
// --control-link keeps a second link, to a terminal that stands for the
// modem's QMI control device (a character device that is there while the
// modem is; nothing is served on it).
//
// SIGHUP reads the scenario again (answer counters start anew); SIGINT and
// SIGTERM end it and remove the link.
#include "monotonic.h"
#include "scenario.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

using namespace modemsim;

namespace {

const size_t MAX_COMMAND = 2048;     // longer input lines are cut
const size_t MAX_PENDING_OUT = 65536; // written but not yet taken by the pty

using monotonic::now_ms;

// Makes data printable so that each log record stays on one line; the backslash is doubled to keep
// escapes distinct from literal text.
std::string escape(const std::string &s)
{
	std::string out;
	// Unsigned, so that a byte such as 0xff prints as \xff and not as a sign-extended int.
	for (unsigned char c : s) {
		switch (c) {
		case '\r': out += "\\r"; break;
		case '\n': out += "\\n"; break;
		case '\t': out += "\\t"; break;
		case '\\': out += "\\\\"; break;
		default:
			if (c < 0x20 || c >= 0x7f) {
				char buf[8];
				snprintf(buf, sizeof buf, "\\x%02x", c);
				out += buf;
			} else {
				out += (char)c;
			}
		}
	}
	return out;
}

// A list of steps being played: an answer, or one firing of an unsolicited report.
struct Runner {
	// A copy of the scenario's steps, so an answer being played survives a reload that replaces
	// the scenario.
	std::vector<Step> steps;
	size_t next = 0;
	// Time in now_ms() terms before which the next step must not run.
	int64_t due = 0;
	bool active = false;

	// Replaces whatever was being played; an empty list leaves the runner inactive.
	void start(const std::vector<Step> &s, int64_t now)
	{
		steps = s;
		next = 0;
		due = now;
		active = !steps.empty();
	}
};

// Run-time state of one unsolicited report. Entry i belongs to sc.urcs[i], so both vectors must
// keep the same size.
struct UrcState {
	bool armed = false;
	bool triggered = false; // its command came since the port appeared
	int64_t due = 0;
	// Firings so far, compared with the report's count; kept over a hang-up, cleared by a reload.
	int sent = 0;
	Runner run;
};

// The whole modem. Input bytes collect in inbuf, complete commands wait in queue, answer plays one
// at a time, and outq holds bytes the terminal has not taken yet. Everything runs on the main
// loop's thread, so there is no locking.
struct Sim {
	std::string scenario_path, link_path, control_path;
	FILE *log = stdout;
	Scenario sc;

	int master = -1, slave = -1;
	std::string slave_name;
	int ctl_master = -1, ctl_slave = -1;
	bool present = false;
	// When the port is to appear; -1 means nothing is scheduled.
	int64_t appear_due = -1;

	// Live echo setting and variables, copied from the scenario when the port appears; a reload
	// leaves them alone until the next appearance.
	bool echo = true;
	std::map<std::string, std::string> vars;
	std::string inbuf;
	std::deque<std::string> queue;
	Runner answer;
	std::vector<UrcState> urcs;
	std::string outq;

	void logf(const char *event, const std::string &data = std::string())
	{
		// Wall-clock time for the reader of the log; scheduling uses now_ms() instead, so a clock
		// change does not move the steps.
		struct timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		fprintf(log, "%lld.%06ld %s%s%s\n", (long long)ts.tv_sec, ts.tv_nsec / 1000, event,
		        data.empty() ? "" : " ", escape(data).c_str());
		fflush(log);
	}

	// Brings the port up and resets the modem to its power-on state. Returns false on failure,
	// which makes run_due() end the program.
	bool appear(int64_t now)
	{
		master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
		if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) {
			fprintf(stderr, "modem-sim: cannot create a pseudo-terminal: %s\n", strerror(errno));
			return false;
		}
		slave_name = ptsname(master);
		// Holding the slave open keeps the master readable while nobody
		// else has the port open, and lets the line start raw.
		slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (slave < 0) {
			fprintf(stderr, "modem-sim: cannot open %s: %s\n", slave_name.c_str(), strerror(errno));
			return false;
		}
		// The line is made raw before the link exists, so a client that follows the link does not
		// meet the terminal's default echo and line editing.
		struct termios tio;
		if (tcgetattr(slave, &tio) == 0) {
			cfmakeraw(&tio);
			cfsetispeed(&tio, B115200);
			cfsetospeed(&tio, B115200);
			tcsetattr(slave, TCSANOW, &tio);
		}
		// Built beside the real path and renamed over it, so the link changes in one step; a
		// leftover temporary link would make symlink() fail.
		std::string tmp = link_path + ".new";
		unlink(tmp.c_str());
		if (symlink(slave_name.c_str(), tmp.c_str()) < 0 || rename(tmp.c_str(), link_path.c_str()) < 0) {
			fprintf(stderr, "modem-sim: cannot link %s to %s: %s\n", link_path.c_str(),
			        slave_name.c_str(), strerror(errno));
			unlink(tmp.c_str());
			return false;
		}
		if (!control_path.empty() && !control_appear())
			return false;
		present = true;
		appear_due = -1;
		echo = sc.echo;
		vars = sc.vars;
		// After a hang-up the entries already exist and keep their sent counts; at the first
		// appearance this creates them.
		urcs.resize(sc.urcs.size());
		for (size_t i = 0; i < sc.urcs.size(); i++) {
			// Reports without a trigger command are timed from the appearance: after_ms 500 at
			// time 2000 is due at 2500. The others wait for start_command().
			if (sc.urcs[i].after_command.empty()) {
				urcs[i].armed = true;
				urcs[i].due = now + sc.urcs[i].after_ms;
			}
		}
		logf("appear", slave_name);
		return true;
	}

	// The control device node: a terminal of its own, linked at control_path.
	bool control_appear()
	{
		ctl_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
		if (ctl_master < 0 || grantpt(ctl_master) < 0 || unlockpt(ctl_master) < 0) {
			fprintf(stderr, "modem-sim: cannot create a pseudo-terminal: %s\n", strerror(errno));
			return false;
		}
		std::string name = ptsname(ctl_master);
		ctl_slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		std::string tmp = control_path + ".new";
		unlink(tmp.c_str());
		if (ctl_slave < 0 || symlink(name.c_str(), tmp.c_str()) < 0 ||
		    rename(tmp.c_str(), control_path.c_str()) < 0) {
			fprintf(stderr, "modem-sim: cannot link %s to %s: %s\n", control_path.c_str(), name.c_str(),
			        strerror(errno));
			unlink(tmp.c_str());
			return false;
		}
		logf("control", name);
		return true;
	}

	// Does nothing when no control terminal is open, so callers need not check whether one was
	// asked for.
	void control_hangup()
	{
		if (ctl_master < 0)
			return;
		unlink(control_path.c_str());
		close(ctl_master);
		if (ctl_slave >= 0)
			close(ctl_slave);
		ctl_master = ctl_slave = -1;
	}

	// Takes the port away and drops all half-done traffic. Closing the master is what a client
	// with the slave open notices as a hang-up.
	void hangup(int reappear_ms, int64_t now)
	{
		if (!present)
			return;
		control_hangup();
		unlink(link_path.c_str());
		close(master);
		close(slave);
		master = slave = -1;
		present = false;
		inbuf.clear();
		queue.clear();
		outq.clear();
		answer.active = false;
		// Counts of unsolicited reports run over the whole life: a report
		// with a count is not repeated because the port came back.
		for (auto &u : urcs) {
			int sent = u.sent;
			u = UrcState();
			u.sent = sent;
		}
		// A negative reappear_ms leaves the port gone; 0 makes it due at once, on the next
		// run_due().
		appear_due = reappear_ms >= 0 ? now + reappear_ms : -1;
		logf("hangup", reappear_ms >= 0 ? "reappear in " + std::to_string(reappear_ms) + " ms" : "");
	}

	void flush_out()
	{
		while (present && !outq.empty()) {
			// The master is non-blocking and may take only part of the data; the rest stays in
			// outq until main sees POLLOUT.
			ssize_t n = write(master, outq.data(), outq.size());
			if (n > 0) {
				outq.erase(0, (size_t)n);
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			break; // EAGAIN: poll for room
		}
	}

	void send(const std::string &text, const char *what)
	{
		if (!present || text.empty())
			return;
		// Text that does not fit is dropped whole, not cut: with 65000 bytes pending, 600 more
		// would exceed 65536.
		if (outq.size() + text.size() > MAX_PENDING_OUT) {
			logf("drop", text);
			return;
		}
		// Logged when queued, which can be before the client's side takes the bytes.
		logf(what, text);
		outq += text;
		flush_out();
	}

	// Runs the runner's steps that are due. Returns false when a hang-up
	// ended everything.
	bool play(Runner &r, int64_t now)
	{
		// A delay moves due forward and so ends the loop. WRITE, DELAY 200, WRITE started at 1000
		// writes at 1000, then at 1200 or later. A trailing delay keeps the runner active, which
		// holds back the next command.
		while (r.active && r.due <= now) {
			if (r.next >= r.steps.size()) {
				r.active = false;
				break;
			}
			const Step &st = r.steps[r.next++];
			switch (st.kind) {
			case Step::WRITE:
				send(st.text, "tx");
				break;
			case Step::DELAY:
				r.due = now + st.ms;
				break;
			case Step::SET_ECHO:
				echo = st.flag;
				break;
			case Step::SET:
				vars[st.name] = st.value;
				break;
			case Step::HANGUP:
				// For a report, hangup() overwrites the very runner r refers to, so neither r nor
				// st may be used after this call.
				hangup(st.ms, now);
				return false;
			}
		}
		return true;
	}

	bool conditions_hold(const Rule &r)
	{
		for (auto &kv : r.when) {
			auto it = vars.find(kv.first);
			// A variable that is not set counts as empty, so a condition asking for an empty value
			// holds for it.
			if (it == vars.end() ? !kv.second.empty() : it->second != kv.second)
				return false;
		}
		return true;
	}

	// Decides what one command causes: it first arms the reports waiting for it, then starts the
	// first usable rule, a built-in OK, or the fallback answer.
	void start_command(const std::string &cmd, int64_t now)
	{
		for (size_t i = 0; i < sc.urcs.size(); i++) {
			UrcState &u = urcs[i];
			if (!sc.urcs[i].after_command.empty() && !u.triggered &&
			    command_matches(sc.urcs[i].after_command, cmd)) {
				// Repeating the command does not restart the report's timer until the port has
				// come back or the scenario is reloaded.
				u.triggered = true;
				u.armed = true;
				u.due = now + sc.urcs[i].after_ms;
			}
		}
		bool ate = command_matches("ATE0", cmd) || command_matches("ATE1", cmd) ||
		           command_matches("ATE", cmd);
		// Plain ATE switches the echo off like ATE0. The value matters only when ate is true.
		bool echo_after = !(command_matches("ATE0", cmd) || command_matches("ATE", cmd));
		for (auto &r : sc.rules) {
			// Rules are tried in file order and a negative times means no limit. A used-up rule is
			// passed over, so a later one with the same match can take its place.
			if ((r.times >= 0 && r.used >= r.times) || !command_matches(r.match, cmd) || !conditions_hold(r))
				continue;
			r.used++;
			std::vector<Step> steps;
			// ATE0/ATE1 switch the echo when the rule accepts them.
			if (ate && !r.echo_given && r.final_result == "OK")
				steps.push_back(Step{Step::SET_ECHO, {}, 0, echo_after, {}, {}});
			steps.insert(steps.end(), r.steps.begin(), r.steps.end());
			answer.start(steps, now);
			return;
		}
		// Without a matching rule, AT and the echo commands still get OK.
		if (ate || command_matches("AT", cmd)) {
			std::vector<Step> steps;
			if (ate)
				steps.push_back(Step{Step::SET_ECHO, {}, 0, echo_after, {}, {}});
			steps.push_back(Step{Step::WRITE, frame_line("OK"), 0, false, {}, {}});
			answer.start(steps, now);
			return;
		}
		if (cmd.size() < 2 || toupper((unsigned char)cmd[0]) != 'A' || toupper((unsigned char)cmd[1]) != 'T')
			return; // not a command: a modem stays silent
		// Plays the fallback for AT commands no rule answered.
		answer.start(sc.fallback.steps, now);
	}

	void on_input(const char *buf, size_t n, int64_t now)
	{
		// Echoed with the setting in force on arrival. The command is carried out later, so ATE0
		// itself is still echoed.
		if (echo) {
			std::string e(buf, n);
			logf("echo", e);
			outq += e;
			flush_out();
		}
		for (size_t i = 0; i < n; i++) {
			char c = buf[i];
			// Only a carriage return ends a command. In "AT\r\nATI\r" the line feed becomes
			// leading white space of the second command and is stripped, giving "AT" and "ATI".
			if (c == '\r') {
				size_t b = inbuf.find_first_not_of(" \t\n");
				std::string cmd = b == std::string::npos ? std::string() : inbuf.substr(b);
				inbuf.clear();
				if (!cmd.empty()) {
					logf("rx", cmd);
					queue.push_back(cmd);
				}
			} else if (inbuf.size() < MAX_COMMAND) {
				// Bytes beyond the limit are discarded until the next carriage return, so the
				// command is kept but shortened.
				inbuf += c;
			}
		}
		(void)now;
	}

	// Runs everything that is due; returns the time of the next due thing (-1: none).
	int64_t run_due(int64_t now)
	{
		if (!present && appear_due >= 0 && now >= appear_due && !appear(now))
			exit(1);
		if (!present)
			return appear_due;
		for (size_t i = 0; present && i < urcs.size(); i++) {
			UrcState &u = urcs[i];
			if (u.armed && u.due <= now && (sc.urcs[i].count < 0 || u.sent < sc.urcs[i].count)) {
				u.sent++;
				u.run.start(sc.urcs[i].steps, now);
				// Timed from now, not from the missed due time, so a late wake-up does not cause a
				// burst of reports.
				if (sc.urcs[i].every_ms > 0)
					u.due = now + sc.urcs[i].every_ms;
				else
					u.armed = false;
			}
			// A hang-up has cleared all other work, so the reappearance is the one thing left to
			// wait for.
			if (!play(u.run, now))
				return appear_due;
		}
		// One answer at a time: the next command starts after the previous answer's last step and
		// delay. A command met with silence leaves answer inactive, so the loop goes straight on.
		while (present) {
			if (!answer.active && !queue.empty()) {
				std::string cmd = queue.front();
				queue.pop_front();
				start_command(cmd, now);
			}
			if (!play(answer, now))
				return appear_due;
			if (answer.active || queue.empty())
				break;
		}
		int64_t next = -1;
		auto take = [&](int64_t t) {
			if (next < 0 || t < next)
				next = t;
		};
		if (answer.active)
			take(answer.due);
		for (size_t i = 0; i < urcs.size(); i++) {
			// The count test matters: a repeating report stays armed after its last firing, and
			// its past due time would otherwise make poll() return at once forever.
			if (urcs[i].armed && (sc.urcs[i].count < 0 || urcs[i].sent < sc.urcs[i].count))
				take(urcs[i].due);
			if (urcs[i].run.active)
				take(urcs[i].run.due);
		}
		return next;
	}
};

// Signals reach the main loop as bytes in this pipe, which poll() watches together with the
// terminal.
int sig_pipe[2] = {-1, -1};

void on_signal(int sig)
{
	// write() is allowed in a signal handler but may change errno, which the interrupted code
	// might be about to read.
	int saved = errno;
	unsigned char c = (unsigned char)sig;
	if (write(sig_pipe[1], &c, 1) < 0) {
	}
	errno = saved;
}

void usage(FILE *f)
{
	fprintf(f, "usage: modem-sim --scenario FILE --link PATH [--control-link PATH] [--log FILE] [--pidfile FILE]\n");
}

} // namespace

int main(int argc, char **argv)
{
	Sim sim;
	std::string log_path, pidfile;
	static const struct option opts[] = {
		{"scenario", required_argument, nullptr, 's'},
		{"link", required_argument, nullptr, 'l'},
		{"control-link", required_argument, nullptr, 'c'},
		{"log", required_argument, nullptr, 'o'},
		{"pidfile", required_argument, nullptr, 'p'},
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0},
	};
	int c;
	while ((c = getopt_long(argc, argv, "s:l:c:o:p:h", opts, nullptr)) != -1) {
		switch (c) {
		case 's': sim.scenario_path = optarg; break;
		case 'l': sim.link_path = optarg; break;
		case 'c': sim.control_path = optarg; break;
		case 'o': log_path = optarg; break;
		case 'p': pidfile = optarg; break;
		case 'h': usage(stdout); return 0;
		default: usage(stderr); return 2;
		}
	}
	if (optind != argc || sim.scenario_path.empty() || sim.link_path.empty()) {
		usage(stderr);
		return 2;
	}
	std::string err;
	if (!load_scenario(sim.scenario_path, sim.sc, err)) {
		fprintf(stderr, "modem-sim: %s\n", err.c_str());
		return 1;
	}
	if (!log_path.empty() && log_path != "-") {
		sim.log = fopen(log_path.c_str(), "a");
		if (!sim.log) {
			fprintf(stderr, "modem-sim: cannot open log %s: %s\n", log_path.c_str(), strerror(errno));
			return 1;
		}
	}
	// Created before the handlers that write to it. Non-blocking, so a full pipe cannot stall the
	// handler and the draining loop in main ends when the pipe is empty.
	if (pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
		perror("modem-sim: pipe");
		return 1;
	}
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGHUP, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);
	if (!pidfile.empty()) {
		FILE *f = fopen(pidfile.c_str(), "w");
		// fclose() is checked too, since buffered output may fail only when it is flushed.
		if (!f || fprintf(f, "%d\n", (int)getpid()) < 0 || fclose(f) != 0) {
			fprintf(stderr, "modem-sim: cannot write %s\n", pidfile.c_str());
			return 1;
		}
	}

	sim.logf("start", sim.scenario_path);
	// The first appearance goes through run_due() just like one after a hang-up.
	sim.appear_due = now_ms() + sim.sc.appear_ms;
	for (;;) {
		int64_t now = now_ms();
		int64_t next = sim.run_due(now);
		int timeout = -1;
		// With next 1500 and now 1200 poll() waits 300 ms; overdue work gives 0, and no work at
		// all leaves -1, which waits for input or a signal.
		if (next >= 0)
			timeout = next > now ? (int)(next - now) : 0;
		struct pollfd pfd[2] = {{sig_pipe[0], POLLIN, 0}, {sim.master, 0, 0}};
		int nfds = 1;
		if (sim.present) {
			// POLLOUT is asked for only with output pending; a writable terminal would otherwise
			// wake the loop continuously.
			pfd[1].events = POLLIN | (sim.outq.empty() ? 0 : POLLOUT);
			nfds = 2;
		}
		int r = poll(pfd, nfds, timeout);
		if (r < 0) {
			if (errno == EINTR)
				continue;
			perror("modem-sim: poll");
			break;
		}
		if (pfd[0].revents & POLLIN) {
			unsigned char s;
			bool quit = false;
			while (read(sig_pipe[0], &s, 1) == 1) {
				if (s == SIGHUP) {
					// Parsed into a separate object, so a broken file leaves the running scenario
					// untouched.
					Scenario fresh;
					if (load_scenario(sim.scenario_path, fresh, err)) {
						sim.sc = fresh;
						// Stops reports being played and resets their counts; the loop below arms
						// the untriggered ones, timed from the reload.
						sim.urcs.assign(sim.sc.urcs.size(), UrcState());
						int64_t t = now_ms();
						for (size_t i = 0; i < sim.sc.urcs.size(); i++) {
							if (sim.sc.urcs[i].after_command.empty()) {
								sim.urcs[i].armed = true;
								sim.urcs[i].due = t + sim.sc.urcs[i].after_ms;
							}
						}
						sim.logf("reload", sim.scenario_path);
					} else {
						fprintf(stderr, "modem-sim: %s (kept the old scenario)\n", err.c_str());
						sim.logf("reload-failed", err);
					}
				} else {
					quit = true;
				}
			}
			if (quit)
				break;
		}
		if (nfds == 2 && sim.present) {
			if (pfd[1].revents & POLLOUT)
				sim.flush_out();
			if (pfd[1].revents & POLLIN) {
				char buf[4096];
				ssize_t n = read(sim.master, buf, sizeof buf);
				if (n > 0)
					sim.on_input(buf, (size_t)n, now_ms());
			}
		}
	}
	if (sim.present) {
		sim.control_hangup();
		unlink(sim.link_path.c_str());
		close(sim.master);
		close(sim.slave);
	}
	sim.logf("exit");
	return 0;
}
