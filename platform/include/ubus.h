// Client of the router's system bus. Objects with named methods, method
// calls with a time-out, and events. Arguments and replies are JSON objects
// (json-c). Requests and events are served only from the event loop.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ubus {

enum Status {
	STATUS_OK = 0,
	STATUS_INVALID_COMMAND = 1,
	STATUS_INVALID_ARGUMENT = 2,
	STATUS_METHOD_NOT_FOUND = 3,
	STATUS_NOT_FOUND = 4,
	STATUS_NO_DATA = 5,
	STATUS_PERMISSION_DENIED = 6,
	STATUS_TIMEOUT = 7,
	STATUS_NOT_SUPPORTED = 8,
	STATUS_UNKNOWN_ERROR = 9,
	STATUS_CONNECTION_FAILED = 10,
};

// "Success", "Invalid command", ..., "Connection failed".
const char *strerror(int status);

// The bus daemon's default socket on the router.
extern const char *const DEFAULT_SOCKET; // "/var/run/ubus.sock"

class Context;

// A call that is answered later, from the event loop (see Request::defer).
// reply() may be called any number of times, then finish() ends the call
// with its status. Destroying it unfinished ends the call with
// STATUS_UNKNOWN_ERROR. Once the context is gone, both do nothing.
class DeferredRequest {
public:
	virtual ~DeferredRequest() = default;
	virtual int reply(json_object *table) = 0;
	virtual void finish(int status) = 0;
};

// A call being served. The handler sends its reply table through it before
// it returns, or defers the answer.
class Request {
public:
	virtual ~Request() = default;
	// Sends one reply table (a JSON object; not taken over). 0 on success.
	virtual int reply(json_object *table) = 0;
	virtual const std::string &method() const = 0;
	// Keeps the call open after the handler returns (whose status is then
	// not used): the answer goes through the returned object.
	virtual std::unique_ptr<DeferredRequest> defer() { return nullptr; }
};

// Handler of a method: `args` is the request's argument object (never null;
// an empty object when none was sent, not owned). Returns the call's status.
using MethodHandler = std::function<int(Context &, Request &, json_object *args)>;

struct Method {
	std::string name;
	MethodHandler handler;
};

struct Object {
	std::string name;
	std::string type; // object type name; the object's name when empty
	std::vector<Method> methods;
	uint32_t id = 0;  // set by add_object
};

// An object as the bus daemon lists it.
struct ObjectInfo {
	std::string path;
	std::string type;
	uint32_t id = 0;
	std::vector<std::string> methods;
};

// Called when the call has ended, once for each reply table (not owned), or
// once with null when the call sent none; not called on a time-out.
using ReplyHandler = std::function<void(int status, json_object *reply)>;
// Called with the event's type and data (not owned).
using EventHandler = std::function<void(Context &, const std::string &type, json_object *data)>;

class Context {
public:
	// Connects to the bus; nullptr when that fails.
	static std::unique_ptr<Context> connect(const char *path = nullptr);
	virtual ~Context() = default;

	// Serve requests and events on the event loop. Returns STATUS_OK,
	// STATUS_CONNECTION_FAILED when the connection is lost already, or
	// STATUS_UNKNOWN_ERROR when the event loop cannot watch its socket.
	virtual int add_uloop() = 0;
	virtual int fd() const = 0;

	virtual int add_object(Object &obj) = 0;    // sets obj.id; a status
	virtual int remove_object(Object &obj) = 0;
	virtual int lookup_id(const std::string &path, uint32_t *id) = 0;
	// Lists the objects whose path matches `pattern` (a path, a prefix
	// ending in "*", or empty for all), in path order.
	virtual int lookup(const std::string &pattern, std::vector<ObjectInfo> *out) = 0;

	// Calls a method and waits up to timeout_ms (0: no limit) for its end.
	// `cb` (may be empty) gets each reply table. Returns the call's status,
	// STATUS_TIMEOUT when it did not end in time; a reply that arrives later
	// is dropped. Requests and events arriving meanwhile wait for the loop.
	virtual int invoke(uint32_t id, const std::string &method, json_object *args,
	                   ReplyHandler cb, int timeout_ms) = 0;

	virtual int send_event(const std::string &type, json_object *data) = 0;
	// `pattern` is an event type, or a prefix ending in "*".
	virtual int register_event_handler(const std::string &pattern, EventHandler cb) = 0;

	// Called when the connection to the bus is lost. By default it ends the
	// event loop.
	std::function<void(Context &)> connection_lost;
};

} // namespace ubus
