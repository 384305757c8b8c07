// uci: the configuration store for Lua, over the store's own library.
//   cursor([confdir [, savedir]]) -> cursor (defaults /etc/config, /tmp/.uci)
// Cursor methods; on failure each returns nil and the store's error text:
//   get(pkg, sec [, opt])     section type, option value (text or list table)
//   get_all(pkg [, sec])      one section table, or all of them by name;
//                             a section table holds its options and ".name",
//                             ".type", ".anonymous", ".index" (from 0)
//   foreach(pkg, type, fn)    fn(section) in file order (type nil: all);
//                             fn returning false stops the walk
//   set(pkg, sec, type)       creates (or retypes) a named section
//   set(pkg, sec, opt, value) value text or list table ("" / {} deletes)
//   delete(pkg, sec [, opt]), add(pkg, type) -> name,
//   rename(pkg, sec [, opt], name), reorder(pkg, sec, pos)
//   changes([pkg]) -> {pkg = {line, ...}} in the `uci changes` form
//   save(pkg) (changes are staged at once), commit(pkg), revert(pkg [, sec [, opt]])
//   load(pkg), unload(pkg), packages(), changed_packages()
//   get_confdir(), get_savedir(), set_confdir(dir), set_savedir(dir)
#include <lua.hpp>
#include <uci.h>

#include <string>

namespace {

const char *const META = "qelm.uci.cursor";

// Lives in a Lua userdata block. It owns ctx; the directories are kept beside it for the getters
// and for building a new context in l_set_savedir().
struct Cursor {
	uci::Context *ctx;
	std::string confdir, savedir;
};

Cursor *check(lua_State *L)
{
	return static_cast<Cursor *>(luaL_checkudata(L, 1, META));
}

int fail(lua_State *L, Cursor *c)
{
	lua_pushnil(L);
	// The store's own text is preferred; the general one for its error code stands in when that is
	// empty.
	lua_pushstring(L, c->ctx->error().empty() ? uci::strerror(c->ctx->error_code())
	                                          : c->ctx->error().c_str());
	return 2;
}

int ok(lua_State *L, bool r, Cursor *c)
{
	if (!r)
		return fail(L, c);
	lua_pushboolean(L, 1);
	return 1;
}

// Leaves exactly one value on the stack, as push_section() relies on for lua_setfield(): a table
// counted from 1 for a list, else a text.
void push_option(lua_State *L, const uci::Option &o)
{
	if (o.type == uci::Option::LIST) {
		lua_createtable(L, (int)o.values.size(), 0);
		int i = 1;
		for (const auto &v : o.values) {
			lua_pushlstring(L, v.data(), v.size());
			lua_rawseti(L, -2, i++);
		}
	} else {
		lua_pushlstring(L, o.value.data(), o.value.size());
	}
}

void push_section(lua_State *L, const uci::Section &s, int index)
{
	lua_newtable(L);
	for (const auto &o : s.options) {
		push_option(L, o);
		lua_setfield(L, -2, o.name.c_str());
	}
	// The dotted fields are set after the options, so they win over an option of the same name.
	lua_pushstring(L, s.name.c_str());
	lua_setfield(L, -2, ".name");
	lua_pushstring(L, s.type.c_str());
	lua_setfield(L, -2, ".type");
	lua_pushboolean(L, s.anonymous);
	lua_setfield(L, -2, ".anonymous");
	lua_pushinteger(L, index);
	lua_setfield(L, -2, ".index");
}

// s must point into p->sections itself, not at a copy, since the index is the distance from its
// first element: the third section gives 2.
int index_of(const uci::Package *p, const uci::Section *s)
{
	return (int)(s - p->sections.data());
}

// The package belongs to the context and is not freed by callers. Null means failure, with the
// reason left in the context for fail().
const uci::Package *load(lua_State *L, Cursor *c, int idx)
{
	return c->ctx->load(luaL_checkstring(L, idx));
}

int l_cursor(lua_State *L)
{
	const char *confdir = luaL_optstring(L, 1, "/etc/config");
	const char *savedir = luaL_optstring(L, 2, "/tmp/.uci");
	void *mem = lua_newuserdata(L, sizeof(Cursor));
	Cursor *c = static_cast<Cursor *>(mem);
	// lua_newuserdata() gives raw memory, so the strings are constructed in place. The metatable
	// comes last: from then on l_gc() may run and needs all three fields set.
	new (&c->confdir) std::string(confdir);
	new (&c->savedir) std::string(savedir);
	c->ctx = new uci::Context(confdir, savedir);
	luaL_getmetatable(L, META);
	lua_setmetatable(L, -2);
	return 1;
}

// Undoes l_cursor() by hand: Lua frees the block but runs no destructors for the strings in it.
int l_gc(lua_State *L)
{
	Cursor *c = check(L);
	delete c->ctx;
	c->ctx = nullptr;
	using std::string;
	c->confdir.~string();
	c->savedir.~string();
	return 0;
}

// A package that cannot be loaded gives nil and an error text; a missing section or option gives
// nil alone, so a script can tell them apart.
int l_get(lua_State *L)
{
	Cursor *c = check(L);
	const uci::Package *p = load(L, c, 2);
	if (!p)
		return fail(L, c);
	const uci::Section *s = p->section(luaL_checkstring(L, 3));
	if (!s) {
		lua_pushnil(L);
		return 1;
	}
	if (lua_isnoneornil(L, 4)) {
		lua_pushstring(L, s->type.c_str());
		return 1;
	}
	const uci::Option *o = s->option(luaL_checkstring(L, 4));
	if (!o) {
		lua_pushnil(L);
		return 1;
	}
	push_option(L, *o);
	return 1;
}

int l_get_all(lua_State *L)
{
	Cursor *c = check(L);
	const uci::Package *p = load(L, c, 2);
	if (!p)
		return fail(L, c);
	if (!lua_isnoneornil(L, 3)) {
		const uci::Section *s = p->section(luaL_checkstring(L, 3));
		if (!s) {
			lua_pushnil(L);
			return 1;
		}
		push_section(L, *s, index_of(p, s));
		return 1;
	}
	lua_newtable(L);
	// Counts every section from 0 in the package's order, so .index matches what index_of() gives
	// for a single section.
	int i = 0;
	for (const auto &s : p->sections) {
		push_section(L, s, i++);
		lua_setfield(L, -2, s.name.c_str());
	}
	return 1;
}

// Returns true when at least one section matched, else false; a package that fails to load also
// gives false, without an error text.
int l_foreach(lua_State *L)
{
	Cursor *c = check(L);
	std::string pkg = luaL_checkstring(L, 2);
	std::string type = lua_isnoneornil(L, 3) ? "" : luaL_checkstring(L, 3);
	luaL_checktype(L, 4, LUA_TFUNCTION);
	const uci::Package *p = c->ctx->load(pkg);
	if (!p) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// The callback may change the package: walk a copy.
	uci::Package copy = *p;
	bool any = false;
	int i = 0;
	for (const auto &s : copy.sections) {
		// Counted before the type filter, so .index is the place in the whole package: with types
		// a, b, a, a walk over "a" passes 0 and 2.
		int index = i++;
		if (!type.empty() && s.type != type)
			continue;
		any = true;
		lua_pushvalue(L, 4);
		push_section(L, s, index);
		lua_call(L, 1, 1);
		// Only a real false stops the walk; a callback that returns nothing yields nil and goes
		// on.
		bool stop = lua_isboolean(L, -1) && !lua_toboolean(L, -1);
		lua_pop(L, 1);
		if (stop)
			break;
	}
	lua_pushboolean(L, any);
	return 1;
}

int l_set(lua_State *L)
{
	Cursor *c = check(L);
	std::string pkg = luaL_checkstring(L, 2), sec = luaL_checkstring(L, 3);
	// The cursor counts as the first argument, so 4 means set(pkg, sec, type) and the option form
	// has 5.
	if (lua_gettop(L) == 4) {
		return ok(L, c->ctx->set_section(pkg, sec, luaL_checkstring(L, 4)), c);
	}
	std::string opt = luaL_checkstring(L, 4);
	if (lua_istable(L, 5)) {
		std::vector<std::string> values;
		size_t n = lua_objlen(L, 5);
		for (size_t i = 1; i <= n; i++) {
			lua_rawgeti(L, 5, (int)i);
			if (lua_isstring(L, -1) || lua_isnumber(L, -1))
				values.push_back(lua_tostring(L, -1));
			lua_pop(L, 1);
		}
		// An empty list removes the option. One that was not there to begin with counts as
		// success, as the result is the same.
		if (values.empty())
			return ok(L, c->ctx->remove(pkg, sec, opt) || c->ctx->error_code() == uci::ERR_NOTFOUND, c);
		return ok(L, c->ctx->set_list(pkg, sec, opt, values), c);
	}
	// Booleans are stored as "1" and "0"; luaL_checkstring() below would refuse them.
	if (lua_isboolean(L, 5)) {
		return ok(L, c->ctx->set(pkg, sec, opt, lua_toboolean(L, 5) ? "1" : "0"), c);
	}
	return ok(L, c->ctx->set(pkg, sec, opt, luaL_checkstring(L, 5)), c);
}

int l_delete(lua_State *L)
{
	Cursor *c = check(L);
	std::string pkg = luaL_checkstring(L, 2), sec = luaL_checkstring(L, 3);
	if (lua_isnoneornil(L, 4))
		return ok(L, c->ctx->remove(pkg, sec), c);
	return ok(L, c->ctx->remove(pkg, sec, luaL_checkstring(L, 4)), c);
}

int l_add(lua_State *L)
{
	Cursor *c = check(L);
	std::string name = c->ctx->add(luaL_checkstring(L, 2), luaL_checkstring(L, 3));
	if (name.empty())
		return fail(L, c);
	lua_pushstring(L, name.c_str());
	return 1;
}

int l_rename(lua_State *L)
{
	Cursor *c = check(L);
	std::string pkg = luaL_checkstring(L, 2), sec = luaL_checkstring(L, 3);
	// With five arguments the fourth is the option and the fifth its new name; with four, the
	// fourth is the section's new name.
	if (lua_gettop(L) >= 5)
		return ok(L, c->ctx->rename(pkg, sec, luaL_checkstring(L, 4), luaL_checkstring(L, 5)), c);
	return ok(L, c->ctx->rename(pkg, sec, luaL_checkstring(L, 4)), c);
}

int l_reorder(lua_State *L)
{
	Cursor *c = check(L);
	return ok(L, c->ctx->reorder(luaL_checkstring(L, 2), luaL_checkstring(L, 3),
	                            (int)luaL_checkinteger(L, 4)), c);
}

void push_changes(lua_State *L, Cursor *c, const std::string &pkg)
{
	auto lines = c->ctx->changes(pkg);
	lua_createtable(L, (int)lines.size(), 0);
	int i = 1;
	for (const auto &l : lines) {
		lua_pushstring(L, l.c_str());
		lua_rawseti(L, -2, i++);
	}
}

int l_changes(lua_State *L)
{
	Cursor *c = check(L);
	if (!lua_isnoneornil(L, 2)) {
		std::string pkg = luaL_checkstring(L, 2);
		lua_newtable(L);
		// The result is keyed by package in both forms; a package without changes leaves the table
		// empty rather than holding an empty list.
		if (!c->ctx->changes(pkg).empty()) {
			push_changes(L, c, pkg);
			lua_setfield(L, -2, pkg.c_str());
		}
		return 1;
	}
	lua_newtable(L);
	for (const auto &pkg : c->ctx->changed_packages()) {
		push_changes(L, c, pkg);
		lua_setfield(L, -2, pkg.c_str());
	}
	return 1;
}

// Stores nothing: it checks the cursor and the package name and returns true, whether or not such
// a package exists.
int l_save(lua_State *L)
{
	Cursor *c = check(L);
	luaL_checkstring(L, 2);
	(void)c;
	lua_pushboolean(L, 1);
	return 1;
}

int l_commit(lua_State *L)
{
	Cursor *c = check(L);
	return ok(L, c->ctx->commit(luaL_checkstring(L, 2)), c);
}

int l_revert(lua_State *L)
{
	Cursor *c = check(L);
	std::string pkg = luaL_checkstring(L, 2);
	if (lua_isnoneornil(L, 3))
		return ok(L, c->ctx->revert(pkg), c);
	return ok(L, c->ctx->revert(pkg, luaL_checkstring(L, 3), luaL_optstring(L, 4, "")), c);
}

int l_load(lua_State *L)
{
	Cursor *c = check(L);
	return ok(L, load(L, c, 2) != nullptr, c);
}

int l_unload(lua_State *L)
{
	check(L);
	lua_pushboolean(L, 1);
	return 1;
}

int push_list(lua_State *L, const std::vector<std::string> &v)
{
	lua_createtable(L, (int)v.size(), 0);
	int i = 1;
	for (const auto &s : v) {
		lua_pushstring(L, s.c_str());
		lua_rawseti(L, -2, i++);
	}
	return 1;
}

int l_packages(lua_State *L) { return push_list(L, check(L)->ctx->packages()); }
int l_changed_packages(lua_State *L) { return push_list(L, check(L)->ctx->changed_packages()); }

int l_get_confdir(lua_State *L)
{
	lua_pushstring(L, check(L)->confdir.c_str());
	return 1;
}

int l_get_savedir(lua_State *L)
{
	lua_pushstring(L, check(L)->savedir.c_str());
	return 1;
}

int l_set_confdir(lua_State *L)
{
	Cursor *c = check(L);
	c->confdir = luaL_checkstring(L, 2);
	// Both copies are changed, since l_set_savedir() builds its new context from the cursor's
	// confdir.
	c->ctx->set_confdir(c->confdir);
	lua_pushboolean(L, 1);
	return 1;
}

int l_set_savedir(lua_State *L)
{
	Cursor *c = check(L);
	// Read before the delete: a bad argument raises an error here, while the old context is still
	// in place.
	c->savedir = luaL_checkstring(L, 2);
	delete c->ctx;
	// The context is built anew with the current confdir, so whatever the old one held in memory
	// is gone.
	c->ctx = new uci::Context(c->confdir, c->savedir);
	lua_pushboolean(L, 1);
	return 1;
}

const luaL_Reg methods[] = {
	{"get", l_get},
	{"get_all", l_get_all},
	{"foreach", l_foreach},
	{"set", l_set},
	{"delete", l_delete},
	{"add", l_add},
	{"rename", l_rename},
	{"reorder", l_reorder},
	{"changes", l_changes},
	{"save", l_save},
	{"commit", l_commit},
	{"revert", l_revert},
	{"load", l_load},
	{"unload", l_unload},
	{"packages", l_packages},
	{"changed_packages", l_changed_packages},
	{"get_confdir", l_get_confdir},
	{"get_savedir", l_get_savedir},
	{"set_confdir", l_set_confdir},
	{"set_savedir", l_set_savedir},
	{nullptr, nullptr},
};

const luaL_Reg funcs[] = {
	{"cursor", l_cursor},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_uci(lua_State *L)
{
	luaL_newmetatable(L, META);
	lua_pushcfunction(L, l_gc);
	lua_setfield(L, -2, "__gc");
	lua_newtable(L);
	luaL_register(L, nullptr, methods);
	lua_setfield(L, -2, "__index");
	lua_pop(L, 1);
	luaL_register(L, "uci", funcs);
	return 1;
}
