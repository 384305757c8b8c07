// Web sessions and the bus object `session`:
//   login {username, password, timeout?}
//       -> {ubus_rpc_session, timeout, expires, acls, data}
//   access {ubus_rpc_session, scope?, object, function} -> {access}
//   access {ubus_rpc_session}                           -> the session's acls
//   get {ubus_rpc_session, keys?} -> {values}
//   set {ubus_rpc_session, values}
//   destroy {ubus_rpc_session}
// A session ends when it is destroyed or when it goes unused for its
// timeout; every method that names it renews that. The session with the
// all-zero id always exists, never expires and holds only the access group
// "unauthenticated".
#pragma once

#include "acl.h"
#include "args.h"
#include "login.h"
#include "ubus.h"
#include "uloop.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rpcd {

extern const char *const UNAUTHENTICATED_ID; // 32 zeros
constexpr int DEFAULT_SESSION_TIMEOUT = 300;   // s
constexpr int MAX_SESSION_TIMEOUT = 7 * 24 * 3600;

struct Paths {
	std::string acl_dir = "/usr/share/rpcd/acl.d";
	std::string confdir = "/etc/config";
	std::string shadow = "/etc/shadow";
	std::string passwd = "/etc/passwd";
};

struct Session {
	std::string id;
	int timeout = DEFAULT_SESSION_TIMEOUT; // s; 0: never expires
	Grants grants;
	jsonc::Ref values{json_object_new_object()};
	uloop::Timeout expiry;
};

class Sessions {
public:
	explicit Sessions(Paths paths = Paths());

	// The session of id, renewed; nullptr when there is none.
	Session *find(const std::string &id);
	// Whether the session `id` may use `function` of `object` in `scope`:
	// STATUS_OK, STATUS_NOT_FOUND (no such session) or
	// STATUS_PERMISSION_DENIED.
	int check(const std::string &id, const std::string &scope, const std::string &object,
	          const std::string &function);
	// Ends a session; false when there is none or it is the all-zero one.
	bool destroy(const std::string &id);

	// Called with the id of each session that has ended.
	std::function<void(const std::string &id)> ended;

	std::vector<ubus::Method> methods();

private:
	int login(ubus::Request &req, json_object *args);
	int access(ubus::Request &req, json_object *args);
	int get(ubus::Request &req, json_object *args);
	int set(ubus::Request &req, json_object *args);
	int destroy(ubus::Request &req, json_object *args);
	Session *create(int timeout);
	void renew(Session &s);
	void grant_unauthenticated(Session &s);

	Paths paths_;
	std::map<std::string, std::unique_ptr<Session>> sessions_;
	std::vector<std::unique_ptr<Session>> dead_;
	uloop::Timeout reaper_;
};

} // namespace rpcd
