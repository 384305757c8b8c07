// ubus: the system bus for Lua.
//   connect([socket]) -> connection, or nil and an error text
//   conn:call(object, method, args [, timeout_ms]) -> reply table ({} when the
//       call sent none), or nil, status code and status text
//   conn:objects([pattern]) -> list of object paths
//   conn:send(type, data) -> true, or nil and an error text
//   conn:close()
#include "luajson.h"

#include <ubus.h>

#include <memory>

namespace {

const char *const META = "qelm.ubus.connection";

// Lives inside a Lua userdata block; ctx is empty once the connection has been closed.
struct Conn {
	std::unique_ptr<ubus::Context> ctx;
};

Conn *check(lua_State *L)
{
	Conn *c = static_cast<Conn *>(luaL_checkudata(L, 1, META));
	// luaL_error() does not return, so callers get a connection that is open.
	if (!c->ctx)
		luaL_error(L, "connection is closed");
	return c;
}

int push_status(lua_State *L, int status)
{
	lua_pushnil(L);
	lua_pushinteger(L, status);
	lua_pushstring(L, ubus::strerror(status));
	return 3;
}

int l_connect(lua_State *L)
{
	const char *path = luaL_optstring(L, 1, nullptr);
	auto ctx = ubus::Context::connect(path);
	if (!ctx) {
		lua_pushnil(L);
		lua_pushstring(L, "Failed to connect to ubus");
		return 2;
	}
	void *mem = lua_newuserdata(L, sizeof(Conn));
	// Built in place in Lua's memory before the metatable is set, so __gc finds a finished object.
	Conn *c = new (mem) Conn;
	c->ctx = std::move(ctx);
	luaL_getmetatable(L, META);
	lua_setmetatable(L, -2);
	return 1;
}

// Resolves the path to an object id, then invokes the method on that id. A failure in either step
// returns nil, status and text through push_status().
int l_call(lua_State *L)
{
	Conn *c = check(L);
	const char *object = luaL_checkstring(L, 2);
	const char *method = luaL_checkstring(L, 3);
	int timeout = (int)luaL_optinteger(L, 5, 30000);
	json_object *args = nullptr;
	if (lua_istable(L, 4))
		args = luajson::to_json(L, 4);
	// Null, when no table was given, or any kind other than an object is replaced by an empty
	// object.
	if (!json_object_is_type(args, json_type_object)) {
		json_object_put(args);
		args = json_object_new_object();
	}
	uint32_t id;
	int st = c->ctx->lookup_id(object, &id);
	if (st != ubus::STATUS_OK) {
		json_object_put(args);
		return push_status(L, st);
	}
	json_object *reply = nullptr;
	st = c->ctx->invoke(id, method, args,
		[&](int, json_object *r) {
			// Keeps the first reply only; json_object_get() takes a reference so that it outlives
			// the callback.
			if (r && !reply)
				reply = json_object_get(r);
		},
		timeout);
	json_object_put(args);
	if (st != ubus::STATUS_OK) {
		// A reply may have come before the failure; it is dropped here.
		json_object_put(reply);
		return push_status(L, st);
	}
	if (reply)
		luajson::push(L, reply);
	else
		lua_newtable(L);
	json_object_put(reply);
	return 1;
}

int l_objects(lua_State *L)
{
	Conn *c = check(L);
	std::vector<ubus::ObjectInfo> list;
	int st = c->ctx->lookup(luaL_optstring(L, 2, ""), &list);
	if (st != ubus::STATUS_OK)
		return push_status(L, st);
	lua_createtable(L, (int)list.size(), 0);
	int i = 1;
	for (const auto &o : list) {
		lua_pushstring(L, o.path.c_str());
		lua_rawseti(L, -2, i++);
	}
	return 1;
}

int l_send(lua_State *L)
{
	Conn *c = check(L);
	const char *type = luaL_checkstring(L, 2);
	json_object *data = lua_istable(L, 3) ? luajson::to_json(L, 3) : json_object_new_object();
	int st = c->ctx->send_event(type, data);
	json_object_put(data);
	if (st != ubus::STATUS_OK)
		return push_status(L, st);
	lua_pushboolean(L, 1);
	return 1;
}

// Takes the userdata without check(), so closing twice raises no error.
int l_close(lua_State *L)
{
	Conn *c = static_cast<Conn *>(luaL_checkudata(L, 1, META));
	c->ctx.reset();
	return 0;
}

int l_gc(lua_State *L)
{
	Conn *c = static_cast<Conn *>(luaL_checkudata(L, 1, META));
	// Lua frees the block itself, so only the destructor runs; after close() it finds ctx empty.
	c->~Conn();
	return 0;
}

const luaL_Reg methods[] = {
	{"call", l_call},
	{"objects", l_objects},
	{"send", l_send},
	{"close", l_close},
	{nullptr, nullptr},
};

const luaL_Reg funcs[] = {
	{"connect", l_connect},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_ubus(lua_State *L)
{
	luaL_newmetatable(L, META);
	lua_pushcfunction(L, l_gc);
	lua_setfield(L, -2, "__gc");
	lua_newtable(L);
	// A null name registers the methods into the table on the stack, which becomes __index, where
	// conn:call() is looked up.
	luaL_register(L, nullptr, methods);
	lua_setfield(L, -2, "__index");
	lua_pop(L, 1);
	luaL_register(L, "ubus", funcs);
	return 1;
}
