// Programs the daemon runs for a call (exec plug-ins, `file` `exec`): an
// argument vector without a shell, input written to its standard input,
// standard output and error collected up to a limit, a time limit, and a
// callback from the event loop when it has ended.
#pragma once

#include "uloop.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rpcd {

struct JobResult {
	int status = 0;         // wait status
	bool timed_out = false; // killed after the time limit
	bool overflow = false;  // output beyond the limit was dropped
	std::string out, err;
};

struct JobSpec {
	std::vector<std::string> argv;
	std::string path; // the program file run, argv[0] when empty
	std::map<std::string, std::string> env; // added to the daemon's environment
	std::string input;
	size_t limit = 512 * 1024; // bytes kept of each of standard output and error
	int timeout_ms = 30000;
};

class Jobs {
public:
	using Done = std::function<void(JobResult &)>;
	Jobs();
	~Jobs();

	// Starts a program; false with errno when it could not be started (a
	// program that cannot be executed ends with status 127).
	bool start(const JobSpec &spec, Done done);
	size_t running() const;

private:
	struct Job;
	void finished(Job *job);

	std::vector<std::unique_ptr<Job>> jobs_, dead_;
	uloop::Timeout reaper_;
};

} // namespace rpcd
