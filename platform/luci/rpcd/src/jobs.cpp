/*
 * Runs child programs alongside the event loop. start() forks with three pipes and registers
 * watchers; feed() and drain() move data as the pipes become ready, and exited() collects the
 * remaining output and passes the Job to finished(). jobs_ owns a Job while its program runs, then
 * dead_ holds it until a zero timer fires, because finished() is reached from inside a callback
 * that belongs to that Job.
 */
#include "jobs.h"

#include "cloexec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace rpcd {

struct Jobs::Job {
	Jobs &owner;
	Done done;
	JobResult result;
	size_t limit;
	pid_t pid = -1;
	int in = -1, out = -1, err = -1;
	std::string input;
	size_t written = 0;
	std::unique_ptr<uloop::Fd> in_w, out_w, err_w;
	uloop::Process proc;
	uloop::Timeout timer;

	Job(Jobs &o, Done d, size_t lim)
		: owner(o), done(std::move(d)), limit(lim), proc([this](uloop::Process &, int st) { exited(st); }),
		  timer([this](uloop::Timeout &) {
			  result.timed_out = true;
			  // The child leads its own process group after setsid(), so the negative pid also
			  // reaches programs it started. The second kill covers a child that has not got as
			  // far as setsid(). The job still ends through exited(), with timed_out set.
			  kill(-pid, SIGKILL);
			  kill(pid, SIGKILL);
		  })
	{
	}

	~Job()
	{
		close_fd(in, in_w);
		close_fd(out, out_w);
		close_fd(err, err_w);
		// Reached when the daemon drops a running job: the watcher goes first so that the loop
		// does not wait for the same child, then the child is killed and reaped here. done is not
		// called.
		if (pid > 0 && proc.pending()) {
			proc.remove();
			kill(-pid, SIGKILL);
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}

	// The watcher stays until the job is freed: this may run in its callback.
	static void close_fd(int &fd, std::unique_ptr<uloop::Fd> &w)
	{
		if (w)
			w->remove();
		if (fd >= 0)
			close(fd);
		// Marks the pipe as closed, so a repeated close_fd() does nothing; exited() relies on this
		// after drain() has met the end.
		fd = -1;
	}

	// Reads what the pipe holds now; at its end the pipe is closed.
	void drain(int &fd, std::unique_ptr<uloop::Fd> &w, std::string &buf)
	{
		char chunk[16384];
		while (fd >= 0) {
			ssize_t n = read(fd, chunk, sizeof chunk);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
				return;
			if (n <= 0) {
				close_fd(fd, w);
				return;
			}
			// With limit 100 and 90 bytes held, a read of 20 keeps 10 and sets overflow. Reading
			// goes on past the limit, since a full pipe would block the program.
			size_t keep = std::min(size_t(n), limit - std::min(limit, buf.size()));
			buf.append(chunk, keep);
			if (keep < size_t(n))
				result.overflow = true;
		}
	}

	void feed()
	{
		// written carries the position from one callback to the next after a partial write. Empty
		// input skips the loop and closes the pipe, so the program sees end of file at once.
		while (in >= 0 && written < input.size()) {
			ssize_t n = write(in, input.data() + written, input.size() - written);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
				return;
			if (n < 0) {
				close_fd(in, in_w); // the program does not read it all
				return;
			}
			written += size_t(n);
		}
		close_fd(in, in_w);
	}

	void exited(int status)
	{
		result.status = status;
		timer.cancel();
		// What the program wrote before it ended is in the pipes.
		drain(out, out_w, result.out);
		drain(err, err_w, result.err);
		close_fd(in, in_w);
		close_fd(out, out_w);
		close_fd(err, err_w);
		owner.finished(this);
	}
};

Jobs::Jobs() : reaper_([this](uloop::Timeout &) { dead_.clear(); }) {}

// Defined here because Job is an incomplete type in the header and unique_ptr needs the whole type
// to delete it.
Jobs::~Jobs() = default;

size_t Jobs::running() const
{
	return jobs_.size();
}

bool Jobs::start(const JobSpec &spec, Done done)
{
	if (spec.argv.empty()) {
		errno = EINVAL;
		return false;
	}
	std::vector<std::string> envs;
	for (char **e = environ; e && *e; e++) {
		const char *eq = strchr(*e, '=');
		std::string key = eq ? std::string(*e, size_t(eq - *e)) : std::string(*e);
		// A variable that spec.env sets is left out here, so the program gets one value for it and
		// not two.
		if (!spec.env.count(key))
			envs.emplace_back(*e);
	}
	for (auto &kv : spec.env)
		envs.push_back(kv.first + "=" + kv.second);
	std::vector<char *> argv, envp;
	// These pointers refer to strings in spec.argv and envs, so neither may change before the
	// fork.
	for (auto &a : spec.argv)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	for (auto &e : envs)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	int pin[2], pout[2], perr[2];
	if (pipe2(pin, O_CLOEXEC) < 0)
		return false;
	if (pipe2(pout, O_CLOEXEC) < 0) {
		close(pin[0]);
		close(pin[1]);
		return false;
	}
	if (pipe2(perr, O_CLOEXEC) < 0) {
		for (int fd : {pin[0], pin[1], pout[0], pout[1]})
			close(fd);
		return false;
	}
	pid_t pid = fork();
	if (pid < 0) {
		// close() may overwrite errno, which the caller reads as the reason.
		int e = errno;
		for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]})
			close(fd);
		errno = e;
		return false;
	}
	if (pid == 0) {
		setsid();
		sigset_t none;
		sigemptyset(&none);
		// A blocked signal mask and ignored signals survive exec; without this reset the program
		// would inherit the daemon's ignored SIGPIPE and SIGHUP.
		sigprocmask(SIG_SETMASK, &none, nullptr);
		for (int sig = 1; sig < NSIG; sig++)
			signal(sig, SIG_DFL);
		dup2(pin[0], STDIN_FILENO);
		dup2(pout[1], STDOUT_FILENO);
		dup2(perr[1], STDERR_FILENO);
		cloexec_from(3);
		if (chdir("/") == 0) {
			environ = envp.data();
			// execv does not search PATH, and a relative name is resolved from "/" after the
			// chdir.
			execv(spec.path.empty() ? argv[0] : spec.path.c_str(), argv.data());
		}
		_exit(127);
	}
	// The parent must drop the child's ends: while it held a write end itself, drain() would never
	// see end of file.
	close(pin[0]);
	close(pout[1]);
	close(perr[1]);
	std::unique_ptr<Job> job(new Job(*this, std::move(done), spec.limit));
	Job *j = job.get();
	j->pid = pid;
	j->in = pin[1];
	j->out = pout[0];
	j->err = perr[0];
	j->input = spec.input;
	j->proc.add(pid);
	j->out_w.reset(new uloop::Fd(j->out, [j](uloop::Fd &, unsigned) { j->drain(j->out, j->out_w, j->result.out); }));
	j->err_w.reset(new uloop::Fd(j->err, [j](uloop::Fd &, unsigned) { j->drain(j->err, j->err_w, j->result.err); }));
	j->out_w->add(uloop::READ);
	j->err_w->add(uloop::READ);
	// A program that reads slowly would otherwise block the whole daemon in write().
	fcntl(j->in, F_SETFL, fcntl(j->in, F_GETFL) | O_NONBLOCK);
	j->in_w.reset(new uloop::Fd(j->in, [j](uloop::Fd &, unsigned) { j->feed(); }));
	j->in_w->add(uloop::WRITE);
	if (spec.timeout_ms > 0)
		j->timer.set(spec.timeout_ms);
	jobs_.push_back(std::move(job));
	return true;
}

void Jobs::finished(Job *job)
{
	auto it = std::find_if(jobs_.begin(), jobs_.end(), [job](const std::unique_ptr<Job> &j) { return j.get() == job; });
	if (it == jobs_.end())
		return;
	dead_.push_back(std::move(*it));
	jobs_.erase(it);
	reaper_.set(0);
	// done is moved out before the call, and the Job stays alive in dead_, so job->result remains
	// valid during the callback even if that starts another job.
	Done done = std::move(job->done);
	if (done)
		done(job->result);
}

} // namespace rpcd
