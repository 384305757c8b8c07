/*
 * Converts between Lua stack values and json-c objects, and writes Lua values straight out as JSON
 * text. Lua has one table type for arrays and objects, so to_json and the text writer both ask
 * table_kind, which looks for a __jsontype mark first and then at the keys. push sets that mark on
 * the tables it builds, so that a decoded empty array is still an array when written back. The
 * text writer appends to one string handed down the recursion, and both directions out of Lua
 * leave the stack as they found it.
 */
#include "luajson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace luajson {

namespace {

// Makes a relative index absolute, because callers go on to push values and a relative index would
// then point elsewhere: with 5 values on the stack, -1 becomes 5. Pseudo-indices, at or below
// LUA_REGISTRYINDEX, stay as they are.
int absidx(lua_State *L, int idx)
{
	return idx < 0 && idx > LUA_REGISTRYINDEX ? lua_gettop(L) + 1 + idx : idx;
}

// 0 object, 1 array (with its length in *n).
int table_kind(lua_State *L, int idx, size_t *n)
{
	idx = absidx(L, idx);
	*n = 0;
	if (lua_getmetatable(L, idx)) {
		lua_getfield(L, -1, "__jsontype");
		const char *t = lua_tostring(L, -1);
		int kind = t && std::string(t) == "array" ? 1 : t && std::string(t) == "object" ? 0 : -1;
		lua_pop(L, 2);
		// The mark decides without a look at the keys, so an empty marked table is an array with
		// *n = 0.
		if (kind == 1) {
			*n = lua_objlen(L, idx);
			return 1;
		}
		if (kind == 0)
			return 0;
	}
	// Keys are distinct, so whole keys from 1 up whose largest equals their count must be
	// 1..count. Keys 1, 2, 3 make an array; keys 1, 2, 4 give count 3 but max 4 and make an
	// object, as does an unmarked empty table.
	size_t count = 0, max = 0;
	bool seq = true;
	lua_pushnil(L);
	while (lua_next(L, idx)) {
		// Drops the value only; the key has to stay on top for the next lua_next.
		lua_pop(L, 1);
		count++;
		if (seq && lua_type(L, -1) == LUA_TNUMBER) {
			lua_Number k = lua_tonumber(L, -1);
			if (k >= 1 && std::floor(k) == k)
				max = std::max(max, (size_t)k);
			else
				seq = false;
		} else {
			seq = false;
		}
	}
	if (seq && count > 0 && max == count) {
		*n = count;
		return 1;
	}
	return 0;
}

void put_string(std::string &out, const char *s, size_t len)
{
	static const char hex[] = "0123456789abcdef";
	out += '"';
	for (size_t i = 0; i < len; i++) {
		unsigned char c = s[i];
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		case '\b': out += "\\b"; break;
		case '\f': out += "\\f"; break;
		case '<': out += "\\u003c"; break;
		case '>': out += "\\u003e"; break;
		default:
			if (c < 0x20) {
				out += "\\u00";
				out += hex[c >> 4];
				out += hex[c & 15];
			} else if (c == 0xe2 && i + 2 < len && (unsigned char)s[i + 1] == 0x80 &&
			           ((unsigned char)s[i + 2] == 0xa8 || (unsigned char)s[i + 2] == 0xa9)) {
				// In UTF-8 the two separators are the bytes e2 80 a8 and e2 80 a9; the extra step
				// of 2 passes over the rest of the sequence.
				out += (unsigned char)s[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
				i += 2;
			} else {
				out += (char)c;
			}
		}
	}
	out += '"';
}

// JSON has no NaN or infinity, hence null. Whole numbers below 1e15 get their own format because
// %.14g would round the longest of them: 123456789012346 would come out as 1.2345678901235e+14.
void put_number(std::string &out, lua_Number v)
{
	char buf[64];
	if (!std::isfinite(v))
		out += "null";
	else if (std::floor(v) == v && std::fabs(v) < 1e15)
		snprintf(buf, sizeof buf, "%.0f", v), out += buf;
	else
		snprintf(buf, sizeof buf, "%.14g", v), out += buf;
}

void newline(std::string &out, bool pretty, int depth)
{
	if (pretty) {
		out += '\n';
		out.append(depth * 2, ' ');
	}
}

void put(lua_State *L, int idx, std::string &out, bool pretty, int depth)
{
	idx = absidx(L, idx);
	switch (lua_type(L, idx)) {
	case LUA_TBOOLEAN: out += lua_toboolean(L, idx) ? "true" : "false"; return;
	case LUA_TNUMBER: put_number(out, lua_tonumber(L, idx)); return;
	case LUA_TSTRING: {
		size_t len;
		const char *s = lua_tolstring(L, idx, &len);
		put_string(out, s, len);
		return;
	}
	case LUA_TTABLE: break;
	default: out += "null"; return;
	}
	// Bounds the recursion, which a table that contains itself would otherwise never end. Tables
	// at depth 64 are still written; deeper ones become null.
	if (depth > 64) {
		out += "null";
		return;
	}
	size_t n;
	if (table_kind(L, idx, &n) == 1) {
		out += '[';
		for (size_t i = 1; i <= n; i++) {
			if (i > 1)
				out += ',';
			newline(out, pretty, depth + 1);
			lua_rawgeti(L, idx, (int)i);
			put(L, -1, out, pretty, depth + 1);
			lua_pop(L, 1);
		}
		if (n)
			newline(out, pretty, depth);
		out += ']';
		return;
	}
	std::vector<std::string> keys;
	lua_pushnil(L);
	while (lua_next(L, idx)) {
		lua_pop(L, 1);
		if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
			// lua_tostring turns a number into a string in place, and lua_next cannot go on from a
			// changed key, so a copy is converted.
			lua_pushvalue(L, -1);
			keys.push_back(lua_tostring(L, -1));
			lua_pop(L, 1);
		}
	}
	std::sort(keys.begin(), keys.end());
	out += '{';
	bool first = true;
	for (const auto &k : keys) {
		lua_pushlstring(L, k.data(), k.size());
		lua_rawget(L, idx);
		// The number key 7 was collected as "7", and a string never equals a number as a table
		// key, so the first lookup finds nil and the second uses the number.
		if (lua_isnil(L, -1)) {
			// a numeric key
			lua_pop(L, 1);
			lua_pushnumber(L, strtod(k.c_str(), nullptr));
			lua_rawget(L, idx);
		}
		// Such members vanish together with their key. Inside an array the same values become null
		// instead, which keeps later items in place.
		if (lua_type(L, -1) == LUA_TFUNCTION || lua_type(L, -1) == LUA_TUSERDATA) {
			lua_pop(L, 1);
			continue;
		}
		if (!first)
			out += ',';
		first = false;
		newline(out, pretty, depth + 1);
		put_string(out, k.data(), k.size());
		out += pretty ? ": " : ":";
		put(L, -1, out, pretty, depth + 1);
		lua_pop(L, 1);
	}
	if (!first)
		newline(out, pretty, depth);
	out += '}';
}

} // namespace

void mark(lua_State *L, int idx, const char *type)
{
	idx = absidx(L, idx);
	// An existing metatable is kept and gains the field, so other tables that share it are marked
	// as well.
	if (!lua_getmetatable(L, idx))
		lua_newtable(L);
	lua_pushstring(L, type);
	lua_setfield(L, -2, "__jsontype");
	lua_setmetatable(L, idx);
}

void push(lua_State *L, json_object *v)
{
	switch (json_object_get_type(v)) {
	case json_type_null: lua_pushnil(L); return;
	case json_type_boolean: lua_pushboolean(L, json_object_get_boolean(v)); return;
	case json_type_int: lua_pushnumber(L, (lua_Number)json_object_get_int64(v)); return;
	case json_type_double: lua_pushnumber(L, json_object_get_double(v)); return;
	case json_type_string:
		lua_pushlstring(L, json_object_get_string(v), json_object_get_string_len(v));
		return;
	case json_type_array: {
		size_t n = json_object_array_length(v);
		lua_createtable(L, (int)n, 0);
		for (size_t i = 0; i < n; i++) {
			push(L, json_object_array_get_idx(v, i));
			lua_rawseti(L, -2, (int)i + 1);
		}
		mark(L, -1, "array");
		return;
	}
	case json_type_object: {
		lua_newtable(L);
		json_object_object_foreach(v, key, val) {
			// A null member arrives as nil, and setting nil leaves the key out of the table.
			push(L, val);
			lua_setfield(L, -2, key);
		}
		mark(L, -1, "object");
		return;
	}
	}
	lua_pushnil(L);
}

json_object *to_json(lua_State *L, int idx)
{
	idx = absidx(L, idx);
	switch (lua_type(L, idx)) {
	case LUA_TBOOLEAN: return json_object_new_boolean(lua_toboolean(L, idx));
	case LUA_TNUMBER: {
		lua_Number v = lua_tonumber(L, idx);
		// Below 2^53, about 9.007e15, a double holds whole numbers exactly, so 3.0 can become the
		// JSON integer 3. Fractions and larger values stay doubles.
		if (std::floor(v) == v && std::fabs(v) < 9e15)
			return json_object_new_int64((int64_t)v);
		return json_object_new_double(v);
	}
	case LUA_TSTRING: {
		size_t len;
		const char *s = lua_tolstring(L, idx, &len);
		return json_object_new_string_len(s, (int)len);
	}
	case LUA_TTABLE: break;
	default: return nullptr;
	}
	size_t n;
	if (table_kind(L, idx, &n) == 1) {
		json_object *a = json_object_new_array();
		for (size_t i = 1; i <= n; i++) {
			lua_rawgeti(L, idx, (int)i);
			// The array takes over the new reference. A nullptr from to_json is stored as null and
			// keeps the item's position.
			json_object_array_add(a, to_json(L, -1));
			lua_pop(L, 1);
		}
		return a;
	}
	json_object *o = json_object_new_object();
	lua_pushnil(L);
	while (lua_next(L, idx)) {
		if (lua_type(L, -2) == LUA_TSTRING || lua_type(L, -2) == LUA_TNUMBER) {
			// Converts a copy of the key, as lua_next still needs the original.
			lua_pushvalue(L, -2);
			std::string key = lua_tostring(L, -1);
			lua_pop(L, 1);
			if (lua_type(L, -1) != LUA_TFUNCTION && lua_type(L, -1) != LUA_TUSERDATA)
				json_object_object_add(o, key.c_str(), to_json(L, -1));
		}
		lua_pop(L, 1);
	}
	return o;
}

std::string encode(lua_State *L, int idx, bool pretty)
{
	std::string out;
	put(L, idx, out, pretty, 0);
	return out;
}

} // namespace luajson
