/*
 * Runs the processes of configured services and the commands that events trigger. A set call
 * checks its whole message, then creates, restarts or retires instances; an instance runs its
 * command through spawn(), and the end of the process comes back to exited(), which picks between
 * forgetting, restarting and respawning. Ended instances are only marked dead and erased by a
 * later sweep, because one of their own callbacks may still be on the stack. Matching events put
 * commands into one queue that runs them one at a time. Shutdown works without the event loop and
 * polls for process ends itself.
 */
#include "supervisor.h"

#include "cloexec.h"
#include "monotonic.h"

#include "ubus.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace procd {

using monotonic::now_ms;

namespace {

// A trigger command that runs longer than this is killed, so that it
// cannot hold up the commands queued after it.
constexpr int TRIGGER_TIMEOUT_MS = 120 * 1000;

// Takes a raw wait status, not an exit code: 256 gives "status 1" and 9 gives "signal Killed".
std::string describe_status(int status)
{
	if (WIFEXITED(status))
		return "status " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return std::string("signal ") + strsignal(WTERMSIG(status));
	return "status " + std::to_string(status);
}

// Used for log text only. Nothing is quoted, so {"echo", "a b"} reads as echo a b.
std::string join(const std::vector<std::string> &v)
{
	std::string s;
	for (auto &e : v) {
		if (!s.empty())
			s += ' ';
		s += e;
	}
	return s;
}

// The instance leads a session of its own: the signal goes to its whole
// process group once (a second one to the leader would run its handler
// twice), or to the process alone when it left the group.
void signal_group(pid_t pid, int sig)
{
	// The guard matters for the negation below: with pid -1, kill(-pid) would signal process 1,
	// and with 0 the caller's own group.
	if (pid <= 0)
		return;
	// spawn() returns only after the child has gone through setsid(), so the group named after the
	// leader's pid can be signalled from then on.
	if (kill(-pid, sig) < 0)
		kill(pid, sig);
}

json_object *string_array(const std::vector<std::string> &v)
{
	json_object *a = json_object_new_array();
	for (auto &s : v)
		json_object_array_add(a, json_object_new_string_len(s.data(), int(s.size())));
	return a;
}

} // namespace

// An exec failure is reported through a close-on-exec pipe: a successful exec closes the child's
// end and the parent reads 0 bytes, a failure writes errno and the parent reads one int. The call
// therefore blocks until the exec is decided. A pid comes back in both cases and has to be reaped
// by the caller. `command` must not be empty.
pid_t spawn(const std::vector<std::string> &command, const std::map<std::string, std::string> &env,
            const std::string &user, int out, int err, int &exec_errno)
{
	exec_errno = 0;
	std::vector<std::string> envs;
	// An inherited variable that `env` also sets is left out, so with PATH in both the program
	// gets the one from `env`.
	for (char **e = environ; e && *e; e++) {
		const char *eq = strchr(*e, '=');
		std::string key = eq ? std::string(*e, size_t(eq - *e)) : std::string(*e);
		if (!env.count(key))
			envs.emplace_back(*e);
	}
	for (auto &kv : env)
		envs.push_back(kv.first + "=" + kv.second);
	// Both vectors point into `command` and `envs`, which must not change from here to the exec.
	// They are built before the fork, so the child need not allocate.
	std::vector<char *> argv, envp;
	for (auto &a : command)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	for (auto &e : envs)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	uid_t uid = 0;
	gid_t gid = 0;
	std::string uname;
	if (!user.empty()) {
		// Looked up in the parent, so an unknown user costs no fork. getpwnam() returns static
		// storage, hence the copies.
		struct passwd *pw = getpwnam(user.c_str());
		if (!pw) {
			errno = ENOENT;
			exec_errno = -1; // no such user
			return -1;
		}
		uid = pw->pw_uid;
		gid = pw->pw_gid;
		uname = pw->pw_name;
	}

	int ep[2];
	if (pipe2(ep, O_CLOEXEC) < 0)
		return -1;
	pid_t pid = fork();
	if (pid < 0) {
		// close() may change errno, which the caller reads.
		int e = errno;
		close(ep[0]);
		close(ep[1]);
		errno = e;
		return -1;
	}
	if (pid == 0) {
		setsid();
		// The signal mask and ignored signals survive an exec. Without the reset the program could
		// start with SIGTERM blocked and never see a stop request.
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		for (int sig = 1; sig < NSIG; sig++)
			signal(sig, SIG_DFL);
		int nul = open("/dev/null", O_RDWR);
		// Copies made by dup2() do not carry the close-on-exec flag, so descriptors 0, 1 and 2
		// stay open in the program.
		dup2(nul, STDIN_FILENO);
		dup2(out >= 0 ? out : nul, STDOUT_FILENO);
		dup2(err >= 0 ? err : nul, STDERR_FILENO);
		cloexec_from(3);
		int e = 0;
		if (chdir("/") < 0)
			e = errno;
		// The user id goes last: once root is given up, the group calls would be refused. If one
		// step fails the program is not run at all.
		if (!e && !uname.empty() &&
		    (initgroups(uname.c_str(), gid) < 0 || setgid(gid) < 0 || setuid(uid) < 0))
			e = errno;
		if (!e) {
			// Set before execvp(), which searches the PATH found in `environ`, so a PATH from
			// `env` also decides which program is found.
			environ = envp.data();
			execvp(argv[0], argv.data());
			e = errno;
		}
		ssize_t r = write(ep[1], &e, sizeof(e));
		(void)r;
		// _exit() leaves alone the exit handlers and stdio buffers that the child inherited from
		// the parent.
		_exit(127);
	}
	// If the parent kept this write end open, the read below would never see end of file after a
	// successful exec.
	close(ep[1]);
	int e = 0;
	ssize_t r;
	do
		r = read(ep[0], &e, sizeof(e));
	while (r < 0 && errno == EINTR);
	close(ep[0]);
	if (r == ssize_t(sizeof(e)))
		exec_errno = e;
	return pid;
}

// ---- Instance ----

Instance::Instance(Service &svc, std::string name, InstanceConfig cfg)
	: svc(svc), name(std::move(name)), cfg(std::move(cfg)),
	  proc_([this](uloop::Process &, int status) { exited(status); }),
	  kill_timer_([this](uloop::Timeout &) {
		  if (!running())
			  return;
		  log_msg(LOG_WARN_DAEMON, "%s %s did not end within %d s of SIGTERM, sending SIGKILL",
		          this->svc.name.c_str(), this->name.c_str(), this->cfg.term_timeout);
		  signal_group(pid, SIGKILL);
	  }),
	  respawn_timer_([this](uloop::Timeout &) { start(); })
{
}

Instance::~Instance()
{
	close_logs();
}

// Drains before closing, so that output still in the pipe when the process ended reaches the log.
// A stream that is not logged has a null pipe.
void Instance::close_logs()
{
	if (out_)
		out_->drain();
	if (err_)
		err_->drain();
	out_.reset();
	err_.reset();
}

// Does nothing for a running or dead instance. When the fork fails or the user is unknown, pid
// stays -1 and the respawn rules decide what follows.
void Instance::start()
{
	if (running() || dead)
		return;
	respawn_timer_.cancel();
	int outp[2] = {-1, -1}, errp[2] = {-1, -1};
	// A failed pipe does not prevent the start: spawn() gets -1 and connects that stream to
	// /dev/null.
	if (cfg.log_stdout && pipe2(outp, O_CLOEXEC) < 0)
		outp[0] = outp[1] = -1;
	if (cfg.log_stderr && pipe2(errp, O_CLOEXEC) < 0)
		errp[0] = errp[1] = -1;
	int exec_errno = 0;
	pid_t p = spawn(cfg.command, cfg.env, cfg.user, outp[1], errp[1], exec_errno);
	// Saved at once, as the close() calls below may overwrite it.
	int fork_errno = errno;
	// The parent has to drop its write ends, or the read ends would not reach end of file when the
	// process is gone.
	for (int fd : {outp[1], errp[1]})
		if (fd >= 0)
			close(fd);
	std::string tag = program_tag(cfg.command[0]);
	if (p < 0) {
		for (int fd : {outp[0], errp[0]})
			if (fd >= 0)
				close(fd);
		if (exec_errno == -1)
			log_msg(LOG_ERR_DAEMON, "%s %s: no user '%s'", svc.name.c_str(), name.c_str(), cfg.user.c_str());
		else
			log_msg(LOG_ERR_DAEMON, "%s %s: cannot start: %s", svc.name.c_str(), name.c_str(), strerror(fork_errno));
		// Counts as an end at once, so that respawn and its limits apply.
		started_ms = now_ms();
		has_exit = true;
		// The wait status of a child that exits with 127: 127 << 8 is 32512, and
		// WEXITSTATUS(32512) is 127 again.
		last_status = 127 << 8;
		int64_t up = 0;
		// The uptime passed is 0, as nothing ever ran. With respawn disabled the instance just
		// stays down and does not count as given up.
		if (on_exit(cfg.respawn, respawn_count, up) == Exit::respawn)
			respawn_timer_.set(cfg.respawn.timeout * 1000);
		else
			gave_up = cfg.respawn.enabled;
		return;
	}
	// No return here: the child exists and is ending with 127, so it is watched like any other and
	// exited() handles its end.
	if (exec_errno)
		log_msg(LOG_ERR_DAEMON, "%s %s: cannot run %s: %s", svc.name.c_str(), name.c_str(),
		        cfg.command[0].c_str(), strerror(exec_errno));
	pid = p;
	started_ms = now_ms();
	gave_up = false;
	if (outp[0] >= 0)
		out_ = std::make_unique<LogPipe>(outp[0], tag, LOG_INFO_DAEMON);
	if (errp[0] >= 0)
		err_ = std::make_unique<LogPipe>(errp[0], tag, LOG_ERR_DAEMON);
	if (proc_.add(pid) != 0)
		log_msg(LOG_ERR_DAEMON, "%s %s: cannot watch process %d", svc.name.c_str(), name.c_str(), int(pid));
	write_pidfile();
}

// The respawn timer is cancelled even when nothing runs; callers use this to call off a waiting
// respawn. A second call while stopping neither repeats SIGTERM nor extends the grace time, which
// is kept in seconds: 5 arms the timer with 5000 ms.
void Instance::stop()
{
	respawn_timer_.cancel();
	if (!running() || stopping)
		return;
	stopping = true;
	signal_group(pid, SIGTERM);
	kill_timer_.set(cfg.term_timeout * 1000);
}

bool Instance::respawn_pending() const
{
	return respawn_timer_.pending();
}

void Instance::exited(int status)
{
	// Cleared first, because start() below returns at once while running() is true.
	pid = -1;
	kill_timer_.cancel();
	close_logs();
	remove_pidfile();
	has_exit = true;
	last_status = status;
	// Kept in a local, since the flag must be reset for the next run but still tells below whether
	// this end was asked for.
	bool was_stopping = stopping;
	stopping = false;
	// Removal wins over restart. The instance is not freed here, as this function runs in a
	// callback of its own proc_.
	if (remove_pending) {
		dead = true;
		svc.sup.sweep_later();
		return;
	}
	// A requested restart begins with a fresh count and does not wait for the respawn delay.
	if (restart_pending) {
		restart_pending = false;
		respawn_count = 0;
		start();
		return;
	}
	// An end that followed stop() is no failure, so it is neither counted nor respawned.
	if (was_stopping)
		return;
	int64_t up = now_ms() - started_ms;
	switch (on_exit(cfg.respawn, respawn_count, up)) {
	case Exit::stay:
		log_msg(LOG_INFO_DAEMON, "%s %s ended with %s", svc.name.c_str(), name.c_str(),
		        describe_status(status).c_str());
		break;
	case Exit::respawn:
		log_msg(LOG_INFO_DAEMON, "%s %s ended with %s, respawning in %d s", svc.name.c_str(),
		        name.c_str(), describe_status(status).c_str(), cfg.respawn.timeout);
		respawn_timer_.set(cfg.respawn.timeout * 1000);
		break;
	case Exit::give_up:
		gave_up = true;
		log_msg(LOG_WARN_DAEMON, "%s %s ended %d times in a row within %d s of its start, no more respawns",
		        svc.name.c_str(), name.c_str(), respawn_count, cfg.respawn.threshold);
		break;
	}
}

// Meant to be called repeatedly after stop(); each call polls once and does not block. The SIGKILL
// call still returns false, and a later call collects the process.
bool Instance::reap(int64_t deadline_ms)
{
	if (!running())
		return true;
	// Takes the process away from the loop's watcher, since waitpid() is called here directly.
	proc_.remove();
	int status = 0;
	pid_t r = waitpid(pid, &status, WNOHANG);
	// ECHILD means there is no such child left to wait for, which counts as ended.
	if (r == pid || (r < 0 && errno == ECHILD)) {
		pid = -1;
		close_logs();
		remove_pidfile();
		return true;
	}
	// A process that blocks on a full pipe could not finish its shutdown, so the pipes are emptied
	// while waiting.
	if (out_)
		out_->drain();
	if (err_)
		err_->drain();
	if (now_ms() >= deadline_ms && !killed_) {
		log_msg(LOG_WARN_DAEMON, "%s %s did not end within %d s of SIGTERM, sending SIGKILL",
		        svc.name.c_str(), name.c_str(), cfg.term_timeout);
		signal_group(pid, SIGKILL);
		killed_ = true;
	}
	return false;
}

// Writes a temporary file and renames it over the old one, so a reader sees either the previous
// pid or the complete new one. A failure is logged and the process keeps running.
void Instance::write_pidfile()
{
	if (cfg.pidfile.empty())
		return;
	std::string tmp = cfg.pidfile + ".tmp";
	FILE *f = fopen(tmp.c_str(), "we");
	if (!f) {
		log_msg(LOG_ERR_DAEMON, "%s %s: cannot write %s: %s", svc.name.c_str(), name.c_str(),
		        cfg.pidfile.c_str(), strerror(errno));
		return;
	}
	bool ok = fprintf(f, "%d\n", int(pid)) > 0;
	// fclose() comes first in the expression so that it runs even after a failed fprintf(). It
	// also reports errors of the buffered write.
	ok = (fclose(f) == 0) && ok;
	if (!ok || rename(tmp.c_str(), cfg.pidfile.c_str()) < 0) {
		log_msg(LOG_ERR_DAEMON, "%s %s: cannot write %s: %s", svc.name.c_str(), name.c_str(),
		        cfg.pidfile.c_str(), strerror(errno));
		unlink(tmp.c_str());
	}
}

void Instance::remove_pidfile()
{
	if (!cfg.pidfile.empty())
		unlink(cfg.pidfile.c_str());
}

// Adds to an object the caller owns; each value added passes to `o`. Fields that are unset are
// left out, so a missing "user" or "pidfile" means none is configured.
void Instance::to_json(json_object *o) const
{
	json_object_object_add(o, "running", json_object_new_boolean(running()));
	if (running())
		json_object_object_add(o, "pid", json_object_new_int(int(pid)));
	if (stopping)
		json_object_object_add(o, "stopping", json_object_new_boolean(1));
	json_object_object_add(o, "command", string_array(cfg.command));
	if (!cfg.env.empty()) {
		json_object *env = json_object_new_object();
		for (auto &kv : cfg.env)
			json_object_object_add(env, kv.first.c_str(), json_object_new_string(kv.second.c_str()));
		json_object_object_add(o, "env", env);
	}
	if (!cfg.files.empty())
		json_object_object_add(o, "file", string_array(cfg.files));
	if (!cfg.netdev.empty())
		json_object_object_add(o, "netdev", string_array(cfg.netdev));
	if (cfg.respawn.enabled) {
		json_object *r = json_object_new_object();
		json_object_object_add(r, "threshold", json_object_new_int(cfg.respawn.threshold));
		json_object_object_add(r, "timeout", json_object_new_int(cfg.respawn.timeout));
		json_object_object_add(r, "retry", json_object_new_int(cfg.respawn.retry));
		json_object_object_add(o, "respawn", r);
		json_object_object_add(o, "respawn_count", json_object_new_int(respawn_count));
		if (gave_up)
			json_object_object_add(o, "gave_up", json_object_new_boolean(1));
	}
	json_object_object_add(o, "stdout", json_object_new_boolean(cfg.log_stdout));
	json_object_object_add(o, "stderr", json_object_new_boolean(cfg.log_stderr));
	if (!cfg.pidfile.empty())
		json_object_object_add(o, "pidfile", json_object_new_string(cfg.pidfile.c_str()));
	if (!cfg.user.empty())
		json_object_object_add(o, "user", json_object_new_string(cfg.user.c_str()));
	json_object_object_add(o, "term_timeout", json_object_new_int(cfg.term_timeout));
	// Reported only while nothing runs, and as one of two fields: a last_status of 256 gives
	// exit_code 1, while 9 gives term_signal 9.
	if (has_exit && !running()) {
		if (WIFEXITED(last_status))
			json_object_object_add(o, "exit_code", json_object_new_int(WEXITSTATUS(last_status)));
		else if (WIFSIGNALED(last_status))
			json_object_object_add(o, "term_signal", json_object_new_int(WTERMSIG(last_status)));
	}
}

// ---- TriggerQueue ----

TriggerQueue::TriggerQueue()
	: proc_([this](uloop::Process &, int status) { exited(status); }),
	  timer_([this](uloop::Timeout &) { next(); }),
	  kill_timer_([this](uloop::Timeout &) {
		  log_msg(LOG_WARN_DAEMON, "trigger command '%s' runs too long, killing it", join(current_).c_str());
		  signal_group(pid_, SIGKILL);
	  })
{
}

// The time in `delay_ms` counts from now. A command already waiting keeps its first due time:
// queued at 0 with a delay of 1000 and pushed again at 800, it is still due at 1000.
void TriggerQueue::push(const std::vector<std::string> &command, int delay_ms)
{
	// The running command is no longer in queue_, so the same command can be queued again behind
	// it.
	for (auto &it : queue_)
		if (it.command == command)
			return; // waiting already: it will see this change too
	queue_.push_back(Item{command, now_ms() + delay_ms});
	next();
}

// Starts the front command if it is due and nothing runs. It is called after each push, after each
// end and by the timer, and returns without effect when there is nothing to do.
void TriggerQueue::next()
{
	if (pid_ > 0 || queue_.empty())
		return;
	int64_t now = now_ms();
	// Only the front is looked at, so commands start in the order they were pushed. Due at 5000
	// with now at 3800 sets the timer to 1200 ms.
	if (queue_.front().due_ms > now) {
		timer_.set(int(queue_.front().due_ms - now));
		return;
	}
	current_ = queue_.front().command;
	queue_.pop_front();
	int p[2] = {-1, -1};
	if (pipe2(p, O_CLOEXEC) < 0)
		p[0] = p[1] = -1;
	int exec_errno = 0;
	// Standard output and standard error share one pipe, so both are logged at the same level.
	pid_t pid = spawn(current_, {}, "", p[1], p[1], exec_errno);
	int e = errno;
	if (p[1] >= 0)
		close(p[1]);
	if (pid < 0) {
		if (p[0] >= 0)
			close(p[0]);
		log_msg(LOG_ERR_DAEMON, "cannot run trigger command '%s': %s", join(current_).c_str(), strerror(e));
		// The failed command is dropped. The next one is started from the event loop instead of by
		// a nested call.
		timer_.set(0);
		return;
	}
	if (exec_errno)
		log_msg(LOG_ERR_DAEMON, "cannot run trigger command '%s': %s", join(current_).c_str(),
		        strerror(exec_errno));
	pid_ = pid;
	if (p[0] >= 0)
		out_ = std::make_unique<LogPipe>(p[0], program_tag(current_[0]), LOG_INFO_DAEMON);
	proc_.add(pid_);
	kill_timer_.set(TRIGGER_TIMEOUT_MS);
}

// pid_ has to be reset before next(), which starts nothing while a command runs. current_ is kept
// until the log line is written.
void TriggerQueue::exited(int status)
{
	pid_ = -1;
	kill_timer_.cancel();
	if (out_)
		out_->drain();
	out_.reset();
	if (status != 0)
		log_msg(LOG_WARN_DAEMON, "trigger command '%s' ended with %s", join(current_).c_str(),
		        describe_status(status).c_str());
	current_.clear();
	next();
}

// Blocks until the command has ended, for at most the default grace time before SIGKILL. The queue
// is emptied first, so nothing waiting is started afterwards.
void TriggerQueue::stop()
{
	queue_.clear();
	timer_.cancel();
	if (pid_ <= 0)
		return;
	proc_.remove();
	kill_timer_.cancel();
	signal_group(pid_, SIGTERM);
	int64_t deadline = now_ms() + DEFAULT_TERM_TIMEOUT * 1000;
	int status;
	// 0 means still running; the pid or an error ends the loop. Output is drained every 20 ms so
	// that the command cannot stall on a full pipe.
	while (waitpid(pid_, &status, WNOHANG) == 0) {
		if (now_ms() >= deadline) {
			signal_group(pid_, SIGKILL);
			waitpid(pid_, &status, 0);
			break;
		}
		if (out_)
			out_->drain();
		usleep(20 * 1000);
	}
	pid_ = -1;
	out_.reset();
}

// ---- Supervisor ----

Supervisor::Supervisor() : sweep_timer_([this](uloop::Timeout &) { sweep(); }) {}

// Several requests in the same round share one sweep. The zero timeout lets the current callback
// return before anything is freed.
void Supervisor::sweep_later()
{
	if (!sweep_timer_.pending())
		sweep_timer_.set(0);
}

void Supervisor::sweep()
{
	for (auto s = services_.begin(); s != services_.end();) {
		auto &insts = s->second->instances;
		for (auto i = insts.begin(); i != insts.end();) {
			if (i->second->dead)
				i = insts.erase(i);
			else
				++i;
		}
		// A deleted service stays until its last instance has ended, because instances hold a
		// reference to it.
		if (s->second->deleted && insts.empty())
			s = services_.erase(s);
		else
			++s;
	}
}

namespace {

// Stops an instance that is to be forgotten; one that does not run is
// forgotten at once.
void retire(Instance &in)
{
	// Set before stop(), so that exited() finds it. The caller must request a sweep for the case
	// where nothing runs.
	in.remove_pending = true;
	in.restart_pending = false;
	if (in.running()) {
		in.stop();
	} else {
		in.stop(); // cancels a pending respawn
		in.dead = true;
	}
}

} // namespace

// With `add` false the message is the full new state and instances it does not name are retired;
// with `add` true they are left alone. The message is parsed completely before any service is
// touched, so an invalid one changes nothing.
int Supervisor::set(json_object *msg, bool add, std::string &err)
{
	json_object *v = nullptr;
	if (!json_object_object_get_ex(msg, "name", &v) || !json_object_is_type(v, json_type_string) ||
	    !valid_name(json_object_get_string(v))) {
		err = "a service needs a name of letters, digits, '_', '-' and '.'";
		return ubus::STATUS_INVALID_ARGUMENT;
	}
	std::string name = json_object_get_string(v);

	std::map<std::string, InstanceConfig> next;
	if (json_object_object_get_ex(msg, "instances", &v)) {
		if (!json_object_is_type(v, json_type_object)) {
			err = "instances must be an object";
			return ubus::STATUS_INVALID_ARGUMENT;
		}
		json_object_object_foreach(v, key, inst) {
			InstanceConfig c;
			std::string e;
			if (!valid_name(key)) {
				err = std::string("invalid instance name '") + key + "'";
				return ubus::STATUS_INVALID_ARGUMENT;
			}
			if (!parse_instance(inst, c, e)) {
				err = std::string("instance ") + key + ": " + e;
				return ubus::STATUS_INVALID_ARGUMENT;
			}
			next[key] = std::move(c);
		}
	}
	bool have_triggers = false;
	std::vector<Trigger> triggers;
	if (json_object_object_get_ex(msg, "triggers", &v)) {
		if (!json_object_is_type(v, json_type_array)) {
			err = "triggers must be a list";
			return ubus::STATUS_INVALID_ARGUMENT;
		}
		have_triggers = true;
		size_t n = json_object_array_length(v);
		for (size_t i = 0; i < n; i++) {
			Trigger t;
			std::string e;
			if (!parse_trigger(json_object_array_get_idx(v, i), t, e)) {
				err = "trigger " + std::to_string(i + 1) + ": " + e;
				return ubus::STATUS_INVALID_ARGUMENT;
			}
			triggers.push_back(std::move(t));
		}
	}
	std::string script;
	if (json_object_object_get_ex(msg, "script", &v) && json_object_is_type(v, json_type_string))
		script = json_object_get_string(v);

	// Has to run before the loop below compares the new configs with the current ones and moves
	// them into instances.
	for (auto &n : next)
		sum_files(n.second);

	auto &slot = services_[name];
	if (!slot)
		slot = std::make_unique<Service>(*this, name);
	Service &s = *slot;
	// Brings back a service that was deleted but is still waiting for its processes to end.
	s.deleted = false;
	if (!script.empty())
		s.script = script;

	if (!add)
		for (auto &i : s.instances)
			if (!i.second->dead && !next.count(i.first))
				retire(*i.second);

	for (auto &n : next) {
		auto it = s.instances.find(n.first);
		// A dead instance that the sweep has not reached yet cannot be started again, so a new one
		// takes its place.
		if (it != s.instances.end() && it->second->dead) {
			s.instances.erase(it);
			it = s.instances.end();
		}
		if (it == s.instances.end()) {
			auto in = std::make_unique<Instance>(s, n.first, std::move(n.second));
			Instance &ref = *in;
			s.instances[n.first] = std::move(in);
			ref.start();
			continue;
		}
		Instance &in = *it->second;
		in.remove_pending = false;
		// The old process is already on its way out. exited() will start the new config, since a
		// pending removal was called off just above.
		if (in.stopping) {
			in.cfg = std::move(n.second);
			in.restart_pending = true;
			continue;
		}
		// The config is replaced before stop(), and the new process starts only when the old one
		// has ended, so the two never overlap.
		if (needs_restart(in.cfg, n.second)) {
			in.cfg = std::move(n.second);
			in.respawn_count = 0;
			in.gave_up = false;
			if (in.running()) {
				in.restart_pending = true;
				in.stop();
			} else {
				in.stop(); // cancels a pending respawn
				in.start();
			}
			continue;
		}
		// These settings matter only when a process ends or is stopped, so they are taken over
		// without a restart.
		in.cfg.respawn = n.second.respawn;
		in.cfg.term_timeout = n.second.term_timeout;
		// A respawn that is already waiting keeps its delay; a repeated set does not cut it short.
		if (!in.running() && !in.respawn_pending()) {
			// A start request for an instance that has ended.
			in.respawn_count = 0;
			in.gave_up = false;
			in.start();
		}
	}
	// A given list replaces the old one even with `add`. Without `add`, a message that has no
	// triggers clears them.
	if (!add || have_triggers)
		s.triggers = std::move(triggers);
	sweep_later();
	return ubus::STATUS_OK;
}

// Returns without waiting for processes to end. Removing a single instance keeps the service and
// its triggers, even when it was the last one.
int Supervisor::remove(json_object *msg, std::string &err)
{
	json_object *v = nullptr;
	if (!json_object_object_get_ex(msg, "name", &v) || !json_object_is_type(v, json_type_string)) {
		err = "no service named";
		return ubus::STATUS_INVALID_ARGUMENT;
	}
	auto it = services_.find(json_object_get_string(v));
	if (it == services_.end())
		return ubus::STATUS_NOT_FOUND;
	Service &s = *it->second;
	if (json_object_object_get_ex(msg, "instance", &v)) {
		if (!json_object_is_type(v, json_type_string)) {
			err = "instance must be a name";
			return ubus::STATUS_INVALID_ARGUMENT;
		}
		auto in = s.instances.find(json_object_get_string(v));
		if (in == s.instances.end() || in->second->dead)
			return ubus::STATUS_NOT_FOUND;
		retire(*in->second);
	} else {
		s.deleted = true;
		// Cleared now, as the service may linger while its processes end.
		s.triggers.clear();
		for (auto &i : s.instances)
			if (!i.second->dead)
				retire(*i.second);
	}
	sweep_later();
	return ubus::STATUS_OK;
}

// The caller owns the reply. An empty or missing name lists all services, including deleted ones
// whose processes are still ending.
json_object *Supervisor::list(json_object *msg)
{
	std::string only;
	json_object *v = nullptr;
	if (json_object_object_get_ex(msg, "name", &v) && json_object_is_type(v, json_type_string))
		only = json_object_get_string(v);
	json_object *reply = json_object_new_object();
	for (auto &sp : services_) {
		Service &s = *sp.second;
		if (!only.empty() && s.name != only)
			continue;
		json_object *insts = json_object_new_object();
		size_t live = 0;
		for (auto &i : s.instances) {
			if (i.second->dead)
				continue;
			json_object *o = json_object_new_object();
			i.second->to_json(o);
			json_object_object_add(insts, i.first.c_str(), o);
			live++;
		}
		if (s.deleted && live == 0) {
			// `insts` has not been added to a parent yet, so it must be freed here.
			json_object_put(insts);
			continue;
		}
		json_object *so = json_object_new_object();
		json_object_object_add(so, "instances", insts);
		if (!s.triggers.empty()) {
			json_object *ta = json_object_new_array();
			for (auto &t : s.triggers) {
				json_object *to = json_object_new_object();
				json_object_object_add(to, "type", json_object_new_string(t.type.c_str()));
				if (!t.match.empty()) {
					json_object *m = json_object_new_object();
					for (auto &kv : t.match)
						json_object_object_add(m, kv.first.c_str(), json_object_new_string(kv.second.c_str()));
					json_object_object_add(to, "match", m);
				}
				json_object_object_add(to, "command", string_array(t.command));
				if (t.delay_ms)
					json_object_object_add(to, "delay", json_object_new_int(t.delay_ms));
				json_object_array_add(ta, to);
			}
			json_object_object_add(so, "triggers", ta);
		}
		json_object_object_add(reply, s.name.c_str(), so);
	}
	return reply;
}

// Having no matching trigger is not an error.
int Supervisor::event(const std::string &type, json_object *data)
{
	for (auto &sp : services_) {
		Service &s = *sp.second;
		if (s.deleted)
			continue;
		// push() may start a command at once, so a second trigger with the same command can be
		// queued behind the running one.
		for (auto &t : s.triggers)
			if (trigger_matches(t, type, data))
				triggers_.push(t.command, t.delay_ms);
	}
	return ubus::STATUS_OK;
}

// Signals every running instance first and then waits for all together: grace times of 5 s and 10
// s take about 10 s, not 15.
void Supervisor::shutdown()
{
	triggers_.stop();
	std::vector<std::pair<Instance *, int64_t>> left;
	int64_t now = now_ms();
	for (auto &sp : services_)
		for (auto &i : sp.second->instances)
			if (i.second->running()) {
				i.second->remove_pending = true;
				i.second->stop();
				// The deadline is kept here because the kill timer set by stop() does not fire
				// outside the event loop.
				left.emplace_back(i.second.get(), now + int64_t(i.second->cfg.term_timeout) * 1000);
			}
	while (!left.empty()) {
		for (auto it = left.begin(); it != left.end();) {
			if (it->first->reap(it->second))
				it = left.erase(it);
			else
				++it;
		}
		if (!left.empty())
			usleep(20 * 1000);
	}
	// Only now, since `left` held plain pointers to the instances.
	services_.clear();
}

} // namespace procd
