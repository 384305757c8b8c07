// netifd: the network daemon, as far as the protocol handlers need it.
//
// For every interface section of /etc/config/network whose protocol has a
// handler in /lib/netifd/proto (learnt from `SCRIPT '' dump`), it serves
// network.interface.NAME (up, down, status, notify_proto), runs the handler's
// set-up and tear-down, each in a process of its own, runs the command the
// handler asks for and, when that command ends, tears the interface down and
// sets it up again (unless its restarts are blocked or it is unavailable).
// `network` serves restart and reload. Interfaces going up and down are
// announced as bus events "network.interface" {"action": "ifup"|"ifdown",
// "interface": NAME}.
//
// Every notification and every step is appended, one JSON object a line, to
// /tmp/netifd.log (mode 0600); handler output goes to the system log under
// the interface's name.
#include "monotonic.h"
#include "proto.h"
#include "ubus.h"
#include "uci.h"
#include "uloop.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Children also start with this as their working directory, so scripts can include their
// neighbours by relative path.
const char *const PROTO_DIR = "/lib/netifd/proto";
const char *const LOG_FILE = "/tmp/netifd.log";
const int RETRY_MS = 1000;      // pause before an interface is set up again
const int KILL_GRACE_MS = 5000; // a command still running this long after its tear-down is killed
// run_dump blocks the whole daemon while it waits, so this is the longest that one script's output
// can hold up the event loop.
const int DUMP_TIMEOUT_MS = 10000;
// Longer than KILL_GRACE_MS, so that a stubborn command can still be killed and its interface
// finished before shutdown stops waiting.
const int SHUTDOWN_MS = 15000;

// A value of -1 means there is no log, and record then skips the write. main opens it once with
// O_CLOEXEC, so handlers do not inherit it.
int g_log_fd = -1;

// Wall-clock time, for log stamps. Uptimes use now_seconds, which is monotonic and does not jump
// when the clock is set.
double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

json_object *strings(const std::vector<std::string> &v)
{
	json_object *a = json_object_new_array();
	for (auto &s : v)
		json_object_array_add(a, json_object_new_string_len(s.data(), int(s.size())));
	return a;
}

// Appends one event to the log; takes `fields` (may be null).
void record(const std::string &iface, const char *event, json_object *fields = nullptr)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, "time", json_object_new_double(now_s()));
	if (!iface.empty())
		json_object_object_add(o, "interface", json_object_new_string(iface.c_str()));
	json_object_object_add(o, "event", json_object_new_string(event));
	if (fields) {
		// The foreach only lends the values. json_object_get takes a reference for the new object,
		// as dropping fields afterwards would otherwise free them while they are still in use.
		json_object_object_foreach(fields, k, v)
			json_object_object_add(o, k, json_object_get(v));
		json_object_put(fields);
	}
	std::string line = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	line += '\n';
	json_object_put(o);
	// The line and its newline go out in one write on a descriptor opened with O_APPEND, so
	// entries are not mixed together.
	if (g_log_fd >= 0 && write(g_log_fd, line.data(), line.size()) < 0) {
		// The log is a help for whoever looks; losing a line stops nothing.
	}
}

// Takes over the caller's reference to v.
json_object *fields1(const char *k, json_object *v)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, k, v);
	return o;
}

// Turns a raw wait status into log fields: an exit with code 3 gives {"status":3}, a death by
// SIGTERM gives {"signal":15}.
json_object *exit_fields(int status)
{
	json_object *o = json_object_new_object();
	if (WIFEXITED(status))
		json_object_object_add(o, "status", json_object_new_int(WEXITSTATUS(status)));
	else if (WIFSIGNALED(status))
		json_object_object_add(o, "signal", json_object_new_int(WTERMSIG(status)));
	return o;
}

// A child process with its standard output and error read line by line.
class Child {
public:
	using LineHandler = std::function<void(const std::string &)>;
	using ExitHandler = std::function<void(int status)>;

	Child(LineHandler on_line, ExitHandler on_exit) : on_line_(std::move(on_line)), on_exit_(std::move(on_exit)) {}
	// Closes the output but does not signal the process. An unfinished last line may still be
	// passed to on_line_ here, so whatever that handler refers to must outlive the Child.
	~Child()
	{
		close_out();
	}

	// Starts argv (no shell) in a process group of its own, with `extra`
	// added to the environment. False when it could not be started.
	bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extra, std::string &err)
	{
		int p[2];
		// Close-on-exec keeps other children from holding this pipe's write end, which would delay
		// the end of output. The copies made by dup2 in the child do not carry the flag and
		// survive the exec.
		if (pipe2(p, O_CLOEXEC) < 0) {
			err = strerror(errno);
			return false;
		}
		std::vector<std::string> env;
		for (char **e = environ; *e; e++) {
			std::string s = *e;
			bool replaced = false;
			// Compares up to and including the "=". For "ERROR=5" that is the six characters
			// "ERROR=", so an inherited ERROR is replaced but ERROR_X is kept. Entries must have
			// the form NAME=VALUE.
			for (auto &x : extra)
				replaced = replaced || s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
			if (!replaced)
				env.push_back(s);
		}
		env.insert(env.end(), extra.begin(), extra.end());
		// These arrays point into the strings of argv and env, which must not change before
		// execve. They are built before the fork so that the child has no memory to allocate.
		std::vector<char *> av, ev;
		for (auto &a : argv)
			av.push_back(const_cast<char *>(a.c_str()));
		av.push_back(nullptr);
		for (auto &e : env)
			ev.push_back(const_cast<char *>(e.c_str()));
		ev.push_back(nullptr);
		pid_t pid = fork();
		if (pid < 0) {
			err = strerror(errno);
			close(p[0]);
			close(p[1]);
			return false;
		}
		if (pid == 0) {
			// Set here and again in the parent, so the group exists whichever process runs first,
			// and signal_group works as soon as start returns.
			setpgid(0, 0);
			// The signal mask and ignored signals pass through an exec. main ignores SIGPIPE and
			// SIGHUP, and without this reset every handler and command would ignore them too.
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			signal(SIGPIPE, SIG_DFL);
			signal(SIGHUP, SIG_DFL);
			int null = open("/dev/null", O_RDONLY);
			// If descriptor 0 was closed, open returns 0 itself, and closing it would leave the
			// child without standard input.
			if (null >= 0 && null != 0) {
				dup2(null, 0);
				close(null);
			}
			dup2(p[1], 1);
			dup2(p[1], 2);
			if (chdir(PROTO_DIR) < 0 && chdir("/") < 0) {
			}
			// No PATH search takes place, so av[0] must be a path. If this fails, the message goes
			// into the pipe and shows up as a line of output, and 127 is the code shells use for a
			// command that was not found.
			execve(av[0], av.data(), ev.data());
			dprintf(2, "netifd: cannot run %s: %s\n", av[0], strerror(errno));
			_exit(127);
		}
		// The parent has to give up its copy of the write end, or reading would never reach the
		// end of the output.
		close(p[1]);
		setpgid(pid, pid);
		pid_ = pid;
		fd_ = p[0];
		// drain reads until nothing is left; on a blocking descriptor its last read would stop the
		// whole event loop.
		fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
		watch_.reset(new uloop::Fd(fd_, [this](uloop::Fd &, unsigned) { drain(); }));
		watch_->add(uloop::READ);
		proc_.reset(new uloop::Process([this](uloop::Process &, int status) { exited(status); }));
		proc_->add(pid);
		return true;
	}

	pid_t pid() const { return pid_; }
	// Already false when on_exit_ is called, because exited clears pid_ first. The daemon's exit
	// callbacks rely on that.
	bool running() const { return pid_ > 0; }

	void signal_pid(int sig)
	{
		// The guard matters: with pid_ at -1, kill(-1) would signal every process it may reach,
		// and the negated form in signal_group would hit process 1.
		if (pid_ > 0)
			kill(pid_, sig);
	}

	// The negative id addresses the whole process group, so programs started by a handler script
	// are reached as well, not just the shell.
	void signal_group(int sig)
	{
		if (pid_ > 0)
			kill(-pid_, sig);
	}

private:
	// Splits the output into lines whatever the read sizes. After "ab\ncd" the handler gets "ab",
	// and "cd" waits in pending_ for its newline or the end of the output.
	void drain()
	{
		char buf[4096];
		for (;;) {
			ssize_t n = read(fd_, buf, sizeof buf);
			if (n > 0) {
				pending_.append(buf, size_t(n));
				size_t nl;
				while ((nl = pending_.find('\n')) != std::string::npos) {
					std::string line = pending_.substr(0, nl);
					pending_.erase(0, nl + 1);
					on_line_(line);
				}
				continue;
			}
			if (n < 0 && (errno == EAGAIN || errno == EINTR))
				return;
			close_out(); // end of output
			return;
		}
	}

	void close_out()
	{
		// The watch goes before the descriptor is closed, so the loop does not keep polling a
		// number that a later open may reuse.
		watch_.reset();
		if (fd_ >= 0) {
			// A last line without a newline is still delivered.
			if (!pending_.empty())
				on_line_(pending_);
			pending_.clear();
			close(fd_);
			fd_ = -1;
		}
	}

	void exited(int status)
	{
		// Output still in the pipe belongs before the exit.
		if (fd_ >= 0)
			drain();
		pid_ = -1;
		// The callback may destroy this Child and on_exit_ with it, so a local copy is called and
		// no member may be touched afterwards.
		ExitHandler cb = on_exit_;
		cb(status); // may destroy this object
	}

	LineHandler on_line_;
	ExitHandler on_exit_;
	pid_t pid_ = -1;
	int fd_ = -1;
	std::string pending_;
	std::unique_ptr<uloop::Fd> watch_;
	std::unique_ptr<uloop::Process> proc_;
};

using netifd::Handler;

// The state runs DOWN, ACTIVE, TEARDOWN and back to DOWN, by way of start_setup, begin_teardown
// and finish_down. ACTIVE begins when the set-up starts; whether there is a link is kept apart in
// up. Callbacks hold plain pointers to this object, so it must stay at one address and be retired
// through drop_interface.
struct Interface {
	enum State { DOWN, ACTIVE, TEARDOWN };

	std::string name;
	uci::Section section;
	Handler handler;
	ubus::Object object;
	bool registered = false;

	State state = DOWN;
	bool up = false;        // the handler reported the link up
	bool want_up = true;    // autostart, ifup / ifdown
	// Starts with the handler's value and is changed by its AVAILABLE notice. start_setup refuses
	// while it is false, even after an explicit ifup.
	bool available = false;
	// Set by the handler to stop automatic retries; an ifup or a new configuration clears it.
	bool blocked = false;
	bool removed = false;   // to be dropped once down
	bool have_next = false; // a changed configuration waits for the tear-down
	uci::Section next_section;
	Handler next_handler;
	std::vector<std::string> errors;

	std::string l3_device;
	double up_since = 0;
	std::vector<netifd::Address> addresses;
	std::vector<netifd::Route> routes;
	std::vector<std::string> dns;

	// Each is set while its process has not been seen to end. The exit callbacks move it into
	// later_, so a null pointer also means that this step is over.
	std::unique_ptr<Child> setup, teardown, command;
	bool teardown_after_setup = false;
	std::string error_env; // ERROR=... for the tear-down after the command ended
	uloop::Timeout retry, kill_timer;
};

// Everything runs on one event loop without locks. Bus methods start work and return, and progress
// comes from child exits, handler notices and timers. begin_teardown can be called in any state,
// and each way down ends in finish_down, which decides what happens next.
class Daemon {
public:
	bool init()
	{
		ctx_ = ubus::Context::connect();
		if (!ctx_ || ctx_->add_uloop() != ubus::STATUS_OK)
			return false;
		network_.name = "network";
		network_.methods = {
			{"restart", [this](ubus::Context &, ubus::Request &, json_object *) { return restart(); }},
			{"reload", [this](ubus::Context &, ubus::Request &, json_object *) { return reload(); }},
			{"get_proto_handlers", [this](ubus::Context &, ubus::Request &req, json_object *) {
				 return proto_handlers(req);
			 }},
		};
		int st = ctx_->add_object(network_);
		if (st != ubus::STATUS_OK) {
			fprintf(stderr, "netifd: cannot add object network: %s\n", ubus::strerror(st));
			return false;
		}
		interfaces_.name = "network.interface";
		interfaces_.methods = {
			{"dump", [this](ubus::Context &, ubus::Request &req, json_object *) { return dump(req); }},
		};
		st = ctx_->add_object(interfaces_);
		if (st != ubus::STATUS_OK) {
			fprintf(stderr, "netifd: cannot add object network.interface: %s\n", ubus::strerror(st));
			return false;
		}
		record("", "start");
		std::map<std::string, uci::Section> cfg;
		std::map<std::string, Handler> handlers;
		load(cfg, handlers);
		// All interfaces are on the bus before the first set-up starts, so a handler can find its
		// notify_proto. The lookup by protocol cannot fail, because load keeps only sections whose
		// handler it found.
		for (auto &kv : cfg)
			add_interface(kv.second, handlers.at(*kv.second.get("proto")));
		for (auto &i : ifaces_)
			if (i->want_up && i->available)
				start_setup(*i);
		return true;
	}

	// SIGTERM: every interface down, then the end.
	void shutdown()
	{
		// Set first, because it makes start_setup refuse and lets finish_down end the loop once
		// the last interface is down.
		shutting_down_ = true;
		record("", "shutdown");
		for (auto &i : ifaces_) {
			i->want_up = false;
			i->retry.cancel();
			begin_teardown(*i);
		}
		uloop::Timeout limit([](uloop::Timeout &) { uloop::end(); });
		limit.set(SHUTDOWN_MS);
		// Built-in protocols come down within begin_teardown, so everything may be down already;
		// running the loop then would just wait for the limit.
		if (!all_down())
			uloop::run();
		// Whatever still runs when the limit is reached is killed with its process group. For
		// children that have ended this does nothing.
		for (auto &i : ifaces_)
			for (Child *c : {i->setup.get(), i->teardown.get(), i->command.get()})
				if (c)
					c->signal_group(SIGKILL);
	}

private:
	// ------------------------------------------------------------ configuration

	// The interfaces of the network package that have a handler, and the
	// handlers.
	void load(std::map<std::string, uci::Section> &cfg, std::map<std::string, Handler> &handlers)
	{
		// The handlers come first because they decide which sections count. If the package cannot
		// be read, cfg stays empty and callers see a configuration without interfaces.
		handlers = scan_handlers();
		uci::Context uci;
		const uci::Package *p = uci.load("network");
		if (!p) {
			fprintf(stderr, "netifd: cannot read the network configuration: %s\n", uci.error().c_str());
			return;
		}
		for (const uci::Section *s : p->sections_of("interface")) {
			const std::string *proto = s->get("proto");
			// The section name becomes part of the bus object's name, so anonymous sections are
			// left out.
			if (!proto || !handlers.count(*proto) || s->anonymous)
				continue;
			cfg[s->name] = *s;
		}
	}

	std::map<std::string, Handler> scan_handlers()
	{
		std::map<std::string, Handler> out;
		// Scripts are scanned before the built-ins are added, so a script that offers a protocol
		// of the same name takes the place of the built-in one.
		scan_scripts(out);
		for (auto &h : netifd::builtin_handlers())
			if (!out.count(h.name))
				out[h.name] = h;
		return out;
	}

	void scan_scripts(std::map<std::string, Handler> &out)
	{
		glob_t g;
		std::string pat = std::string(PROTO_DIR) + "/*.sh";
		// Also non-zero when no script matches. Matches come back sorted by name, and the first
		// script to declare a protocol keeps it.
		if (glob(pat.c_str(), 0, nullptr, &g) != 0)
			return;
		for (size_t i = 0; i < g.gl_pathc; i++) {
			std::string script = g.gl_pathv[i];
			std::string text;
			if (!run_dump(script, text))
				continue;
			std::vector<std::string> errors;
			for (auto &h : netifd::parse_dump(script, text, errors)) {
				if (!out.count(h.name))
					out[h.name] = h;
			}
			for (auto &e : errors)
				fprintf(stderr, "netifd: %s\n", e.c_str());
		}
		globfree(&g);
	}

	// Runs `/bin/sh SCRIPT '' dump` to its end and returns what it printed.
	bool run_dump(const std::string &script, std::string &text)
	{
		int p[2];
		if (pipe2(p, O_CLOEXEC) < 0)
			return false;
		pid_t pid = fork();
		if (pid < 0) {
			close(p[0]);
			close(p[1]);
			return false;
		}
		if (pid == 0) {
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			signal(SIGPIPE, SIG_DFL);
			int null = open("/dev/null", O_RDONLY);
			if (null > 0) {
				dup2(null, 0);
				close(null);
			}
			dup2(p[1], 1);
			if (chdir(PROTO_DIR) < 0) {
			}
			// The empty string and "dump" stand where handler_argv puts the protocol name and the
			// action.
			execl("/bin/sh", "sh", script.c_str(), "", "dump", (char *)nullptr);
			_exit(127);
		}
		close(p[1]);
		int64_t start = monotonic::now_ms();
		char buf[4096];
		for (;;) {
			// The limit covers the whole run and is worked out afresh on each pass, so steady
			// output does not extend it: 4000 ms after the start, poll waits at most 6000 ms more.
			long left = DUMP_TIMEOUT_MS - long(monotonic::now_ms() - start);
			if (left <= 0) {
				fprintf(stderr, "netifd: %s dump did not end, killed\n", script.c_str());
				kill(pid, SIGKILL);
				break;
			}
			struct pollfd pfd = {p[0], POLLIN, 0};
			int r = poll(&pfd, 1, int(left));
			if (r < 0 && errno == EINTR)
				continue;
			if (r <= 0)
				continue;
			ssize_t n = read(p[0], buf, sizeof buf);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			text.append(buf, size_t(n));
		}
		close(p[0]);
		int status;
		// Collects the child in every case, including after the kill. A killed script did not exit
		// by itself, so the result is false and the caller ignores the partial text.
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
		return WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}

	// An absent or unreadable "auto" option counts as yes.
	static bool autostart(const uci::Section &s)
	{
		bool b = true;
		const std::string *v = s.get("auto");
		if (v && !netifd::parse_bool(*v, b))
			b = true;
		return b;
	}

	Interface *find(const std::string &name)
	{
		for (auto &i : ifaces_)
			if (i->name == name)
				return i.get();
		return nullptr;
	}

	// Reads both the handler and the section, so it must run after these have been replaced. A
	// changed configuration thereby lifts a block and forgets old errors.
	void reset_runtime(Interface &i)
	{
		i.available = i.handler.available;
		i.blocked = false;
		i.errors.clear();
		i.want_up = autostart(i.section);
	}

	void add_interface(const uci::Section &s, const Handler &h)
	{
		std::unique_ptr<Interface> p(new Interface);
		Interface &i = *p;
		i.name = s.name;
		i.section = s;
		i.handler = h;
		reset_runtime(i);
		Interface *ip = p.get();
		// The timer holds a plain pointer, which stays valid because moving the unique_ptr does
		// not move the object. The conditions are checked again when it fires, as they may have
		// changed during the pause.
		i.retry.set_handler([this, ip](uloop::Timeout &) {
			if (ip->state == Interface::DOWN && ip->want_up && ip->available && !ip->blocked && !restarting_)
				start_setup(*ip);
		});
		i.kill_timer.set_handler([ip](uloop::Timeout &) {
			if (ip->command)
				ip->command->signal_group(SIGKILL);
		});
		std::string name = i.name;
		i.object.name = "network.interface." + name;
		// These methods capture the name and not the pointer. Each call looks the interface up
		// again, so a call for one that was dropped gets "not found" and does not touch freed
		// memory.
		i.object.methods = {
			{"up", [this, name](ubus::Context &, ubus::Request &, json_object *) { return if_up(name); }},
			{"down", [this, name](ubus::Context &, ubus::Request &, json_object *) { return if_down(name); }},
			{"status", [this, name](ubus::Context &, ubus::Request &req, json_object *) {
				 return if_status(name, req);
			 }},
			{"notify_proto", [this, name](ubus::Context &, ubus::Request &, json_object *args) {
				 return notify(name, args);
			 }},
		};
		ifaces_.push_back(std::move(p));
		// If this fails, the interface is still managed but cannot be reached over the bus;
		// registered then stays false and drop_interface does not try to remove the object.
		int st = ctx_->add_object(ip->object);
		if (st == ubus::STATUS_OK)
			ip->registered = true;
		else
			fprintf(stderr, "netifd: cannot add object %s: %s\n", ip->object.name.c_str(), ubus::strerror(st));
	}

	void drop_interface(Interface &i)
	{
		if (i.registered)
			ctx_->remove_object(i.object);
		// The caller may be inside a callback that belongs to this interface, so it is moved to
		// dead_ and freed by reap_ on a later pass; the reference stays valid until then. The
		// erase changes ifaces_, so callers must not be walking that list.
		for (auto it = ifaces_.begin(); it != ifaces_.end(); ++it) {
			if (it->get() == &i) {
				dead_.push_back(std::move(*it));
				ifaces_.erase(it);
				break;
			}
		}
		reap_.set(0);
	}

	// ------------------------------------------------------------ set-up, tear-down

	std::vector<std::string> handler_argv(Interface &i, const char *action, std::vector<std::string> *names)
	{
		std::vector<std::string> errors;
		json_object *opts = netifd::handler_options(i.handler, i.section, errors);
		for (auto &e : errors)
			fprintf(stderr, "netifd: %s\n", e.c_str());
		// Only the option names are collected for the log, as values may hold passwords.
		if (names) {
			json_object_object_foreach(opts, k, v) {
				(void)v;
				names->push_back(k);
			}
		}
		std::string json = json_object_to_json_string_ext(opts, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
		json_object_put(opts);
		const std::string *dev = i.section.get("ifname");
		// Arguments are read by position, so a missing ifname is passed as an empty string. For an
		// interface wan with protocol P the call is: sh SCRIPT P setup wan JSON IFNAME.
		return {"/bin/sh", i.handler.script, i.handler.name, action, i.name, json, dev ? *dev : ""};
	}

	Child *make_child(Interface &i, const char *what, std::function<void(int)> on_exit)
	{
		Interface *ip = &i;
		std::string tag = what;
		return new Child(
		    [ip, tag](const std::string &line) {
			    syslog(LOG_NOTICE, "%s (%s): %s", ip->name.c_str(), tag.c_str(), line.c_str());
			    json_object *f = json_object_new_object();
			    json_object_object_add(f, "process", json_object_new_string(tag.c_str()));
			    json_object_object_add(f, "line", json_object_new_string_len(line.data(), int(line.size())));
			    record(ip->name, "output", f);
		    },
		    std::move(on_exit));
	}

	void start_setup(Interface &i)
	{
		// Checks the state, availability and shutdown, but not want_up, blocked or restarting_;
		// callers must test those themselves.
		if (i.state != Interface::DOWN || !i.available || shutting_down_)
			return;
		i.retry.cancel();
		if (i.handler.builtin) {
			setup_builtin(i);
			return;
		}
		std::vector<std::string> names;
		std::vector<std::string> argv = handler_argv(i, "setup", &names);
		Interface *ip = &i;
		i.setup.reset(make_child(i, "setup", [this, ip](int status) { setup_ended(*ip, status); }));
		record(i.name, "setup", fields1("options", strings(names)));
		std::string err;
		// The interface counts as ACTIVE before the process starts, since notices from a handler
		// are refused or ignored in other states. If the start fails it goes back to DOWN and is
		// tried again after RETRY_MS.
		i.state = Interface::ACTIVE;
		if (!i.setup->start(argv, {}, err)) {
			fprintf(stderr, "netifd: %s: cannot run the set-up: %s\n", i.name.c_str(), err.c_str());
			i.setup.reset();
			i.state = Interface::DOWN;
			i.retry.set(RETRY_MS);
		}
	}

	void setup_ended(Interface &i, int status)
	{
		record(i.name, "setup-exit", exit_fields(status));
		// This runs inside the Child's own exit callback, so the object is parked and freed by
		// reap_ later. The move also leaves i.setup null.
		later_.push_back(std::move(i.setup));
		reap_.set(0);
		// A tear-down was asked for while the set-up was still running; begin_teardown left it to
		// be started here.
		if (i.state == Interface::TEARDOWN) {
			if (i.teardown_after_setup) {
				i.teardown_after_setup = false;
				spawn_teardown(i);
			}
			return;
		}
		// A set-up that ended without a running command or a link: the
		// handler gave up; tear down (and try again unless it said not to).
		if (i.state == Interface::ACTIVE && !i.command && !i.up)
			begin_teardown(i);
	}

	void begin_teardown(Interface &i)
	{
		// Does nothing for an interface that is down or already on its way, so callers need not
		// check and a tear-down is not started twice.
		if (i.state != Interface::ACTIVE)
			return;
		i.state = Interface::TEARDOWN;
		// There is no process to wait for, so the interface is down when this returns and may
		// already have been dropped or set up again.
		if (i.handler.builtin) {
			record(i.name, "teardown");
			finish_down(i);
			return;
		}
		// Set-up and tear-down scripts must not overlap. The set-up is asked to end first, and
		// setup_ended then starts the tear-down.
		if (i.setup && i.setup->running()) {
			i.teardown_after_setup = true;
			i.setup->signal_group(SIGTERM);
			return;
		}
		spawn_teardown(i);
	}

	void spawn_teardown(Interface &i)
	{
		// Still uses the old section and handler; a changed configuration waits in next_section
		// and next_handler until the interface is down.
		std::vector<std::string> argv = handler_argv(i, "teardown", nullptr);
		std::vector<std::string> env;
		if (!i.error_env.empty())
			env.push_back(i.error_env);
		// Used once, so that a later tear-down for another reason does not report an old error.
		i.error_env.clear();
		Interface *ip = &i;
		i.teardown.reset(make_child(i, "teardown", [this, ip](int status) { teardown_ended(*ip, status); }));
		record(i.name, "teardown");
		std::string err;
		if (!i.teardown->start(argv, env, err)) {
			fprintf(stderr, "netifd: %s: cannot run the tear-down: %s\n", i.name.c_str(), err.c_str());
			i.teardown.reset();
			// Normally the handler's tear-down asks for the command to be stopped. As it could not
			// run, the command gets its SIGTERM from here.
			if (i.command)
				i.command->signal_pid(SIGTERM);
			teardown_done(i);
		}
	}

	void teardown_ended(Interface &i, int status)
	{
		record(i.name, "teardown-exit", exit_fields(status));
		later_.push_back(std::move(i.teardown));
		reap_.set(0);
		teardown_done(i);
	}

	void teardown_done(Interface &i)
	{
		if (i.command && i.command->running()) {
			// The handler asked the command to stop; give it its grace time.
			i.kill_timer.set(KILL_GRACE_MS);
			// The interface stays in TEARDOWN; command_ended finishes the job when the command
			// exits, by itself or through kill_timer.
			return;
		}
		finish_down(i);
	}

	void finish_down(Interface &i)
	{
		i.kill_timer.cancel();
		set_link(i, false);
		i.state = Interface::DOWN;
		record(i.name, "down");
		// The order of these checks sets the priority: removal, then a waiting configuration, then
		// a restart or shutdown, and last the ordinary retry.
		if (i.removed) {
			drop_interface(i);
			check_restart();
			return;
		}
		if (i.have_next) {
			i.have_next = false;
			// The new configuration takes effect only now, after the tear-down has run with the
			// old one. It starts at once, without the retry pause.
			i.section = i.next_section;
			i.handler = i.next_handler;
			reset_runtime(i);
			if (!restarting_ && i.want_up && i.available)
				start_setup(i);
			check_restart();
			return;
		}
		if (restarting_ || shutting_down_) {
			check_restart();
			if (shutting_down_ && all_down())
				uloop::end();
			return;
		}
		// The pause keeps a link that fails immediately from being set up in a tight loop.
		if (i.want_up && i.available && !i.blocked)
			i.retry.set(RETRY_MS);
	}

	void command_ended(Interface &i, int status)
	{
		record(i.name, "command-exit", exit_fields(status));
		later_.push_back(std::move(i.command));
		reap_.set(0);
		if (i.state == Interface::ACTIVE) {
			// The link ended by itself: tear down, then set up again.
			i.error_env = WIFEXITED(status) ? "ERROR=" + std::to_string(WEXITSTATUS(status)) : "";
			// While the set-up still runs, the decision is left to setup_ended.
			if (!i.setup || !i.setup->running())
				begin_teardown(i);
		} else if (i.state == Interface::TEARDOWN && !i.teardown && !(i.setup && i.setup->running())) {
			// The tear-down script has already ended and was waiting for this command. If the
			// script is still running, teardown_done finds no command later and finishes there.
			finish_down(i);
		}
	}

	void set_link(Interface &i, bool up)
	{
		// Events go out on changes only: an update for a link that is already up can replace its
		// addresses without a second ifup.
		if (i.up == up)
			return;
		i.up = up;
		if (up)
			i.up_since = now_seconds();
		// Clears what the handler reported, so callers that bring a link up must fill in these
		// fields before or after a real change, not rely on old values.
		if (!up) {
			i.l3_device.clear();
			i.addresses.clear();
			i.routes.clear();
			i.dns.clear();
		}
		json_object *ev = json_object_new_object();
		json_object_object_add(ev, "action", json_object_new_string(up ? "ifup" : "ifdown"));
		json_object_object_add(ev, "interface", json_object_new_string(i.name.c_str()));
		ctx_->send_event("network.interface", ev);
		json_object_put(ev);
		record(i.name, up ? "ifup" : "ifdown");
	}

	// An interface waiting for its retry timer counts as down too.
	bool all_down()
	{
		for (auto &i : ifaces_)
			if (i->state != Interface::DOWN)
				return false;
		return true;
	}

	// ------------------------------------------------------------ restart, reload

	int restart()
	{
		record("", "restart");
		restarting_ = true;
		for (auto &i : ifaces_) {
			i->retry.cancel();
			begin_teardown(*i);
		}
		// After the reply: the handlers' messages may arrive meanwhile.
		apply_.set_handler([this](uloop::Timeout &) { check_restart(); });
		// Also covers the case where nothing had to be torn down, in which no later finish_down
		// would carry the restart on.
		apply_.set(0);
		return ubus::STATUS_OK;
	}

	// The interfaces that the configuration cfg no longer holds.
	std::vector<Interface *> not_in(const std::map<std::string, uci::Section> &cfg)
	{
		// The result is a list of its own, so callers can drop interfaces while walking it.
		std::vector<Interface *> gone;
		for (auto &i : ifaces_)
			if (!cfg.count(i->name))
				gone.push_back(i.get());
		return gone;
	}

	void check_restart()
	{
		// Called after each interface that comes down during a restart; the calls before the last
		// one return here. The configuration is therefore read once everything has stopped.
		if (!restarting_ || !all_down())
			return;
		std::map<std::string, uci::Section> cfg;
		std::map<std::string, Handler> handlers;
		load(cfg, handlers);
		for (Interface *i : not_in(cfg))
			drop_interface(*i);
		for (auto &kv : cfg) {
			const Handler &h = handlers.at(*kv.second.get("proto"));
			Interface *i = find(kv.first);
			if (i) {
				i->section = kv.second;
				i->handler = h;
				// The configuration just read is newer than one left waiting by a reload.
				i->have_next = false;
				reset_runtime(*i);
			} else {
				add_interface(kv.second, h);
			}
		}
		// Cleared before the set-ups begin, because retries and ifup requests hold back while it
		// is set.
		restarting_ = false;
		for (auto &i : ifaces_)
			if (i->want_up && i->available)
				start_setup(*i);
	}

	int reload()
	{
		record("", "reload");
		std::map<std::string, uci::Section> cfg;
		std::map<std::string, Handler> handlers;
		load(cfg, handlers);
		for (Interface *i : not_in(cfg)) {
			// An interface that is still active is only marked; finish_down drops it after its
			// handler has cleaned up.
			i->removed = true;
			i->retry.cancel();
			if (i->state == Interface::DOWN)
				drop_interface(*i);
			else
				begin_teardown(*i);
		}
		for (auto &kv : cfg) {
			const Handler &h = handlers.at(*kv.second.get("proto"));
			Interface *i = find(kv.first);
			if (!i) {
				add_interface(kv.second, h);
				Interface *n = find(kv.first);
				if (n && n->want_up && n->available && !restarting_)
					start_setup(*n);
				continue;
			}
			// Interfaces whose section and script are unchanged keep running untouched.
			if (netifd::same_section(i->section, kv.second) && i->handler.script == h.script)
				continue;
			i->retry.cancel();
			if (i->state == Interface::DOWN) {
				i->section = kv.second;
				i->handler = h;
				reset_runtime(*i);
				if (i->want_up && i->available && !restarting_)
					start_setup(*i);
			} else {
				// The new values must be in place before begin_teardown, because a built-in
				// protocol reaches finish_down, which applies them, inside that call.
				i->have_next = true;
				i->next_section = kv.second;
				i->next_handler = h;
				begin_teardown(*i);
			}
		}
		return ubus::STATUS_OK;
	}

	// ------------------------------------------------------------ interface methods

	int if_up(const std::string &name)
	{
		Interface *i = find(name);
		if (!i || i->removed)
			return ubus::STATUS_NOT_FOUND;
		record(name, "ifup-request");
		// If a tear-down is still under way nothing starts here; with want_up set and the block
		// lifted, finish_down arms the retry timer.
		i->want_up = true;
		i->blocked = false;
		i->errors.clear();
		if (i->state == Interface::DOWN && !restarting_)
			start_setup(*i);
		return ubus::STATUS_OK;
	}

	int if_down(const std::string &name)
	{
		Interface *i = find(name);
		if (!i || i->removed)
			return ubus::STATUS_NOT_FOUND;
		record(name, "ifdown-request");
		// Cleared before the tear-down, so that finish_down does not schedule a new set-up.
		i->want_up = false;
		i->retry.cancel();
		begin_teardown(*i);
		return ubus::STATUS_OK;
	}

	int if_status(const std::string &name, ubus::Request &req)
	{
		Interface *i = find(name);
		if (!i)
			return ubus::STATUS_NOT_FOUND;
		json_object *o = status_object(*i);
		req.reply(o);
		json_object_put(o);
		return ubus::STATUS_OK;
	}

	json_object *status_object(Interface *i)
	{
		json_object *o = json_object_new_object();
		json_object_object_add(o, "up", json_object_new_boolean(i->up));
		json_object_object_add(o, "pending", json_object_new_boolean(i->state == Interface::ACTIVE && !i->up));
		json_object_object_add(o, "available", json_object_new_boolean(i->available));
		json_object_object_add(o, "autostart", json_object_new_boolean(i->want_up));
		json_object_object_add(o, "restart_blocked", json_object_new_boolean(i->blocked));
		json_object_object_add(o, "proto", json_object_new_string(i->handler.name.c_str()));
		if (i->up && !i->l3_device.empty()) {
			json_object_object_add(o, "l3_device", json_object_new_string(i->l3_device.c_str()));
			json_object_object_add(o, "device", json_object_new_string(i->l3_device.c_str()));
		}
		// These defaults apply when the options are absent: the default route and the peer's name
		// servers are shown.
		bool defaultroute = true, peerdns = true;
		if (const std::string *v = i->section.get("defaultroute"))
			netifd::parse_bool(*v, defaultroute);
		if (const std::string *v = i->section.get("peerdns"))
			netifd::parse_bool(*v, peerdns);
		int64_t metric = 0;
		if (const std::string *v = i->section.get("metric"))
			netifd::parse_int(*v, metric);
		json_object *addrs = json_object_new_array();
		for (auto &a : i->addresses) {
			json_object *x = json_object_new_object();
			json_object_object_add(x, "address", json_object_new_string(a.address.c_str()));
			json_object_object_add(x, "mask", json_object_new_int(a.mask));
			if (!a.peer.empty())
				json_object_object_add(x, "ptpaddress", json_object_new_string(a.peer.c_str()));
			json_object_array_add(addrs, x);
		}
		json_object_object_add(o, "ipv4-address", addrs);
		json_object_object_add(o, "ipv6-address", json_object_new_array());
		json_object *routes = json_object_new_array();
		for (auto &r : i->routes) {
			// A mask of 0 matches every address, so this is the default route. It is left out of
			// the answer, while i->routes keeps it.
			if (!defaultroute && r.mask == 0)
				continue;
			json_object *x = json_object_new_object();
			json_object_object_add(x, "target", json_object_new_string(r.target.c_str()));
			json_object_object_add(x, "mask", json_object_new_int(r.mask));
			if (!r.gateway.empty())
				json_object_object_add(x, "nexthop", json_object_new_string(r.gateway.c_str()));
			json_object_object_add(x, "metric", json_object_new_int64(metric));
			json_object_array_add(routes, x);
		}
		json_object_object_add(o, "route", routes);
		// Configured servers come first and are listed even when the link is down; those from the
		// peer are added only while it is up.
		std::vector<std::string> dns = i->section.list("dns");
		if (peerdns && i->up)
			dns.insert(dns.end(), i->dns.begin(), i->dns.end());
		json_object_object_add(o, "dns-server", strings(dns));
		json_object *errs = json_object_new_array();
		for (auto &e : i->errors) {
			json_object *x = json_object_new_object();
			json_object_object_add(x, "subsystem", json_object_new_string(i->handler.name.c_str()));
			json_object_object_add(x, "code", json_object_new_string(e.c_str()));
			json_object_array_add(errs, x);
		}
		// The key is present only when there are errors. The unused array has no owner then and
		// must be released here.
		if (!i->errors.empty())
			json_object_object_add(o, "errors", errs);
		else
			json_object_put(errs);
		// Whole seconds, rounded down: up since 100.5 and now 103.2 gives 2.
		if (i->up)
			json_object_object_add(o, "uptime", json_object_new_int64(int64_t(now_seconds() - i->up_since)));
		return o;
	}

	json_object *status_object(Interface &i) { return status_object(&i); }

	static double now_seconds() { return double(monotonic::now_ns()) / 1e9; }

	// A protocol served by the daemon: static comes up with its configured
	// addresses; the DHCP clients wait for a server (none answers here).
	void setup_builtin(Interface &i)
	{
		std::vector<std::string> names;
		json_object_object_foreach(netifd_opts(i), k, v) {
			(void)v;
			names.push_back(k);
		}
		record(i.name, "setup", fields1("options", strings(names)));
		i.state = Interface::ACTIVE;
		// Other built-in protocols stay ACTIVE without a link, which status shows as pending.
		if (i.handler.name != "static")
			return;
		std::vector<std::string> errors;
		std::string ifname;
		std::vector<netifd::Address> addrs;
		std::vector<netifd::Route> routes;
		netifd::static_config(i.section, ifname, addrs, routes, errors);
		for (auto &e : errors)
			fprintf(stderr, "netifd: %s: %s\n", i.name.c_str(), e.c_str());
		// Filled in before set_link, so the ifup event is not sent until status can give the
		// addresses.
		i.l3_device = ifname;
		i.addresses = addrs;
		i.routes = routes;
		i.dns.clear();
		set_link(i, true);
	}

	json_object *netifd_opts(Interface &i)
	{
		std::vector<std::string> errors;
		// opts_ keeps ownership, so the returned pointer is valid until the next call and the
		// caller must not release it.
		opts_.reset(netifd::handler_options(i.handler, i.section, errors));
		return opts_.get();
	}

	static const char *type_name(netifd::OptionType t)
	{
		switch (t) {
		case netifd::OptionType::INT: return "int";
		case netifd::OptionType::BOOLEAN: return "boolean";
		default: return "string";
		}
	}

	// network get_proto_handlers: {PROTO: {no_device, immediate, config:
	// {OPTION: TYPE}}} for every handler script and built-in protocol.
	int proto_handlers(ubus::Request &req)
	{
		json_object *o = json_object_new_object();
		// The scripts are run again on each call, so the answer reflects what is installed now and
		// not what was found at start. It also blocks the loop meanwhile.
		for (auto &kv : scan_handlers()) {
			const Handler &h = kv.second;
			json_object *x = json_object_new_object();
			json_object_object_add(x, "no_device", json_object_new_boolean(h.no_device));
			json_object_object_add(x, "immediate", json_object_new_boolean(h.builtin && h.name == "static"));
			json_object *cfg = json_object_new_object();
			for (auto &opt : h.options)
				json_object_object_add(cfg, opt.name.c_str(), json_object_new_string(type_name(opt.type)));
			json_object_object_add(x, "config", cfg);
			json_object_object_add(o, h.name.c_str(), x);
		}
		req.reply(o);
		json_object_put(o);
		return ubus::STATUS_OK;
	}

	// network.interface dump: {"interface": [status + "interface": NAME]}.
	int dump(ubus::Request &req)
	{
		json_object *list = json_object_new_array();
		for (auto &i : ifaces_) {
			// An interface waiting to be dropped is hidden from the list, although a status call
			// by name still answers until it is gone.
			if (i->removed)
				continue;
			json_object *st = status_object(*i);
			json_object_object_add(st, "interface", json_object_new_string(i->name.c_str()));
			json_object_array_add(list, st);
		}
		json_object *o = json_object_new_object();
		json_object_object_add(o, "interface", list);
		req.reply(o);
		json_object_put(o);
		return ubus::STATUS_OK;
	}

	int notify(const std::string &name, json_object *args)
	{
		// Interfaces marked as removed are still accepted here, because their tear-down script
		// needs notices such as KILL.
		Interface *i = find(name);
		if (!i)
			return ubus::STATUS_NOT_FOUND;
		netifd::Notify n;
		std::string err;
		if (!netifd::parse_notify(args, n, err)) {
			record(name, "invalid-notify", fields1("reason", json_object_new_string(err.c_str())));
			return ubus::STATUS_INVALID_ARGUMENT;
		}
		switch (n.action) {
		case netifd::Notify::UPDATE: {
			json_object *f = json_object_new_object();
			json_object_object_add(f, "ifname", json_object_new_string(n.ifname.c_str()));
			json_object_object_add(f, "link-up", json_object_new_boolean(n.link_up));
			json_object *a = json_object_new_array();
			for (auto &x : n.addresses)
				json_object_array_add(a, json_object_new_string((x.address + "/" + std::to_string(x.mask)).c_str()));
			json_object_object_add(f, "addresses", a);
			record(name, "update", f);
			if (i->state != Interface::ACTIVE)
				return ubus::STATUS_OK; // late news of a link being torn down
			if (n.link_up) {
				i->l3_device = n.ifname;
				i->addresses = n.addresses;
				i->routes = n.routes;
				i->dns = n.dns;
				// Errors from earlier attempts are forgotten when the link first comes up, not on
				// later updates of a link that is up.
				if (!i->up)
					i->errors.clear();
				set_link(*i, true);
			} else {
				// Only the link goes down; the state stays ACTIVE, so a later update can bring it
				// up again without a new set-up.
				set_link(*i, false);
			}
			return ubus::STATUS_OK;
		}
		case netifd::Notify::RUN: {
			// The command line is masked before it reaches the log, while the real one is what
			// gets started below.
			record(name, "command", fields1("command", strings(netifd::masked_command(n.command))));
			if (i->state != Interface::ACTIVE)
				return ubus::STATUS_PERMISSION_DENIED;
			// One command per interface: replacing the pointer would lose track of the process
			// that is still running.
			if (i->command)
				return ubus::STATUS_INVALID_COMMAND;
			Interface *ip = i;
			i->command.reset(make_child(*i, "command", [this, ip](int status) { command_ended(*ip, status); }));
			if (!i->command->start(n.command, n.env, err)) {
				record(name, "command-failed", fields1("reason", json_object_new_string(err.c_str())));
				i->command.reset();
				return ubus::STATUS_UNKNOWN_ERROR;
			}
			return ubus::STATUS_OK;
		}
		case netifd::Notify::KILL:
			record(name, "kill", fields1("signal", json_object_new_int(n.signal)));
			// Goes to the command itself and not to its group, and works in any state, since a
			// tear-down script uses it to stop the command.
			if (i->command)
				i->command->signal_pid(n.signal);
			return ubus::STATUS_OK;
		case netifd::Notify::ERROR:
			record(name, "error", fields1("errors", strings(n.errors)));
			i->errors.insert(i->errors.end(), n.errors.begin(), n.errors.end());
			return ubus::STATUS_OK;
		case netifd::Notify::BLOCK:
			record(name, "block");
			// Does not touch a running link; it only keeps the interface from being set up again
			// automatically after it goes down.
			i->blocked = true;
			i->retry.cancel();
			return ubus::STATUS_OK;
		case netifd::Notify::AVAILABLE:
			record(name, "available", fields1("available", json_object_new_boolean(n.available)));
			i->available = n.available;
			// Becoming unavailable tears the interface down, and becoming available starts it at
			// once if it is wanted, not blocked and no restart is under way.
			if (!n.available) {
				i->retry.cancel();
				begin_teardown(*i);
			} else if (i->state == Interface::DOWN && i->want_up && !i->blocked && !restarting_) {
				start_setup(*i);
			}
			return ubus::STATUS_OK;
		}
		return ubus::STATUS_INVALID_ARGUMENT;
	}

	std::unique_ptr<ubus::Context> ctx_;
	ubus::Object network_, interfaces_;
	struct JsonPut {
		void operator()(json_object *o) const { json_object_put(o); }
	};
	std::unique_ptr<json_object, JsonPut> opts_;
	std::vector<std::unique_ptr<Interface>> ifaces_;
	// Objects that must outlive the callback that retired them.
	std::vector<std::unique_ptr<Interface>> dead_;
	// Declared after ifaces_ and dead_, and so destroyed before them: a Child's destructor may
	// still report a last line using its interface's name.
	std::vector<std::unique_ptr<Child>> later_;
	uloop::Timeout reap_{[this](uloop::Timeout &) {
		// The children go first for the same reason: their line handlers point to interfaces that
		// may be in dead_.
		later_.clear();
		dead_.clear();
	}};
	uloop::Timeout apply_;
	bool restarting_ = false;
	bool shutting_down_ = false;
};

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1) {
		fprintf(stderr, "usage: %s\n", argv[0]);
		return 1;
	}
	// With SIGPIPE ignored, writing to a closed connection returns an error and does not end the
	// daemon. Child::start restores the default for its children.
	signal(SIGPIPE, SIG_IGN);
	signal(SIGHUP, SIG_IGN);
	// Set before init, which already runs the handler scripts; they and all later children inherit
	// this search path.
	setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
	openlog("netifd", 0, LOG_DAEMON);
	g_log_fd = open(LOG_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	uloop::init();
	Daemon d;
	if (!d.init()) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return -1;
	}
	int r = uloop::run();
	if (r < 0)
		fprintf(stderr, "netifd: event loop failed: %s\n", strerror(errno));
	// Runs the event loop a second time to let the tear-down scripts finish, so it has to come
	// before uloop::done.
	d.shutdown();
	uloop::done();
	return r < 0 ? 1 : 0;
}
