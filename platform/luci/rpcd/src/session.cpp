/*
 * Keeps sessions in memory by id and answers the bus calls that open, query, change and end them.
 * login authenticates a user, has create() make the session and fills in its grants; access, get,
 * set and check() reach a session through find(), which also restarts its idle timer. The timer
 * and the destroy call both end a session through destroy(id), which tells the `ended` hook and
 * leaves the object in dead_ for the event loop to free.
 */
#include "session.h"

#include "random.h"

#include <fnmatch.h>

#include <algorithm>

namespace rpcd {

const char *const UNAUTHENTICATED_ID = "00000000000000000000000000000000";

namespace {

const char *const UNAUTHENTICATED_GROUP = "unauthenticated";

bool any_match(const std::vector<std::string> &patterns, const std::string &name)
{
	// With no flags, * matches any characters, slashes included: "luci-*" matches "luci-base". An
	// empty pattern list matches nothing.
	for (const std::string &p : patterns)
		if (fnmatch(p.c_str(), name.c_str(), 0) == 0)
			return true;
	return false;
}

int reply(ubus::Request &req, json_object *table)
{
	// The Ref takes over the caller's reference, so table is released whether or not the reply
	// could be sent.
	jsonc::Ref t(table);
	return req.reply(t.o) == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

} // namespace

Sessions::Sessions(Paths paths)
	: paths_(std::move(paths)), reaper_([this](uloop::Timeout &) { dead_.clear(); })
{
	auto s = std::make_unique<Session>();
	s->id = UNAUTHENTICATED_ID;
	// 0 makes renew() return before it arms a timer. The grants stay empty until find() fills
	// them.
	s->timeout = 0;
	sessions_[s->id] = std::move(s);
}

void Sessions::grant_unauthenticated(Session &s)
{
	// Starting from empty grants drops the groups that have since left acl_dir; adding to the old
	// ones would keep them.
	s.grants = Grants();
	for (const AclGroup &g : load_acls(paths_.acl_dir))
		if (g.name == UNAUTHENTICATED_GROUP)
			s.grants.add(g, true, true);
}

Session *Sessions::find(const std::string &id)
{
	auto it = sessions_.find(id);
	if (it == sessions_.end())
		return nullptr;
	Session &s = *it->second;
	if (s.id == UNAUTHENTICATED_ID)
		grant_unauthenticated(s); // the access lists as installed now
	// A successful lookup counts as use, so a mere permission check through check() also puts off
	// the expiry.
	renew(s);
	return &s;
}

void Sessions::renew(Session &s)
{
	if (s.timeout <= 0)
		return;
	// The handler holds a copy of the id, not the Session, and looks it up when it fires. The
	// longest login timeout, 604800 s, gives 604800000 ms, which still fits an int.
	std::string id = s.id;
	s.expiry.set_handler([this, id](uloop::Timeout &) { destroy(id); });
	s.expiry.set(s.timeout * 1000);
}

Session *Sessions::create(int timeout)
{
	std::string id;
	// Draws again, up to four times in all, while the id is empty or already taken. The test after
	// the loop is needed because the last draw may have failed too, and storing under a taken id
	// would replace a live session.
	for (int i = 0; i < 4 && (id.empty() || sessions_.count(id)); i++)
		id = random_id();
	if (id.empty() || sessions_.count(id))
		return nullptr;
	auto s = std::make_unique<Session>();
	s->id = id;
	s->timeout = timeout;
	Session *p = s.get();
	sessions_[id] = std::move(s);
	renew(*p);
	return p;
}

bool Sessions::destroy(const std::string &id)
{
	auto it = sessions_.find(id);
	if (it == sessions_.end() || id == UNAUTHENTICATED_ID)
		return false;
	// Its own timer may be the caller: it is freed from the loop.
	it->second->expiry.cancel();
	// Moved out before the map entry goes, so the Session outlives this call. When its timer is
	// the caller, `id` is the string captured by the handler inside that Session, and ended(id)
	// below still reads it.
	dead_.push_back(std::move(it->second));
	sessions_.erase(it);
	reaper_.set(0);
	if (ended)
		ended(id);
	return true;
}

int Sessions::check(const std::string &id, const std::string &scope, const std::string &object,
                    const std::string &function)
{
	Session *s = find(id);
	if (!s)
		return ubus::STATUS_NOT_FOUND;
	return s->grants.allows(scope, object, function) ? ubus::STATUS_OK : ubus::STATUS_PERMISSION_DENIED;
}

int Sessions::login(ubus::Request &req, json_object *args)
{
	// parse_args fills f in policy order, so the enum must list the fields in the order of the
	// table.
	enum { USERNAME, PASSWORD, TIMEOUT, N };
	static const Field policy[N] = {
		{"username", json_type_string},
		{"password", json_type_string},
		{"timeout", json_type_int},
	};
	json_object *f[N];
	if (!parse_args(args, policy, f) || !f[USERNAME] || !f[PASSWORD])
		return ubus::STATUS_INVALID_ARGUMENT;
	int64_t timeout = num(f[TIMEOUT], DEFAULT_SESSION_TIMEOUT);
	// Tested as 64 bits, before the cast to int below, so an oversized value is refused and not
	// wrapped.
	if (timeout < 1 || timeout > MAX_SESSION_TIMEOUT)
		return ubus::STATUS_INVALID_ARGUMENT;
	std::string user = str(f[USERNAME]);
	std::vector<Login> logins = load_logins(paths_.confdir);
	// l points into logins, which must therefore live until the grants are made.
	const Login *l = authenticate(logins, user, str(f[PASSWORD]), paths_.shadow, paths_.passwd);
	if (!l)
		return ubus::STATUS_PERMISSION_DENIED;
	// Drawn before create(), so a random source that fails here leaves no session behind.
	std::string token = random_id();
	Session *s = token.empty() ? nullptr : create(int(timeout));
	if (!s)
		return ubus::STATUS_UNKNOWN_ERROR;
	// Read and write are matched separately: read ["*"] with write ["luci-*"] gives the group
	// "network" for reading only.
	for (const AclGroup &g : load_acls(paths_.acl_dir))
		s->grants.add(g, any_match(l->read, g.name), any_match(l->write, g.name));
	json_object_object_add(s->values.o, "username", json_object_new_string(user.c_str()));
	json_object_object_add(s->values.o, "token", json_object_new_string(token.c_str()));

	json_object *r = json_object_new_object();
	json_object_object_add(r, "ubus_rpc_session", json_object_new_string(s->id.c_str()));
	json_object_object_add(r, "timeout", json_object_new_int(s->timeout));
	json_object_object_add(r, "expires", json_object_new_int(s->timeout));
	json_object_object_add(r, "acls", s->grants.to_json());
	// json_object_object_add takes over a reference, so one is added first; otherwise releasing
	// the reply would free the session's own table.
	json_object_object_add(r, "data", json_object_get(s->values.o));
	return reply(req, r);
}

int Sessions::access(ubus::Request &req, json_object *args)
{
	enum { SID, SCOPE, OBJECT, FUNCTION, N };
	static const Field policy[N] = {
		{"ubus_rpc_session", json_type_string},
		{"scope", json_type_string},
		{"object", json_type_string},
		{"function", json_type_string},
	};
	json_object *f[N];
	// object and function come together or not at all; with neither, the answer is all the
	// session's grants.
	if (!parse_args(args, policy, f) || !f[SID] || (!f[OBJECT] != !f[FUNCTION]))
		return ubus::STATUS_INVALID_ARGUMENT;
	Session *s = find(str(f[SID]));
	if (!s)
		return ubus::STATUS_NOT_FOUND;
	if (!f[OBJECT])
		return reply(req, s->grants.to_json());
	bool ok = s->grants.allows(str(f[SCOPE], "ubus"), str(f[OBJECT]), str(f[FUNCTION]));
	json_object *r = json_object_new_object();
	json_object_object_add(r, "access", json_object_new_boolean(ok));
	return reply(req, r);
}

int Sessions::get(ubus::Request &req, json_object *args)
{
	enum { SID, KEYS, N };
	static const Field policy[N] = {
		{"ubus_rpc_session", json_type_string},
		{"keys", json_type_array},
	};
	json_object *f[N];
	std::vector<std::string> keys;
	if (!parse_args(args, policy, f) || !f[SID] || (f[KEYS] && !string_list(f[KEYS], keys)))
		return ubus::STATUS_INVALID_ARGUMENT;
	Session *s = find(str(f[SID]));
	if (!s)
		return ubus::STATUS_NOT_FOUND;
	json_object *values = json_object_new_object();
	json_object_object_foreach(s->values.o, k, v) {
		// Keys the session does not hold are left out of the answer and are no error.
		if (!f[KEYS] || std::find(keys.begin(), keys.end(), k) != keys.end())
			json_object_object_add(values, k, json_object_get(v));
	}
	json_object *r = json_object_new_object();
	json_object_object_add(r, "values", values);
	return reply(req, r);
}

int Sessions::set(ubus::Request &, json_object *args)
{
	enum { SID, VALUES, N };
	static const Field policy[N] = {
		{"ubus_rpc_session", json_type_string},
		{"values", json_type_object},
	};
	json_object *f[N];
	if (!parse_args(args, policy, f) || !f[SID] || !f[VALUES])
		return ubus::STATUS_INVALID_ARGUMENT;
	Session *s = find(str(f[SID]));
	if (!s)
		return ubus::STATUS_NOT_FOUND;
	if (s->id == UNAUTHENTICATED_ID)
		return ubus::STATUS_PERMISSION_DENIED; // shared by every visitor
	// Merges: a name already stored is replaced, the others stay. The added reference keeps v
	// alive once args is released.
	json_object_object_foreach(f[VALUES], k, v)
		json_object_object_add(s->values.o, k, json_object_get(v));
	return ubus::STATUS_OK;
}

int Sessions::destroy(ubus::Request &, json_object *args)
{
	enum { SID, N };
	static const Field policy[N] = {{"ubus_rpc_session", json_type_string}};
	json_object *f[N];
	if (!parse_args(args, policy, f) || !f[SID])
		return ubus::STATUS_INVALID_ARGUMENT;
	std::string id = str(f[SID]);
	// Tested here because destroy(id) returns false both for this id and for an unknown one, and
	// the two get different statuses.
	if (id == UNAUTHENTICATED_ID)
		return ubus::STATUS_PERMISSION_DENIED;
	return destroy(id) ? ubus::STATUS_OK : ubus::STATUS_NOT_FOUND;
}

std::vector<ubus::Method> Sessions::methods()
{
	using ubus::Context;
	using ubus::Request;
	// The handlers capture this, so the Sessions object must outlive their registration on the
	// bus.
	return {
		{"login", [this](Context &, Request &r, json_object *a) { return login(r, a); }},
		{"access", [this](Context &, Request &r, json_object *a) { return access(r, a); }},
		{"get", [this](Context &, Request &r, json_object *a) { return get(r, a); }},
		{"set", [this](Context &, Request &r, json_object *a) { return set(r, a); }},
		{"destroy", [this](Context &, Request &r, json_object *a) { return destroy(r, a); }},
	};
}

} // namespace rpcd
