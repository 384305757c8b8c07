// Event loop of the router's daemons: single-threaded, timers in
// milliseconds, file-descriptor watchers, child processes, and SIGINT/SIGTERM
// ending the loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace uloop {

// One-shot timer. set() (re)arms it, counted from now; it may be called from
// the timer's own callback. Destroying a timer cancels it.
class Timeout {
public:
	using Handler = std::function<void(Timeout &)>;

	explicit Timeout(Handler cb = {});
	~Timeout();
	Timeout(const Timeout &) = delete;
	Timeout &operator=(const Timeout &) = delete;

	void set_handler(Handler cb);
	int set(int msecs);   // 0 on success
	void cancel();
	bool pending() const;
	int remaining() const; // milliseconds until it fires, -1 when not pending

private:
	friend struct Loop;
	Handler cb_;
	bool pending_ = false;
	int64_t due_ms_ = 0; // monotonic
	uint64_t seq_ = 0;   // keeps timers due at the same time in arming order
};

enum : unsigned {
	READ = 1u << 0,
	WRITE = 1u << 1,
	EDGE_TRIGGER = 1u << 2,
	BLOCKING = 1u << 3, // the descriptor is left in blocking mode
};

// Watches a file descriptor. The callback gets the events that are ready
// (READ, WRITE); eof/error are set when the peer hung up or the descriptor
// failed. Destroying the watcher removes it (the descriptor stays open).
class Fd {
public:
	using Handler = std::function<void(Fd &, unsigned events)>;

	Fd(int fd, Handler cb);
	~Fd();
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;

	// Watches the descriptor for `flags`, switching it to non-blocking
	// mode unless BLOCKING is given. 0 on success; -1 with errno set when
	// the mode cannot be switched or the loop refuses the descriptor (the
	// watcher is then left as it was).
	int add(unsigned flags);
	void remove();
	int fd() const { return fd_; }
	bool registered() const { return registered_; }

	bool eof = false;
	bool error = false;

private:
	friend struct Loop;
	int fd_;
	Handler cb_;
	unsigned flags_ = 0;
	bool registered_ = false;
};

// Waits for a child process; the callback gets the wait status.
class Process {
public:
	using Handler = std::function<void(Process &, int status)>;

	explicit Process(Handler cb);
	~Process();
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;

	int add(pid_t pid); // 0 on success
	void remove();
	pid_t pid() const { return pid_; }
	bool pending() const { return pending_; }

private:
	friend struct Loop;
	Handler cb_;
	pid_t pid_ = 0;
	bool pending_ = false;
};

int init(); // 0 on success, -1 with errno set
// Runs until end() is called or SIGINT/SIGTERM arrives. Returns 0 when end()
// ended it, the number of the signal that ended it, or -1 with errno set when
// the loop failed (it could not be set up, or waiting for events failed).
int run();
void end();
bool cancelled();
void done();

} // namespace uloop
