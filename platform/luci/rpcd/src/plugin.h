// Exec plug-ins: each executable file in /usr/libexec/rpcd serves the bus
// object of its name. "PLUGIN list" prints the methods as one JSON object
// {"method": {"argument": sample, ...}, ...}; the sample's JSON type is the
// argument's type (null: any). "PLUGIN call METHOD" gets the arguments as
// JSON on its standard input and prints one JSON object, the reply.
//
// Arguments a method does not declare make the call fail with "Invalid
// arguments" (STATUS_INVALID_ARGUMENT), and so does an argument of another
// type. The session that the web gateway adds (ubus_rpc_session) is never
// counted as undeclared; the plug-in sees it only when it declares it. A
// plug-in that exits with a non-zero status, prints something that is not a
// JSON object or runs too long makes the call fail.
#pragma once

#include "jobs.h"
#include "ubus.h"

#include <json-c/json.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rpcd {

constexpr const char *PLUGIN_DIR = "/usr/libexec/rpcd";
constexpr int PLUGIN_LIST_TIMEOUT_MS = 10000;
constexpr int PLUGIN_CALL_TIMEOUT_MS = 30000;

struct PluginMethod {
	std::string name;
	std::vector<std::pair<std::string, json_type>> args; // json_type_null: any
};

// Reads the output of "PLUGIN list". False with a message for anything but
// an object of objects.
bool parse_signature(const std::string &text, std::vector<PluginMethod> &out, std::string &err);

// The standard input of a call: the arguments as JSON text. A bus status:
// STATUS_INVALID_ARGUMENT for an undeclared or mistyped argument.
int plugin_input(const PluginMethod &m, json_object *args, std::string &json);

// The outcome of a call: a bus status, and on success the reply (owned by
// the caller).
int plugin_result(const JobResult &r, json_object **reply);

// Runs the plug-ins' "list" and puts their objects on the bus as they
// answer.
class Plugins {
public:
	Plugins(Jobs &jobs, int call_timeout_ms = PLUGIN_CALL_TIMEOUT_MS, std::string dir = PLUGIN_DIR)
		: jobs_(jobs), timeout_ms_(call_timeout_ms), dir_(std::move(dir)) {}
	// Starts listing every plug-in; each object is added to ctx once its
	// plug-in has answered. ctx must outlive this object's use.
	void start(ubus::Context &ctx);

private:
	struct Plugin {
		std::string path;
		ubus::Object object;
		std::vector<PluginMethod> methods;
	};
	void listed(ubus::Context &ctx, const std::string &name, const std::string &path, JobResult &r);
	int call(Plugin &p, const PluginMethod &m, ubus::Request &req, json_object *args);

	Jobs &jobs_;
	int timeout_ms_;
	std::string dir_;
	std::vector<std::unique_ptr<Plugin>> plugins_;
};

} // namespace rpcd
