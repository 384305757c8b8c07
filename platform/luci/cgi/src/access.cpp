/*
 * Asks the `session` object on the bus whether a session holds one grant, and says yes only if the
 * call succeeds and the reply carries a boolean `access` that is true. An empty session id is
 * refused without asking.
 */
#include "access.h"

namespace gateway {

bool session_allows(ubus::Context &ctx, const std::string &sid, const std::string &scope,
                    const std::string &object, const std::string &function)
{
	uint32_t id;
	if (sid.empty() || ctx.lookup_id("session", &id) != ubus::STATUS_OK)
		return false;
	json_object *args = json_object_new_object();
	json_object_object_add(args, "ubus_rpc_session", json_object_new_string(sid.c_str()));
	json_object_object_add(args, "scope", json_object_new_string(scope.c_str()));
	json_object_object_add(args, "object", json_object_new_string(object.c_str()));
	json_object_object_add(args, "function", json_object_new_string(function.c_str()));
	bool allowed = false;
	int st = ctx.invoke(id, "access", args, [&allowed](int, json_object *reply) {
		json_object *v;
		if (reply && json_object_object_get_ex(reply, "access", &v) && json_object_is_type(v, json_type_boolean))
			allowed = json_object_get_boolean(v);
	}, ACCESS_TIMEOUT_MS);
	// Frees the values added above too, as the object took them over.
	json_object_put(args);
	return st == ubus::STATUS_OK && allowed;
}

} // namespace gateway
