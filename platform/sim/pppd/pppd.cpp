// Stand-in for pppd (this machine's kernel has no PPP). It does what a real
// pppd does up to the link: it records its arguments, locks and opens the
// tty, sets the line, runs the connect command with the tty as its standard
// input and output (through /bin/sh -c), and then plays a link that is up:
// it runs the ip-up script with fixed addresses from the documentation
// ranges, waits until it is told to stop (SIGTERM, SIGINT, SIGHUP) or the
// tty hangs up, runs the ip-down script and the disconnect command, and
// ends with pppd's exit status (5 stopped, 16 hang-up, 8 connect failed, 7
// tty not opened, 6 tty locked, 2 bad options).
//
// Everything is recorded, one JSON object a line, in /tmp/pppd.log (0600):
// {"pid": N, "event": "start", "args": [...]}, then "connect" with the
// command's status, "ip-up", "ip-down", "exit" with pppd's status.
#include <json-c/json.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// Turns the command line into an Options value, then walks through lock, tty setup, connect
// command, ip-up script, waiting loop and teardown in one straight run of main. The signal handler
// and main share g_stop and a pipe: the flag says that a stop was asked for, the pipe wakes the
// poll that waits on the tty. External commands go through run, which also passes a stop request
// on to the child. Once the lock is held, main leaves through finish, which removes the lock file
// and records the exit status.
extern char **environ;

namespace {

const char *const RECORD = "/tmp/pppd.log";
const char *const LOCK_DIR = "/var/lock";
const char *const LOCAL_IP = "192.0.2.10";
const char *const REMOTE_IP = "192.0.2.1";
const char *const DNS1 = "198.51.100.1";
const char *const DNS2 = "198.51.100.2";

enum Exit {
	EXIT_OK = 0,
	EXIT_OPTION_ERROR = 2,
	EXIT_USER_REQUEST = 5,
	EXIT_LOCK_FAILED = 6,
	EXIT_OPEN_FAILED = 7,
	EXIT_CONNECT_FAILED = 8,
	EXIT_HANGUP = 16,
};

// Options that take a value.
const std::set<std::string> WITH_VALUE = {
	"ipparam", "ifname", "lcp-echo-interval", "lcp-echo-failure", "set", "idle", "maxfail", "holdoff",
	"user", "password", "ip-up-script", "ip-down-script", "ipv6-up-script", "ipv6-down-script", "mtu",
	"mru", "connect", "disconnect", "name", "remotename", "file", "unit", "demand-idle",
};

// Number of the last stop signal, or 0 when none is pending. The handler writes it, so it must
// stay a volatile sig_atomic_t.
volatile sig_atomic_t g_stop = 0;
// Self-pipe. A signal that lands between the test of g_stop and the call to poll would otherwise
// leave poll sleeping; the byte in the pipe makes it return at once.
int g_sig_pipe[2] = {-1, -1};

void on_signal(int sig)
{
	g_stop = sig;
	// The handler may interrupt code that is about to look at errno, so the value is put back
	// after the write.
	int saved = errno;
	char c = 1;
	// A failed write needs no handling: the pipe is non-blocking, and if it is full it is already
	// readable and wakes poll.
	if (write(g_sig_pipe[1], &c, 1) < 0) {
	}
	errno = saved;
}

double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Takes over the caller's reference to `fields` and releases it, so callers pass a fresh object
// and never touch it again.
void record(const char *event, json_object *fields = nullptr)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, "time", json_object_new_double(now_s()));
	json_object_object_add(o, "pid", json_object_new_int(getpid()));
	json_object_object_add(o, "event", json_object_new_string(event));
	if (fields) {
		// json_object_object_add takes ownership of the value, while `fields` still holds its own
		// reference. The extra json_object_get keeps v alive when `fields` is released below.
		json_object_object_foreach(fields, k, v)
			json_object_object_add(o, k, json_object_get(v));
		json_object_put(fields);
	}
	// The returned text belongs to `o`, so it is copied before `o` is released.
	std::string line = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	line += '\n';
	json_object_put(o);
	// O_APPEND together with a single write per line puts each event at the current end of the
	// file, also when several processes record at once.
	int fd = open(RECORD, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd >= 0) {
		if (write(fd, line.data(), line.size()) < 0) {
		}
		close(fd);
	}
}

json_object *status_fields(int status)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, "status", json_object_new_int(status));
	return o;
}

// The parsed command line. When a valued option is repeated the last value wins, while each `set`
// is kept.
struct Options {
	std::vector<std::string> args;
	std::map<std::string, std::string> values;
	std::vector<std::string> sets; // NAME=VALUE of `set`
	// Words that are neither valued options, speeds nor paths; unknown ones land here too and are
	// not rejected.
	std::set<std::string> flags;
	std::string device;
	// 0 means that no speed was given and the line keeps the one it has.
	int speed = 0;
};

// B0 doubles as the answer for an unsupported speed, so parse rejects 0 as well.
speed_t speed_code(int s)
{
	switch (s) {
	case 9600: return B9600;
	case 19200: return B19200;
	case 38400: return B38400;
	case 57600: return B57600;
	case 115200: return B115200;
	case 230400: return B230400;
	case 460800: return B460800;
	case 921600: return B921600;
	default: return B0;
	}
}

bool parse(int argc, char **argv, Options &o, std::string &err)
{
	// All arguments are copied before any is examined, so the start record is complete even when
	// parsing stops early.
	for (int i = 1; i < argc; i++)
		o.args.push_back(argv[i]);
	for (size_t i = 0; i < o.args.size(); i++) {
		const std::string &a = o.args[i];
		if (WITH_VALUE.count(a)) {
			if (i + 1 >= o.args.size()) {
				err = "option '" + a + "' requires an argument";
				return false;
			}
			const std::string &v = o.args[++i];
			if (a == "set")
				o.sets.push_back(v);
			else
				o.values[a] = v;
		} else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
			o.speed = atoi(a.c_str());
			if (speed_code(o.speed) == B0) {
				err = "unsupported speed " + a;
				return false;
			}
		} else if (a[0] == '/') {
			o.device = a;
		} else {
			o.flags.insert(a);
		}
	}
	return true;
}

// Keeps what follows the last slash: /dev/ttyUSB0 gives /var/lock/LCK..ttyUSB0.
std::string lock_path(const std::string &device)
{
	size_t slash = device.rfind('/');
	return std::string(LOCK_DIR) + "/LCK.." + device.substr(slash + 1);
}

// A UUCP lock file holding our PID; a stale one (dead PID) is replaced.
bool take_lock(const std::string &path, std::string &err)
{
	mkdir(LOCK_DIR, 0755);
	for (int tries = 0; tries < 3; tries++) {
		// O_EXCL makes creation the test itself: of two processes racing for the lock, one gets
		// the file and the other EEXIST.
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (fd >= 0) {
			char buf[16];
			int n = snprintf(buf, sizeof buf, "%10d\n", int(getpid()));
			bool ok = write(fd, buf, size_t(n)) == n;
			close(fd);
			return ok;
		}
		if (errno != EEXIST)
			break;
		FILE *f = fopen(path.c_str(), "r");
		int pid = 0;
		if (f) {
			if (fscanf(f, "%d", &pid) != 1)
				pid = 0;
			fclose(f);
		}
		// Signal 0 only checks that the process exists; EPERM means that it does, under another
		// user. A file without a readable PID leaves pid at 0 and counts as stale.
		if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) {
			err = "Device " + path.substr(path.rfind("LCK..") + 5) + " is locked by pid " + std::to_string(pid);
			return false;
		}
		unlink(path.c_str());
	}
	err = "Can't create lock file " + path + ": " + strerror(errno);
	return false;
}

// Runs /bin/sh -c CMD with the tty as standard input and output (tty >= 0),
// or argv; returns its exit status, or -1. A stop request ends it.
int run(const std::vector<std::string> &argv, int tty, const std::vector<std::string> &env_add)
{
	std::vector<std::string> env;
	for (char **e = environ; *e; e++)
		env.push_back(*e);
	env.insert(env.end(), env_add.begin(), env_add.end());
	// These arrays point into the strings of `argv` and `env`, so neither may change before
	// execve.
	std::vector<char *> av, ev;
	for (auto &a : argv)
		av.push_back(const_cast<char *>(a.c_str()));
	av.push_back(nullptr);
	for (auto &e : env)
		ev.push_back(const_cast<char *>(e.c_str()));
	ev.push_back(nullptr);
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		// Until execve the child still has the parent's handler and pipe; without the reset a
		// signal to the child would wake the parent.
		signal(SIGTERM, SIG_DFL);
		signal(SIGINT, SIG_DFL);
		signal(SIGHUP, SIG_DFL);
		if (tty >= 0) {
			dup2(tty, 0);
			dup2(tty, 1);
		} else {
			int null = open("/dev/null", O_RDWR);
			if (null >= 0) {
				dup2(null, 0);
				dup2(null, 1);
			}
		}
		execve(av[0], av.data(), ev.data());
		dprintf(2, "pppd: cannot run %s: %s\n", av[0], strerror(errno));
		_exit(127);
	}
	int status;
	bool killed = false;
	for (;;) {
		// The handlers are installed without SA_RESTART, so a signal interrupts waitpid with EINTR
		// and the loop gets to look at g_stop. The child gets SIGTERM once and is then still
		// waited for.
		pid_t r = waitpid(pid, &status, 0);
		if (r == pid)
			break;
		if (r < 0 && errno != EINTR)
			return -1;
		if (g_stop && !killed) {
			kill(pid, SIGTERM);
			killed = true;
		}
	}
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	// Shell convention: a child ended by SIGTERM (15) yields 143.
	return 128 + WTERMSIG(status);
}

// An empty `lock` means that we hold none. Callers pass "" until take_lock succeeds, so a lock
// held by another process is not removed.
int finish(int code, const std::string &lock)
{
	if (!lock.empty())
		unlink(lock.c_str());
	record("exit", status_fields(code));
	return code;
}

} // namespace

int main(int argc, char **argv)
{
	Options o;
	std::string err;
	bool parsed = parse(argc, argv, o, err);
	record("start", [&] {
		json_object *f = json_object_new_object();
		json_object *a = json_object_new_array();
		for (auto &s : o.args)
			json_object_array_add(a, json_object_new_string_len(s.data(), int(s.size())));
		json_object_object_add(f, "args", a);
		return f;
	}());
	if (!parsed) {
		fprintf(stderr, "pppd: %s\n", err.c_str());
		return finish(EXIT_OPTION_ERROR, "");
	}
	if (o.device.empty()) {
		fprintf(stderr, "pppd: no device given\n");
		return finish(EXIT_OPTION_ERROR, "");
	}
	if (pipe2(g_sig_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
		return finish(1, "");
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGHUP, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);

	std::string lock;
	if (o.flags.count("lock")) {
		std::string path = lock_path(o.device);
		if (!take_lock(path, err)) {
			fprintf(stderr, "pppd: %s\n", err.c_str());
			return finish(EXIT_LOCK_FAILED, "");
		}
		lock = path;
	}
	// O_NONBLOCK keeps the open from waiting for carrier. It is cleared right after, because the
	// connect command shares this open file and expects blocking reads.
	int tty = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (tty < 0) {
		fprintf(stderr, "pppd: Failed to open %s: %s\n", o.device.c_str(), strerror(errno));
		return finish(EXIT_OPEN_FAILED, lock);
	}
	fcntl(tty, F_SETFL, fcntl(tty, F_GETFL) & ~O_NONBLOCK);
	struct termios tio;
	if (tcgetattr(tty, &tio) == 0) {
		cfmakeraw(&tio);
		tio.c_cflag |= CREAD | CLOCAL;
		if (o.flags.count("crtscts"))
			tio.c_cflag |= CRTSCTS;
		if (o.speed) {
			cfsetispeed(&tio, speed_code(o.speed));
			cfsetospeed(&tio, speed_code(o.speed));
		}
		tcsetattr(tty, TCSANOW, &tio);
	}

	if (o.values.count("connect")) {
		int st = run({"/bin/sh", "-c", o.values["connect"]}, tty, {});
		record("connect", status_fields(st));
		// Tested before the status: a connect command ended by a stop request also fails, but must
		// be reported as stopped, not as a failed connect.
		if (g_stop)
			return finish(EXIT_USER_REQUEST, lock);
		if (st != 0) {
			fprintf(stderr, "pppd: Connect script failed\n");
			return finish(EXIT_CONNECT_FAILED, lock);
		}
	}

	std::string ifname = o.values.count("ifname") ? o.values["ifname"] : "ppp0";
	// Without a speed option 115200 is only what the scripts are told; the line itself is not
	// changed.
	std::string speed = std::to_string(o.speed ? o.speed : 115200);
	// A missing ipparam becomes an empty string, so the scripts get six arguments either way.
	std::vector<std::string> hook_args = {ifname, o.device, speed, LOCAL_IP, REMOTE_IP, o.values["ipparam"]};
	std::vector<std::string> env = {"IFNAME=" + ifname, "DEVICE=" + o.device, "SPEED=" + speed,
		std::string("IPLOCAL=") + LOCAL_IP, std::string("IPREMOTE=") + REMOTE_IP,
		"PPPD_PID=" + std::to_string(getpid())};
	if (o.flags.count("usepeerdns")) {
		env.push_back(std::string("DNS1=") + DNS1);
		env.push_back(std::string("DNS2=") + DNS2);
	}
	env.insert(env.end(), o.sets.begin(), o.sets.end());
	// Pairs the scripts: ip-down runs only if ip-up was run.
	bool up = false;
	if (!g_stop && o.values.count("ip-up-script")) {
		std::vector<std::string> av = {o.values["ip-up-script"]};
		av.insert(av.end(), hook_args.begin(), hook_args.end());
		run(av, -1, env);
		record("ip-up");
		up = true;
	}

	int code = EXIT_USER_REQUEST;
	while (!g_stop) {
		struct pollfd pfd[2] = {{g_sig_pipe[0], POLLIN, 0}, {tty, POLLIN, 0}};
		int r = poll(pfd, 2, -1);
		if (r < 0 && errno != EINTR)
			break;
		if (pfd[1].revents & (POLLHUP | POLLERR)) {
			fprintf(stderr, "pppd: Modem hangup\n");
			code = EXIT_HANGUP;
			break;
		}
		// Incoming bytes are read and dropped; left in the queue they would make poll return again
		// at once.
		if (pfd[1].revents & POLLIN) {
			char buf[512];
			ssize_t n = read(tty, buf, sizeof buf);
			if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
				fprintf(stderr, "pppd: Modem hangup\n");
				code = EXIT_HANGUP;
				break;
			}
		}
	}
	if (g_stop)
		record("stop", [] {
			json_object *f = json_object_new_object();
			json_object_object_add(f, "signal", json_object_new_int(g_stop));
			return f;
		}());
	// Teardown starts with no stop pending. A new signal sets the flag again and run then ends the
	// current child.
	g_stop = 0;
	if (up && o.values.count("ip-down-script")) {
		std::vector<std::string> av = {o.values["ip-down-script"]};
		av.insert(av.end(), hook_args.begin(), hook_args.end());
		run(av, -1, env);
		record("ip-down");
	}
	// Runs after a hang-up too, and before the tty is closed, since the command gets it as
	// standard input and output.
	if (o.values.count("disconnect"))
		record("disconnect", status_fields(run({"/bin/sh", "-c", o.values["disconnect"]}, tty, {})));
	close(tty);
	return finish(code, lock);
}
