/*
 * Turns one request body into one response text. handle() parses the body and passes a single
 * request, or each element of a batch in turn, to one(), which checks the envelope and dispatches
 * to do_call() or do_list(). Both finish through result() or error(), which build on response().
 * The json_object pointers these functions return belong to their caller, while the id, params and
 * req pointers they receive are borrowed from the parsed request. Nothing is kept between
 * requests; all outside effects go through the Bus passed in.
 */
#include "jsonrpc.h"

#include "json_ref.h"
#include "ubus.h"

#include <cstring>

namespace gateway {

namespace {


const char *error_text(int code)
{
	switch (code) {
	case PARSE_ERROR:
		return "Parse error";
	case INVALID_REQUEST:
		return "Invalid request";
	case METHOD_NOT_FOUND:
		return "Method not found";
	case INVALID_PARAMS:
		return "Invalid parameters";
	case OBJECT_NOT_FOUND:
		return "Object not found";
	case ACCESS_DENIED:
		return "Access denied";
	default:
		return "Internal error";
	}
}

// json_object_object_add() takes over the reference it is given, so the id gets an extra one here;
// the request still owns its own. A null id is written as JSON null.
json_object *response(json_object *id)
{
	json_object *r = json_object_new_object();
	json_object_object_add(r, "jsonrpc", json_object_new_string("2.0"));
	json_object_object_add(r, "id", id ? json_object_get(id) : nullptr);
	return r;
}

json_object *error(json_object *id, int code)
{
	json_object *r = response(id);
	json_object *e = json_object_new_object();
	json_object_object_add(e, "code", json_object_new_int(code));
	json_object_object_add(e, "message", json_object_new_string(error_text(code)));
	json_object_object_add(r, "error", e);
	return r;
}

// Takes ownership of value, which is released together with the response.
json_object *result(json_object *id, json_object *value)
{
	json_object *r = response(id);
	json_object_object_add(r, "result", value);
	return r;
}

bool is_string(json_object *v)
{
	return json_object_is_type(v, json_type_string);
}

json_object *do_call(json_object *id, json_object *params, Bus &bus)
{
	// Params that are absent or no array count as 0 elements, so the range check below refuses
	// them too.
	size_t n = json_object_is_type(params, json_type_array) ? json_object_array_length(params) : 0;
	if (n < 3 || n > 4)
		return error(id, INVALID_PARAMS);
	json_object *sid = json_object_array_get_idx(params, 0);
	json_object *obj = json_object_array_get_idx(params, 1);
	json_object *method = json_object_array_get_idx(params, 2);
	// json-c represents JSON null as a null pointer, so a fourth element of null is treated like a
	// missing one.
	json_object *args = n == 4 ? json_object_array_get_idx(params, 3) : nullptr;
	if (!is_string(sid) || !is_string(obj) || !is_string(method) ||
	    (args && !json_object_is_type(args, json_type_object)))
		return error(id, INVALID_PARAMS);
	std::string s = json_object_get_string(sid);
	std::string o = json_object_get_string(obj);
	std::string m = json_object_get_string(method);
	if (o.empty() || m.empty())
		return error(id, INVALID_PARAMS);
	// Asked before anything is looked up: a session without the grant gets "Access denied" whether
	// or not the object exists.
	if (!bus.allowed(s, o, m))
		return error(id, ACCESS_DENIED);

	// A fresh copy of the arguments, with the session as the gateway knows it.
	jsonc::Ref call_args(json_object_new_object());
	if (args) {
		json_object_object_foreach(args, k, v) {
			// The copied value is shared by both objects, hence the extra reference from
			// json_object_get().
			if (strcmp(k, "ubus_rpc_session") != 0)
				json_object_object_add(call_args.o, k, json_object_get(v));
		}
	}
	json_object_object_add(call_args.o, "ubus_rpc_session", json_object_new_string(s.c_str()));
	json_object *reply = nullptr;
	int st = bus.call(o, m, call_args.o, &reply);
	// The status may come from a missing object or from the method itself. Listing the object
	// tells them apart: the error is sent if the list succeeds and is empty, otherwise the status
	// goes out as an ordinary result.
	if (st == ubus::STATUS_NOT_FOUND && !reply) {
		std::vector<Bus::Object> found;
		if (bus.list(o, found) && found.empty())
			return error(id, OBJECT_NOT_FOUND);
	}
	json_object *res = json_object_new_array();
	json_object_array_add(res, json_object_new_int(st));
	// On success the array takes over the reply. With another status the reply is dropped and
	// released here; json_object_put() accepts null.
	if (st == ubus::STATUS_OK && reply)
		json_object_array_add(res, reply);
	else
		json_object_put(reply);
	return result(id, res);
}

// Merges the matches of all wanted names into one object, so a name given twice appears once.
// Absent params and an empty array both list everything.
json_object *do_list(json_object *id, json_object *params, Bus &bus)
{
	std::vector<std::string> wanted;
	if (params) {
		if (!json_object_is_type(params, json_type_array))
			return error(id, INVALID_PARAMS);
		size_t n = json_object_array_length(params);
		for (size_t i = 0; i < n; i++) {
			json_object *v = json_object_array_get_idx(params, i);
			// An empty name is refused because Bus::list() would read it as a request for all
			// objects.
			if (!is_string(v) || !*json_object_get_string(v))
				return error(id, INVALID_PARAMS);
			wanted.push_back(json_object_get_string(v));
		}
	}
	if (wanted.empty())
		wanted.push_back("");
	json_object *out = json_object_new_object();
	for (const std::string &w : wanted) {
		std::vector<Bus::Object> found;
		if (!bus.list(w, found)) {
			json_object_put(out);
			return error(id, INTERNAL_ERROR);
		}
		for (const Bus::Object &o : found) {
			json_object *ms = json_object_new_object();
			for (const std::string &m : o.methods)
				json_object_object_add(ms, m.c_str(), json_object_new_object());
			json_object_object_add(out, o.name.c_str(), ms);
		}
	}
	return result(id, out);
}

// The response to one request; nullptr for a notification.
json_object *one(json_object *req, Bus &bus)
{
	if (!json_object_is_type(req, json_type_object))
		return error(nullptr, INVALID_REQUEST);
	json_object *version = nullptr, *id = nullptr, *method = nullptr, *params = nullptr;
	// Presence is kept apart from the value: with "id":null has_id is true and id is null, and the
	// request is answered; without the member it is a notification.
	bool has_id = json_object_object_get_ex(req, "id", &id);
	json_object_object_get_ex(req, "jsonrpc", &version);
	json_object_object_get_ex(req, "method", &method);
	json_object_object_get_ex(req, "params", &params);
	if (has_id && id && !is_string(id) && !json_object_is_type(id, json_type_int) &&
	    !json_object_is_type(id, json_type_double))
		return error(nullptr, INVALID_REQUEST);
	// This returns before the notification test below, so a malformed request without an id still
	// gets an error, with a null id.
	if (!is_string(version) || strcmp(json_object_get_string(version), "2.0") != 0 || !is_string(method))
		return error(id, INVALID_REQUEST);
	json_object *r;
	if (!strcmp(json_object_get_string(method), "call"))
		r = do_call(id, params, bus);
	else if (!strcmp(json_object_get_string(method), "list"))
		r = do_list(id, params, bus);
	else
		r = error(id, METHOD_NOT_FOUND);
	// A notification has been carried out by now; just its response is discarded.
	if (!has_id) {
		json_object_put(r);
		return nullptr;
	}
	return r;
}

// The text json-c returns belongs to o; building the std::string copies it before the caller
// releases o.
std::string text(json_object *o)
{
	return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

} // namespace

std::string handle(const std::string &body, Bus &bus)
{
	json_tokener *tok = json_tokener_new();
	json_object *parsed = json_tokener_parse_ex(tok, body.c_str(), int(body.size() + 1)); // with the NUL: a number may end the text
	// The tokener stops after the first value, so the rest may hold nothing but white space: `{}
	// x` fails on the x. Success is read from the tokener, not the pointer, since a body of `null`
	// parses to a null pointer.
	bool ok = json_tokener_get_error(tok) == json_tokener_success &&
	          body.find_first_not_of(" \t\r\n", size_t(json_tokener_get_parse_end(tok))) == std::string::npos;
	json_tokener_free(tok);
	jsonc::Ref req(parsed);
	if (!ok || body.find('\0') != std::string::npos) {
		jsonc::Ref e(error(nullptr, PARSE_ERROR));
		return text(e.o);
	}
	if (!json_object_is_type(req.o, json_type_array)) {
		jsonc::Ref r(one(req.o, bus));
		return r.o ? text(r.o) : "";
	}
	size_t n = json_object_array_length(req.o);
	if (n == 0) {
		jsonc::Ref e(error(nullptr, INVALID_REQUEST));
		return text(e.o);
	}
	jsonc::Ref out(json_object_new_array());
	// Responses keep the order of the requests, and notifications leave no gap. An array nested in
	// the batch is answered as an invalid request, as one() accepts objects alone.
	for (size_t i = 0; i < n; i++)
		if (json_object *r = one(json_object_array_get_idx(req.o, i), bus))
			json_object_array_add(out.o, r);
	return json_object_array_length(out.o) ? text(out.o) : "";
}

} // namespace gateway
