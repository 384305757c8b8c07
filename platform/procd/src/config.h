// Descriptions of instances and triggers as the start scripts hand them to
// the service manager (`service` `set`/`add`), and the decisions taken on
// them. Nothing here touches processes or the bus.
//
// Instance (all but "command" optional):
//   {"command": ["/usr/bin/x", "-c", "/etc/config/"],
//    "env": {"NAME": "value"}, "file": ["/etc/config/x"], "netdev": ["eth0"],
//    "respawn": [threshold_s, timeout_s, retry], "stdout": true, "stderr": true,
//    "pidfile": "/var/run/x.pid", "user": "nobody", "term_timeout": 5}
// Trigger:
//   {"type": "config.change", "match": {"package": "x"},
//    "command": ["/etc/init.d/x", "reload"], "delay": 0}
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace procd {

constexpr int DEFAULT_THRESHOLD = 3600; // s
constexpr int DEFAULT_TIMEOUT = 5;      // s
constexpr int DEFAULT_RETRY = 5;
constexpr int DEFAULT_TERM_TIMEOUT = 5; // s between SIGTERM and SIGKILL

struct Respawn {
	bool enabled = false;
	int threshold = DEFAULT_THRESHOLD;
	int timeout = DEFAULT_TIMEOUT;
	int retry = DEFAULT_RETRY; // 0: no limit
};

struct InstanceConfig {
	std::vector<std::string> command;
	std::map<std::string, std::string> env;
	std::vector<std::string> files;
	std::vector<std::string> file_sums; // content of each watched file
	std::vector<std::string> netdev;
	Respawn respawn;
	bool log_stdout = false;
	bool log_stderr = false;
	std::string pidfile;
	std::string user;
	int term_timeout = DEFAULT_TERM_TIMEOUT;
};

struct Trigger {
	std::string type; // event type, or a pattern such as "interface.*"
	std::map<std::string, std::string> match; // fields the event data must hold
	std::vector<std::string> command;
	int delay_ms = 0;
};

// Each returns false with a message in `err` when the description is not
// valid.
bool parse_instance(json_object *obj, InstanceConfig &out, std::string &err);
bool parse_trigger(json_object *obj, Trigger &out, std::string &err);
bool valid_name(const std::string &name);

// A checksum of a file's content; "-" when it cannot be read.
std::string file_sum(const std::string &path);
void sum_files(InstanceConfig &cfg);

// True when a running instance must be restarted to take `next`: its
// command, environment, watched file content, output handling, pid file,
// user or network devices differ. Respawn limits and the grace time are
// taken over without a restart.
bool needs_restart(const InstanceConfig &cur, const InstanceConfig &next);

// What happens when an instance has ended on its own.
enum class Exit { stay, respawn, give_up };
// `count` is the number of ends in a row, each within the threshold of the
// instance's start; it is updated here.
Exit on_exit(const Respawn &r, int &count, int64_t uptime_ms);

bool trigger_matches(const Trigger &t, const std::string &type, json_object *data);

// The trigger event of the network daemon's bus event "network.interface"
// ({"action": "ifup", "interface": "wan"} gives "interface.wan.up"); empty
// when the data names no interface.
std::string interface_event(json_object *data);

// The log tag of a program: the base name of its path.
std::string program_tag(const std::string &path);

// Splits a stream into lines. Lines longer than `max` are cut into pieces;
// empty lines are dropped; a trailing carriage return is removed.
class LineBuffer {
public:
	explicit LineBuffer(size_t max = 1024) : max_(max) {}
	template <typename Emit> void feed(const char *data, size_t len, Emit emit)
	{
		for (size_t i = 0; i < len; i++) {
			char c = data[i];
			if (c == '\n') {
				flush(emit);
				continue;
			}
			buf_.push_back(c);
			if (buf_.size() >= max_)
				flush(emit);
		}
	}
	template <typename Emit> void flush(Emit emit)
	{
		if (!buf_.empty() && buf_.back() == '\r')
			buf_.pop_back();
		if (!buf_.empty())
			emit(buf_);
		buf_.clear();
	}

private:
	size_t max_;
	std::string buf_;
};

} // namespace procd
