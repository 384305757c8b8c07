// Event loop: timers, descriptor watchers, child processes, the signals
// that end the loop, and its failures.
#include "uloop.h"
#include "break_epoll.h"
#include "fork.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// The program is linked with --wrap=fcntl: every fcntl() call, the loop's
// included, comes here. While refuse_setfl is set, F_SETFL fails as on a
// descriptor whose mode cannot be changed.
bool refuse_setfl = false;

// Under --wrap the linker binds this name to the C library's own fcntl(), so the wrapper below can
// reach it without calling itself.
extern "C" int __real_fcntl(int fd, int cmd, ...);

extern "C" int __wrap_fcntl(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	// Taken pointer-wide and handed on as it is, so one path serves commands that pass an int and
	// those that pass a pointer.
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (cmd == F_SETFL && refuse_setfl) {
		errno = EPERM;
		return -1;
	}
	return __real_fcntl(fd, cmd, arg);
}

namespace {

// Each test runs on a loop set up afresh: init() takes over the signals and makes the pipe and
// epoll set, done() undoes that. guard_ outlives TearDown(), but done() has cleared its pending_
// flag by then, so its destructor has nothing to erase.
class Loop : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(uloop::init(), 0); }
	void TearDown() override { uloop::done(); }

	// Ends the loop after `ms` in case a test's own end never comes.
	void guard(int ms = 5000)
	{
		guard_.set_handler([this](uloop::Timeout &) {
			guard_fired_ = true;
			uloop::end();
		});
		guard_.set(ms);
	}

	uloop::Timeout guard_;
	bool guard_fired_ = false;
};

struct TimerCase {
	const char *name;
	std::vector<int> delays; // armed in this order
	std::vector<int> order;  // indexes in firing order
};

class TimerOrder : public Loop, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerOrder, FireByDueTimeThenArmingOrder)
{
	const TimerCase &tc = GetParam();
	// The loop's timer set holds raw pointers, so a Timeout must keep its address while armed;
	// behind unique_ptr it does, even when the vector grows.
	std::vector<std::unique_ptr<uloop::Timeout>> timers;
	std::vector<int> fired;
	for (size_t i = 0; i < tc.delays.size(); i++) {
		timers.emplace_back(new uloop::Timeout([&fired, &tc, i](uloop::Timeout &) {
			fired.push_back(int(i));
			if (fired.size() == tc.delays.size())
				uloop::end();
		}));
	}
	// Arming is kept apart from construction so that the delays count from nearly the same moment.
	// Equal delays can get the same due_ms_, and then seq_, which grows with each set(), decides.
	for (size_t i = 0; i < tc.delays.size(); i++)
		timers[i]->set(tc.delays[i]);
	guard();
	EXPECT_EQ(uloop::run(), 0);
	EXPECT_FALSE(guard_fired_);
	EXPECT_EQ(fired, tc.order);
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerOrder, ::testing::Values(
	TimerCase{"by_delay", {60, 20, 40}, {1, 2, 0}},
	TimerCase{"equal_delays_keep_arming_order", {30, 30, 30, 30}, {0, 1, 2, 3}},
	TimerCase{"zero_before_later", {50, 0, 0, 10}, {1, 2, 3, 0}}),
	[](const ::testing::TestParamInfo<TimerCase> &i) { return std::string(i.param.name); });

// Both timers would be due at 10 ms and the loop runs until 50 ms, so an entry left in the timer
// set would show in `fired`. b.reset() gets there through the destructor, which calls cancel().
TEST_F(Loop, CancelledAndDestroyedTimersDoNotFire)
{
	int fired = 0;
	uloop::Timeout a([&](uloop::Timeout &) { fired++; });
	auto b = std::make_unique<uloop::Timeout>([&](uloop::Timeout &) { fired++; });
	uloop::Timeout stop([](uloop::Timeout &) { uloop::end(); });
	EXPECT_FALSE(a.pending());
	EXPECT_EQ(a.remaining(), -1);
	a.set(10);
	b->set(10);
	EXPECT_TRUE(a.pending());
	EXPECT_GE(a.remaining(), 0);
	EXPECT_LE(a.remaining(), 10);
	a.cancel();
	b.reset();
	EXPECT_FALSE(a.pending());
	stop.set(50);
	uloop::run();
	EXPECT_EQ(fired, 0);
}

// The second set() has to take the old entry out of the ordered set before due_ms_ changes, as the
// set finds entries by that key. The handler then runs three times and re-arms itself twice.
TEST_F(Loop, TimerReArmedFromItsCallbackAndResetWhilePending)
{
	int count = 0;
	uloop::Timeout t([&](uloop::Timeout &self) {
		if (++count < 3)
			EXPECT_EQ(self.set(5), 0);
		else
			uloop::end();
	});
	t.set(1000);
	t.set(5); // the later set counts
	guard();
	uloop::run();
	EXPECT_FALSE(guard_fired_);
	EXPECT_EQ(count, 3);
	EXPECT_FALSE(t.pending());
}

// fire_timers() notes timer_seq before it starts. If spin holds seq_ 0 and the guard 1, the limit
// is 2; the re-armed spin takes 2 and has to wait, so epoll_wait() is reached with a zero timeout
// and reports the pipe.
TEST_F(Loop, ZeroTimerReArmingItselfDoesNotStarveDescriptors)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	int spins = 0;
	uloop::Timeout spin([&](uloop::Timeout &self) {
		spins++;
		self.set(0);
	});
	bool read_seen = false;
	uloop::Fd fd(p[0], [&](uloop::Fd &, unsigned ev) {
		read_seen = ev & uloop::READ;
		uloop::end();
	});
	ASSERT_EQ(fd.add(uloop::READ), 0);
	spin.set(0);
	guard();
	uloop::run();
	EXPECT_TRUE(read_seen);
	EXPECT_GE(spins, 1);
	fd.remove();
	close(p[0]);
	close(p[1]);
}

// In the first round only the write end is ready. Its handler writes and closes, so the next round
// reports data and hang-up together and the reader gets "hello" with eof already set. The watch is
// level-triggered, so the hang-up is reported again and read() returns 0.
TEST_F(Loop, FdReadWriteAndEof)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	std::vector<std::string> seen;
	uloop::Fd w(p[1], [&](uloop::Fd &self, unsigned ev) {
		if (ev & uloop::WRITE) {
			seen.push_back("write");
			ASSERT_EQ(write(self.fd(), "hello", 5), 5);
			// remove() comes before close() because EPOLL_CTL_DEL needs the descriptor still open;
			// it leaves fd_ unchanged for the close().
			self.remove();
			close(self.fd());
		}
	});
	uloop::Fd r(p[0], [&](uloop::Fd &self, unsigned ev) {
		ASSERT_TRUE(ev & uloop::READ);
		char buf[16];
		ssize_t n = read(self.fd(), buf, sizeof(buf));
		if (n > 0) {
			seen.push_back(std::string(buf, size_t(n)));
		} else {
			seen.push_back(self.eof ? "eof" : "nothing");
			self.remove();
			uloop::end();
		}
	});
	ASSERT_EQ(w.add(uloop::WRITE), 0);
	ASSERT_EQ(r.add(uloop::READ), 0);
	EXPECT_TRUE(r.registered());
	EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
	guard();
	uloop::run();
	EXPECT_EQ(seen, (std::vector<std::string>{"write", "hello", "eof"}));
	EXPECT_FALSE(r.registered());
	close(p[0]);
}

TEST_F(Loop, BlockingFlagLeavesDescriptorBlocking)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	uloop::Fd r(p[0], [](uloop::Fd &, unsigned) {});
	ASSERT_EQ(r.add(uloop::READ | uloop::BLOCKING), 0);
	EXPECT_FALSE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
	r.remove();
	close(p[0]);
	close(p[1]);
}

// Each handler takes its byte; left unread, the level-triggered pipe would call the survivor again
// in later rounds. The destroyed watcher's entry is overwritten by forget_in_round(), so
// dispatch() skips it and `calls` stays at 1.
TEST_F(Loop, WatcherRemovedByAnotherCallbackIsNotCalled)
{
	int a[2], b[2];
	ASSERT_EQ(pipe(a), 0);
	ASSERT_EQ(pipe(b), 0);
	ASSERT_EQ(write(a[1], "x", 1), 1);
	ASSERT_EQ(write(b[1], "x", 1), 1);
	int calls = 0;
	std::unique_ptr<uloop::Fd> fa, fb;
	char c;
	// Whichever comes first destroys the other; both are ready in one round.
	fa.reset(new uloop::Fd(a[0], [&](uloop::Fd &self, unsigned) {
		calls++;
		EXPECT_EQ(read(self.fd(), &c, 1), 1);
		fb.reset();
	}));
	fb.reset(new uloop::Fd(b[0], [&](uloop::Fd &self, unsigned) {
		calls++;
		EXPECT_EQ(read(self.fd(), &c, 1), 1);
		fa.reset();
	}));
	ASSERT_EQ(fa->add(uloop::READ), 0);
	ASSERT_EQ(fb->add(uloop::READ), 0);
	uloop::Timeout stop([](uloop::Timeout &) { uloop::end(); });
	stop.set(50);
	uloop::run();
	EXPECT_EQ(calls, 1);
	fa.reset();
	fb.reset();
	for (int fd : {a[0], a[1], b[0], b[1]})
		close(fd);
}

struct ChildCase {
	const char *name;
	int exit_code; // -1: killed by SIGKILL
};

class Children : public Loop, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(Children, ExitCallbackGetsWaitStatus)
{
	const ChildCase &c = GetParam();
	pid_t pid = test_fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		if (c.exit_code < 0)
			pause();
		// _exit() skips the exit handlers and buffered output that the child inherited from the
		// test program.
		_exit(c.exit_code);
	}
	int got = -12345;
	uloop::Process proc([&](uloop::Process &p, int status) {
		EXPECT_EQ(p.pid(), pid);
		// reap_children() clears pending_ before the callback, so a handler may add() the same
		// object again.
		EXPECT_FALSE(p.pending());
		got = status;
		uloop::end();
	});
	ASSERT_EQ(proc.add(pid), 0);
	EXPECT_TRUE(proc.pending());
	if (c.exit_code < 0)
		kill(pid, SIGKILL);
	guard();
	uloop::run();
	ASSERT_FALSE(guard_fired_);
	if (c.exit_code < 0) {
		ASSERT_TRUE(WIFSIGNALED(got));
		EXPECT_EQ(WTERMSIG(got), SIGKILL);
	} else {
		ASSERT_TRUE(WIFEXITED(got));
		EXPECT_EQ(WEXITSTATUS(got), c.exit_code);
	}
}

INSTANTIATE_TEST_SUITE_P(Processes, Children, ::testing::Values(
	ChildCase{"exit_0", 0}, ChildCase{"exit_3", 3}, ChildCase{"exit_255", 255},
	ChildCase{"killed", -1}),
	[](const ::testing::TestParamInfo<ChildCase> &i) { return std::string(i.param.name); });

TEST_F(Loop, ChildThatEndedBeforeItWasAddedAndSeveralChildren)
{
	std::vector<pid_t> pids;
	for (int i = 0; i < 3; i++) {
		pid_t pid = test_fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
			_exit(10 + i);
		pids.push_back(pid);
	}
	// Let them end before anything watches them.
	siginfo_t si;
	// WNOWAIT leaves the ended children unreaped, so the loop's waitpid() can still fetch their
	// status. add() sets check_children, and run() therefore looks for them at once instead of
	// waiting for a SIGCHLD.
	for (pid_t pid : pids)
		ASSERT_EQ(waitid(P_PID, id_t(pid), &si, WEXITED | WNOWAIT), 0);
	std::vector<int> codes(3, -1);
	int left = 3;
	std::vector<std::unique_ptr<uloop::Process>> procs;
	for (int i = 0; i < 3; i++) {
		procs.emplace_back(new uloop::Process([&, i](uloop::Process &, int status) {
			codes[size_t(i)] = WEXITSTATUS(status);
			if (--left == 0)
				uloop::end();
		}));
		ASSERT_EQ(procs.back()->add(pids[size_t(i)]), 0);
	}
	guard();
	uloop::run();
	EXPECT_EQ(codes, (std::vector<int>{10, 11, 12}));
}

TEST_F(Loop, ProcessAddRefusesWhatIsNotOurChild)
{
	uloop::Process p([](uloop::Process &, int) {});
	EXPECT_NE(p.add(1), 0);
	EXPECT_NE(p.add(0), 0);
	EXPECT_FALSE(p.pending());
}

struct SignalCase {
	const char *name;
	int signo; // 0: end() instead of a signal
};

class Ending : public Loop, public ::testing::WithParamInterface<SignalCase> {};

// A signal sent to the own process is handled before kill() returns here, so g_signal is set when
// the timer's handler ends. run() returns that value and clears it, which is why the second run
// gives 0.
TEST_P(Ending, RunReturnsTheSignalThatEndedIt)
{
	const SignalCase &c = GetParam();
	uloop::Timeout t([&](uloop::Timeout &) {
		if (c.signo)
			kill(getpid(), c.signo);
		else
			uloop::end();
	});
	t.set(10);
	guard();
	EXPECT_EQ(uloop::run(), c.signo);
	EXPECT_FALSE(guard_fired_);
	// The loop runs again afterwards.
	int fired = 0;
	uloop::Timeout again([&](uloop::Timeout &) {
		fired++;
		uloop::end();
	});
	again.set(0);
	EXPECT_EQ(uloop::run(), 0);
	EXPECT_EQ(fired, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, Ending, ::testing::Values(
	SignalCase{"sigterm", SIGTERM}, SignalCase{"sigint", SIGINT}, SignalCase{"end", 0}),
	[](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

TEST_F(Loop, SignalDuringBlockingWorkEndsTheLoopAfterIt)
{
	// A callback that blocks (as a polling cycle does) is not cut short.
	bool finished = false;
	uloop::Timeout work([&](uloop::Timeout &) {
		kill(getpid(), SIGTERM);
		usleep(20000);
		finished = true;
	});
	int later = 0;
	uloop::Timeout next([&](uloop::Timeout &) { later++; });
	work.set(0);
	// This timer is long overdue when the 20 ms of work end, but fire_timers() checks g_cancelled
	// before each timer and leaves it alone.
	next.set(1);
	guard();
	EXPECT_EQ(uloop::run(), SIGTERM);
	EXPECT_TRUE(finished);
	EXPECT_EQ(later, 0); // nothing runs once the loop is ending
	EXPECT_FALSE(uloop::cancelled());
}

// ---- failures: each is returned, none is taken for success ----

struct AddFailure {
	const char *name;
	const char *descriptor; // "bad" (-1), "pipe" or "file"
	unsigned flags;
	bool refuse_mode_switch;
	int error; // errno of the failed add()
};

class FdAddFails : public Loop, public ::testing::WithParamInterface<AddFailure> {};

TEST_P(FdAddFails, ReturnsMinusOneAndWatchesNothing)
{
	const AddFailure &c = GetParam();
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	int fd = p[0];
	if (!strcmp(c.descriptor, "bad")) {
		close(p[0]);
		// Both become -1, so the cleanup at the end neither takes fd for the extra file nor closes
		// p[0] twice.
		fd = p[0] = -1;
	} else if (!strcmp(c.descriptor, "file")) {
		char file[] = "/tmp/uloop-test-XXXXXX";
		fd = mkstemp(file); // epoll refuses regular files
		ASSERT_GE(fd, 0);
		unlink(file);
	}
	int calls = 0;
	uloop::Fd w(fd, [&](uloop::Fd &, unsigned) { calls++; });
	refuse_setfl = c.refuse_mode_switch;
	errno = 0;
	int r = w.add(c.flags);
	int error = errno;
	refuse_setfl = false;
	EXPECT_EQ(r, -1);
	EXPECT_EQ(error, c.error);
	EXPECT_FALSE(w.registered());
	// Nothing is dispatched for it, though the pipe holds a byte.
	uloop::Timeout stop([](uloop::Timeout &) { uloop::end(); });
	stop.set(50);
	EXPECT_EQ(uloop::run(), 0);
	EXPECT_EQ(calls, 0);
	if (fd != p[0])
		close(fd); // the file
	for (int d : p)
		if (d >= 0)
			close(d);
}

// BLOCKING skips both fcntl() calls, so in the second and fourth cases the error comes from
// epoll_ctl(). In the first it comes from F_GETFL, in the third from the wrapper.
INSTANTIATE_TEST_SUITE_P(Failures, FdAddFails, ::testing::Values(
	AddFailure{"bad_descriptor", "bad", uloop::READ, false, EBADF},
	AddFailure{"bad_descriptor_blocking", "bad", uloop::READ | uloop::BLOCKING, false, EBADF},
	AddFailure{"non_blocking_mode_refused", "pipe", uloop::READ, true, EPERM},
	AddFailure{"descriptor_epoll_refuses", "file", uloop::READ | uloop::BLOCKING, false, EPERM}),
	[](const ::testing::TestParamInfo<AddFailure> &i) { return std::string(i.param.name); });

TEST_F(Loop, BlockingWatcherNeedsNoModeSwitch)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	uloop::Fd r(p[0], [](uloop::Fd &, unsigned) {});
	refuse_setfl = true;
	EXPECT_EQ(r.add(uloop::READ | uloop::BLOCKING), 0);
	refuse_setfl = false;
	EXPECT_TRUE(r.registered());
	r.remove();
	close(p[0]);
	close(p[1]);
}

// run() fires due timers before it waits, so t runs once before epoll_wait() meets the pipe.
TEST_F(Loop, RunFailsWhenWaitingForEventsFails)
{
	int fired = 0;
	uloop::Timeout t([&](uloop::Timeout &) { fired++; });
	t.set(0);
	ASSERT_TRUE(break_loop_epoll());
	guard();
	errno = 0;
	EXPECT_EQ(uloop::run(), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_FALSE(guard_fired_);
	EXPECT_EQ(fired, 1); // what was due ran before the failure
	EXPECT_FALSE(uloop::cancelled());
	// Set up again, the loop runs.
	uloop::done();
	// done() has closed the replaced descriptor and set epfd to -1; otherwise init() would go on
	// with the pipe. It also forgot the guard, so `again` alone ends this run.
	ASSERT_EQ(uloop::init(), 0);
	uloop::Timeout again([](uloop::Timeout &) { uloop::end(); });
	again.set(0);
	EXPECT_EQ(uloop::run(), 0);
}

} // namespace
