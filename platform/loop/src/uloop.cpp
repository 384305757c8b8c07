// The event loop: one epoll set for the watched descriptors, an ordered set
// of timers on the monotonic clock, and a self-pipe that turns SIGCHLD,
// SIGINT and SIGTERM into loop events.
#include "uloop.h"

#include "monotonic.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

namespace uloop {

namespace {

using monotonic::now_ms;

volatile sig_atomic_t g_signal = 0;     // SIGINT/SIGTERM that ended the loop
volatile sig_atomic_t g_cancelled = 0;
int g_pipe[2] = {-1, -1};               // self-pipe written by the signal handler

void signal_handler(int signo)
{
	int saved = errno;
	if (signo == SIGINT || signo == SIGTERM) {
		g_signal = signo;
		g_cancelled = 1;
	}
	if (g_pipe[1] >= 0) {
		unsigned char c = (unsigned char)signo;
		ssize_t r = write(g_pipe[1], &c, 1);
		(void)r; // a full pipe already holds a wake-up
	}
	errno = saved;
}

} // namespace

// Everything the loop keeps. Allocated once and never freed, so timers and
// watchers with static storage may be destroyed at exit in any order.
struct Loop {
	struct TimerOrder {
		bool operator()(const Timeout *a, const Timeout *b) const
		{
			if (a->due_ms_ != b->due_ms_)
				return a->due_ms_ < b->due_ms_;
			return a->seq_ < b->seq_;
		}
	};

	int epfd = -1;
	bool signals_set = false;
	struct sigaction old_int, old_term, old_chld;
	std::set<Timeout *, TimerOrder> timers;
	uint64_t timer_seq = 0;
	std::map<pid_t, Process *> processes;
	bool check_children = false;
	// Events of the current epoll_wait() round; entries of watchers removed
	// during the round are cleared so that they are not dispatched.
	struct epoll_event *round = nullptr;
	int round_n = 0;

	static Loop &get()
	{
		static Loop *l = new Loop;
		return *l;
	}

	int ensure_epoll()
	{
		if (epfd < 0)
			epfd = epoll_create1(EPOLL_CLOEXEC);
		return epfd < 0 ? -1 : 0;
	}

	int setup_signals()
	{
		if (signals_set)
			return 0;
		if (g_pipe[0] < 0) {
			if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
				return -1;
		}
		if (ensure_epoll() < 0)
			return -1;
		struct epoll_event ev = {};
		ev.events = EPOLLIN;
		ev.data.ptr = nullptr; // marks the self-pipe
		if (epoll_ctl(epfd, EPOLL_CTL_ADD, g_pipe[0], &ev) < 0 && errno != EEXIST)
			return -1;
		struct sigaction sa = {};
		sa.sa_handler = signal_handler;
		sigemptyset(&sa.sa_mask);
		sa.sa_flags = SA_RESTART;
		sigaction(SIGINT, &sa, &old_int);
		sigaction(SIGTERM, &sa, &old_term);
		sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
		sigaction(SIGCHLD, &sa, &old_chld);
		signals_set = true;
		return 0;
	}

	void drain_pipe()
	{
		unsigned char buf[64];
		for (;;) {
			ssize_t r = read(g_pipe[0], buf, sizeof(buf));
			if (r <= 0)
				break;
			for (ssize_t i = 0; i < r; i++)
				if (buf[i] == SIGCHLD)
					check_children = true;
		}
	}

	void reap_children()
	{
		check_children = false;
		std::vector<pid_t> pids;
		for (auto &p : processes)
			pids.push_back(p.first);
		for (pid_t pid : pids) {
			int status = 0;
			pid_t r = waitpid(pid, &status, WNOHANG);
			if (r == 0)
				continue;
			auto it = processes.find(pid);
			if (it == processes.end())
				continue; // removed by an earlier callback
			Process *p = it->second;
			processes.erase(it);
			p->pending_ = false;
			if (r < 0)
				status = -1; // reaped elsewhere: the status is lost
			if (p->cb_)
				p->cb_(*p, status);
		}
	}

	// Fires the timers that are due, in due-time and arming order. A timer
	// re-armed from its callback waits for the next round even when due.
	void fire_timers()
	{
		int64_t now = now_ms();
		uint64_t limit = timer_seq;
		while (!timers.empty() && !g_cancelled) {
			Timeout *t = *timers.begin();
			if (t->due_ms_ > now || t->seq_ >= limit)
				break;
			timers.erase(timers.begin());
			t->pending_ = false;
			if (t->cb_)
				t->cb_(*t);
		}
	}

	int next_timeout()
	{
		if (timers.empty())
			return -1;
		int64_t d = (*timers.begin())->due_ms_ - now_ms();
		if (d < 0)
			return 0;
		if (d > 0x7fffffff)
			return 0x7fffffff;
		return int(d);
	}

	void forget_all()
	{
		for (Timeout *t : timers)
			t->pending_ = false;
		timers.clear();
		for (auto &p : processes)
			p.second->pending_ = false;
		processes.clear();
	}

	void forget_in_round(Fd *fd)
	{
		for (int i = 0; i < round_n; i++)
			if (round[i].data.ptr == fd)
				round[i].data.ptr = reinterpret_cast<void *>(1);
	}

	void dispatch(struct epoll_event *evs, int n)
	{
		round = evs;
		round_n = n;
		for (int i = 0; i < n && !g_cancelled; i++) {
			void *ptr = evs[i].data.ptr;
			if (ptr == nullptr) {
				drain_pipe();
				continue;
			}
			if (ptr == reinterpret_cast<void *>(1))
				continue;
			Fd *fd = static_cast<Fd *>(ptr);
			uint32_t e = evs[i].events;
			unsigned events = 0;
			if (e & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR))
				events |= READ;
			if (e & EPOLLOUT)
				events |= WRITE;
			if (e & (EPOLLHUP | EPOLLRDHUP))
				fd->eof = true;
			if (e & EPOLLERR)
				fd->error = true;
			if (e & (EPOLLHUP | EPOLLRDHUP | EPOLLERR))
				events |= fd->flags_ & (READ | WRITE);
			events &= fd->flags_;
			if (events && fd->cb_)
				fd->cb_(*fd, events);
		}
		round = nullptr;
		round_n = 0;
	}
};

// ---- Timeout ----

Timeout::Timeout(Handler cb) : cb_(std::move(cb)) {}

Timeout::~Timeout() { cancel(); }

void Timeout::set_handler(Handler cb) { cb_ = std::move(cb); }

int Timeout::set(int msecs)
{
	Loop &l = Loop::get();
	if (pending_)
		l.timers.erase(this);
	if (msecs < 0)
		msecs = 0;
	due_ms_ = now_ms() + msecs;
	seq_ = l.timer_seq++;
	l.timers.insert(this);
	pending_ = true;
	return 0;
}

void Timeout::cancel()
{
	if (!pending_)
		return;
	Loop::get().timers.erase(this);
	pending_ = false;
}

bool Timeout::pending() const { return pending_; }

int Timeout::remaining() const
{
	if (!pending_)
		return -1;
	int64_t d = due_ms_ - now_ms();
	if (d < 0)
		return 0;
	if (d > 0x7fffffff)
		return 0x7fffffff;
	return int(d);
}

// ---- Fd ----

Fd::Fd(int fd, Handler cb) : fd_(fd), cb_(std::move(cb)) {}

Fd::~Fd() { remove(); }

int Fd::add(unsigned flags)
{
	Loop &l = Loop::get();
	if (l.ensure_epoll() < 0)
		return -1;
	if (!(flags & BLOCKING)) {
		int fl = fcntl(fd_, F_GETFL);
		if (fl < 0)
			return -1;
		if (!(fl & O_NONBLOCK) && fcntl(fd_, F_SETFL, fl | O_NONBLOCK) < 0)
			return -1;
	}
	struct epoll_event ev = {};
	if (flags & READ)
		ev.events |= EPOLLIN | EPOLLRDHUP;
	if (flags & WRITE)
		ev.events |= EPOLLOUT;
	if (flags & EDGE_TRIGGER)
		ev.events |= EPOLLET;
	ev.data.ptr = this;
	int r;
	if (registered_) {
		r = epoll_ctl(l.epfd, EPOLL_CTL_MOD, fd_, &ev);
		if (r < 0 && errno == ENOENT) // closed and reopened meanwhile
			r = epoll_ctl(l.epfd, EPOLL_CTL_ADD, fd_, &ev);
	} else {
		r = epoll_ctl(l.epfd, EPOLL_CTL_ADD, fd_, &ev);
	}
	if (r < 0)
		return -1;
	flags_ = flags;
	registered_ = true;
	eof = false;
	error = false;
	return 0;
}

void Fd::remove()
{
	if (!registered_)
		return;
	Loop &l = Loop::get();
	if (l.epfd >= 0)
		epoll_ctl(l.epfd, EPOLL_CTL_DEL, fd_, nullptr);
	l.forget_in_round(this);
	registered_ = false;
	flags_ = 0;
}

// ---- Process ----

Process::Process(Handler cb) : cb_(std::move(cb)) {}

Process::~Process() { remove(); }

int Process::add(pid_t pid)
{
	if (pid <= 0)
		return -1;
	Loop &l = Loop::get();
	if (l.setup_signals() < 0)
		return -1;
	// Refuse a pid that is not a child of ours (or was reaped already).
	siginfo_t si;
	si.si_pid = 0;
	if (waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) < 0)
		return -1;
	remove();
	pid_ = pid;
	auto it = l.processes.find(pid);
	if (it != l.processes.end())
		it->second->pending_ = false;
	l.processes[pid] = this;
	pending_ = true;
	l.check_children = true; // it may have ended before it was added
	return 0;
}

void Process::remove()
{
	if (!pending_)
		return;
	Loop &l = Loop::get();
	auto it = l.processes.find(pid_);
	if (it != l.processes.end() && it->second == this)
		l.processes.erase(it);
	pending_ = false;
}

// ---- the loop ----

int init()
{
	return Loop::get().setup_signals();
}

int run()
{
	Loop &l = Loop::get();
	if (l.setup_signals() < 0)
		return -1;
	struct epoll_event evs[32];
	int result = 0;
	while (!g_cancelled) {
		l.fire_timers();
		if (g_cancelled)
			break;
		if (l.check_children) {
			l.reap_children();
			continue; // callbacks may have armed timers
		}
		int n = epoll_wait(l.epfd, evs, 32, l.next_timeout());
		if (n < 0) {
			if (errno == EINTR)
				continue;
			result = -1;
			break;
		}
		l.dispatch(evs, n);
	}
	if (result == 0)
		result = g_signal;
	g_signal = 0;
	g_cancelled = 0;
	return result;
}

void end()
{
	g_cancelled = 1;
}

bool cancelled()
{
	return g_cancelled != 0;
}

void done()
{
	Loop &l = Loop::get();
	if (l.signals_set) {
		sigaction(SIGINT, &l.old_int, nullptr);
		sigaction(SIGTERM, &l.old_term, nullptr);
		sigaction(SIGCHLD, &l.old_chld, nullptr);
		l.signals_set = false;
	}
	l.forget_all();
	if (l.epfd >= 0) {
		close(l.epfd);
		l.epfd = -1;
	}
	// Watchers still registered are stale now; they re-register on add().
	if (g_pipe[0] >= 0) {
		close(g_pipe[0]);
		close(g_pipe[1]);
		g_pipe[0] = g_pipe[1] = -1;
	}
	g_cancelled = 0;
	g_signal = 0;
}

} // namespace uloop
