// The services and their instances: processes started, watched, respawned
// and stopped; and the triggers that run commands on events.
#pragma once

#include "config.h"
#include "log.h"
#include "uloop.h"

#include <json-c/json.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

namespace procd {

class Supervisor;
struct Service;

struct Instance {
	Instance(Service &svc, std::string name, InstanceConfig cfg);
	~Instance();

	void start();
	// Asks the process to end: SIGTERM, SIGKILL after the grace time.
	void stop();
	bool running() const { return pid > 0; }
	bool respawn_pending() const;
	// At exit, outside the event loop: true once the process has ended;
	// sends SIGKILL when it outlives `deadline_ms`.
	bool reap(int64_t deadline_ms);
	void to_json(json_object *obj) const;

	Service &svc;
	std::string name;
	InstanceConfig cfg;

	pid_t pid = -1;
	int64_t started_ms = 0;
	int respawn_count = 0;
	bool stopping = false;
	bool restart_pending = false; // start again once the process has ended
	bool remove_pending = false;  // forget the instance once it has ended
	bool dead = false;            // forgotten; freed by the next sweep
	bool gave_up = false;         // ended too often in a row
	bool has_exit = false;
	int last_status = 0;

private:
	void exited(int status);
	void write_pidfile();
	void remove_pidfile();
	void close_logs();

	bool killed_ = false;
	uloop::Process proc_;
	uloop::Timeout kill_timer_;
	uloop::Timeout respawn_timer_;
	std::unique_ptr<LogPipe> out_, err_;
};

struct Service {
	Service(Supervisor &sup, std::string name) : sup(sup), name(std::move(name)) {}
	Supervisor &sup;
	std::string name;
	std::string script;
	std::map<std::string, std::unique_ptr<Instance>> instances;
	std::vector<Trigger> triggers;
	bool deleted = false;
};

// Runs the commands of fired triggers one after the other. A command that
// is already waiting is not queued twice.
class TriggerQueue {
public:
	TriggerQueue();
	void push(const std::vector<std::string> &command, int delay_ms);
	// Ends a running command (at shutdown).
	void stop();

private:
	struct Item {
		std::vector<std::string> command;
		int64_t due_ms;
	};
	void next();
	void exited(int status);

	std::deque<Item> queue_;
	std::vector<std::string> current_;
	pid_t pid_ = -1;
	uloop::Process proc_;
	uloop::Timeout timer_;
	uloop::Timeout kill_timer_;
	std::unique_ptr<LogPipe> out_;
};

class Supervisor {
public:
	Supervisor();

	// The methods of the bus object `service`; each returns a bus status
	// and, on errors, a message in `err`.
	int set(json_object *msg, bool add, std::string &err);
	int remove(json_object *msg, std::string &err);
	json_object *list(json_object *msg);
	int event(const std::string &type, json_object *data);

	// Ends every instance (SIGTERM, SIGKILL after its grace time) and
	// waits for them; used at exit, outside the event loop.
	void shutdown();

	// Frees forgotten instances and services on the next loop round.
	void sweep_later();

private:
	void sweep();

	std::map<std::string, std::unique_ptr<Service>> services_;
	TriggerQueue triggers_;
	uloop::Timeout sweep_timer_;
};

// fork + exec of `command` with the output on `out`/`err` (or /dev/null
// when -1), in a session of its own, in /, with the environment plus `env`,
// as `user` when set. Returns the pid, or -1 with errno (`exec_errno` -1:
// no such user). When the program could not be run, the child ends with
// status 127 and `exec_errno` holds the reason.
pid_t spawn(const std::vector<std::string> &command, const std::map<std::string, std::string> &env,
            const std::string &user, int out, int err, int &exec_errno);

} // namespace procd
