// The bus object `file`: files for web sessions.
//   read {path, base64?}              -> {data}
//   list {path}                       -> {entries: [{name, type, size, mode, ...}]}
//   stat {path}                       -> {path, type, size, mode, ...}
//   md5 {path}                        -> {md5}
//   exec {command, params?, env?}     -> {code, stdout?, stderr?}
// Each needs the session's file grant of its name (read, list, stat, read,
// exec) for the canonical path (links, "..", "." and doubled slashes
// resolved, see paths.h; for exec a link as the last part stays, so that a
// program is granted by its own name); a call without a session comes from
// the router itself and is not checked. exec runs the program with the
// argument vector, never through a shell.
#pragma once

#include "args.h"
#include "jobs.h"
#include "session.h"

#include <vector>

namespace rpcd {

constexpr size_t MAX_READ = 256 * 1024; // bytes a read returns at most

class FileObject {
public:
	FileObject(Sessions &sessions, Jobs &jobs, int exec_timeout_ms = 30000)
		: sessions_(sessions), jobs_(jobs), timeout_ms_(exec_timeout_ms) {}
	std::vector<ubus::Method> methods();

private:
	// The canonical path of args' member `path` once the caller may use
	// `function` on it: a bus status.
	int open(json_object *sid, json_object *path, const char *function, std::string &canon);
	// Reads the arguments of a method whose table starts with the session
	// and the path, then open()s the path.
	int begin(json_object *args, const Field *policy, size_t n, json_object **found, const char *function,
	          std::string &canon);
	template <size_t N>
	int begin(json_object *args, const Field (&policy)[N], json_object *(&found)[N], const char *function,
	          std::string &canon)
	{
		return begin(args, policy, N, found, function, canon);
	}
	int read(ubus::Request &req, json_object *args);
	int list(ubus::Request &req, json_object *args);
	int stat(ubus::Request &req, json_object *args);
	int md5(ubus::Request &req, json_object *args);
	int exec(ubus::Request &req, json_object *args);

	Sessions &sessions_;
	Jobs &jobs_;
	int timeout_ms_;
};

// An errno as a bus status.
int errno_status(int e);
// The type name of a mode: "file", "directory", "char", "block", "fifo",
// "symlink", "socket", "unknown".
const char *type_name(unsigned mode);
std::string base64(const std::string &data);

} // namespace rpcd
