// The bus gateway's protocol: JSON-RPC 2.0 requests, alone or in a batch,
// with the methods
//   call [session id, object, method, arguments?] -> [status] or [0, reply]
//   list [object...]?                             -> {object: {method: {}}}
// Every call is first put to the session's grants (`session` `access`, scope
// "ubus"); a call the session may not make, or of an unknown or expired
// session, is answered with the error "Access denied". The call's arguments
// reach the object with the session id as ubus_rpc_session, whatever the
// request put there.
#pragma once

#include <json-c/json.h>

#include <string>
#include <vector>

namespace gateway {

enum ErrorCode {
	PARSE_ERROR = -32700,
	INVALID_REQUEST = -32600,
	METHOD_NOT_FOUND = -32601,
	INVALID_PARAMS = -32602,
	INTERNAL_ERROR = -32603,
	OBJECT_NOT_FOUND = -32000,
	ACCESS_DENIED = -32002,
};

// What the gateway needs of the bus.
class Bus {
public:
	virtual ~Bus() = default;
	// Whether the session may call object.method; false also when the
	// session is unknown or the question cannot be asked.
	virtual bool allowed(const std::string &sid, const std::string &object, const std::string &method) = 0;
	// Calls a method: the bus status, STATUS_NOT_FOUND for a missing
	// object; the first reply table in *reply (owned by the caller).
	virtual int call(const std::string &object, const std::string &method, json_object *args,
	                 json_object **reply) = 0;
	// The objects whose names match (all for an empty pattern), each with
	// its methods. False when the bus cannot be asked.
	struct Object {
		std::string name;
		std::vector<std::string> methods;
	};
	virtual bool list(const std::string &pattern, std::vector<Object> &out) = 0;
};

// The response to a request body; "" when the body held notifications
// only (requests without an id), which get no answer.
std::string handle(const std::string &body, Bus &bus);

} // namespace gateway
