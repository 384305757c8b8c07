// The bus object `uci`: the configuration store for web sessions.
//   configs {}                                   -> {configs: [package...]}
//   get {config, section?, option?, type?}       -> {values} or {value}
//   set {config, section, values}
//   add {config, type, name?, values?}           -> {section}
//   delete {config, section, option? | options?}
//   rename {config, section, option?, name}
//   order {config, sections}
//   changes {config?}                            -> {changes}
//   revert {config}
//   commit {config}
//   apply {rollback?, timeout?}
//   confirm {}
//   rollback {}
// A call that names a session (ubus_rpc_session, as the web gateway adds
// it) stages in that session's save directory /var/run/rpcd/uci-<id> and
// needs the session's uci grant for the package: read for configs, get and
// changes, write for the rest. A call without one comes from a program on
// the router itself and works on the store's own save directory, as the
// `uci` command does.
//
// commit and apply write the staged changes into the package files and then
// announce each package to the service manager (`service` `event`
// {"type": "config.change", "data": {"package": P}}), which runs the
// services' reload triggers. apply with rollback keeps the previous files:
// unless the same session confirms within the timeout (default 30 s), they
// are written back, the changes staged again in the session and the
// packages announced once more. While such an apply waits, no other apply
// is taken.
#pragma once

#include "args.h"
#include "session.h"
#include "uci.h"
#include "uloop.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rpcd {

constexpr int DEFAULT_APPLY_TIMEOUT = 30; // s
constexpr int MAX_APPLY_TIMEOUT = 600;

class UciObject {
public:
	UciObject(Sessions &sessions, std::string confdir = "/etc/config", std::string rundir = "/var/run/rpcd",
	          std::string default_savedir = "/tmp/.uci");

	// Announces a committed package to the service manager.
	std::function<void(const std::string &package)> notify;

	std::vector<ubus::Method> methods();
	// The save directory of a session.
	std::string savedir(const std::string &sid) const;
	// Removes the session's save directory.
	void session_ended(const std::string &sid);
	// Removes the save directories that sessions of an earlier run left.
	void remove_stale();

private:
	struct Snapshot {
		std::string package;
		bool existed = false;
		std::string content;
		mode_t mode = 0644;
		std::string staged; // the session's staged changes of the package
	};
	struct Pending {
		std::string sid;
		std::string savedir;
		std::vector<Snapshot> files;
		uloop::Timeout timer;
	};

	// The store as the caller may use it for `function` on `package`: a
	// bus status, and the context in ctx on success.
	int open(json_object *sid, const std::string &package, const char *function,
	         std::unique_ptr<uci::Context> &ctx);
	int open_any(json_object *sid, std::unique_ptr<uci::Context> &ctx, std::string &savedir);
	// Reads the arguments of a method on one package, whose table starts
	// with the session and the package, and opens the store for `function`
	// on that package.
	int begin(json_object *args, const Field *policy, size_t n, json_object **found, const char *function,
	          std::string &package, std::unique_ptr<uci::Context> &ctx);
	template <size_t N>
	int begin(json_object *args, const Field (&policy)[N], json_object *(&found)[N], const char *function,
	          std::string &package, std::unique_ptr<uci::Context> &ctx)
	{
		return begin(args, policy, N, found, function, package, ctx);
	}
	bool may(json_object *sid, const std::string &package, const char *function);

	int configs(ubus::Request &req, json_object *args);
	int get(ubus::Request &req, json_object *args);
	int set(ubus::Request &req, json_object *args);
	int add(ubus::Request &req, json_object *args);
	int remove(ubus::Request &req, json_object *args);
	int rename(ubus::Request &req, json_object *args);
	int order(ubus::Request &req, json_object *args);
	int changes(ubus::Request &req, json_object *args);
	int revert(ubus::Request &req, json_object *args);
	int commit(ubus::Request &req, json_object *args);
	int apply(ubus::Request &req, json_object *args);
	int confirm(ubus::Request &req, json_object *args);
	int rollback(ubus::Request &req, json_object *args);

	// Stores values {option: text or [text...]} in a section.
	int set_values(uci::Context &ctx, const std::string &package, const std::string &section, json_object *values);
	// Commits packages with the changes staged in ctx; on a failure the
	// packages committed so far are restored. The snapshots taken before.
	int commit_packages(uci::Context &ctx, const std::string &savedir, const std::vector<std::string> &packages,
	                    std::vector<Snapshot> &snapshots);
	bool snapshot(const std::string &savedir, const std::string &package, Snapshot &out);
	// Writes the snapshots back; with `restage` their staged changes go back
	// into savedir (when it still exists).
	void restore(const std::vector<Snapshot> &files, const std::string &savedir, bool restage);
	void announce(const std::vector<Snapshot> &files);
	void roll_back();

	Sessions &sessions_;
	std::string confdir_, rundir_, default_savedir_;
	std::unique_ptr<Pending> pending_;
	std::vector<std::unique_ptr<Pending>> done_;
	uloop::Timeout reaper_;
};

// A store error as a bus status.
int uci_status(int error);
// A section as the object shows it: ".anonymous", ".type", ".name",
// ".index" and the options (lists as arrays).
json_object *section_json(const uci::Section &s, int index);
// A staged change as the object shows it: ["set", section, option, value],
// ["add", section, type], ["remove", section, option?], ...
json_object *change_json(const uci::Change &c);

} // namespace rpcd
