// Lua values to and from JSON, shared by the Lua modules that speak JSON
// (luci.jsonc, ubus).
#pragma once

#include <json-c/json.h>
#include <lua.hpp>

#include <string>

namespace luajson {

// Pushes the JSON value (null pushes nil).
void push(lua_State *L, json_object *value);

// The Lua value at idx as a new JSON value (owned by the caller; nullptr for
// nil and values JSON cannot hold). A table is an array when its keys are 1..n
// (n > 0) or its metatable has __jsontype "array"; an object otherwise.
json_object *to_json(lua_State *L, int idx);

// The Lua value at idx as JSON text: keys sorted, "<", ">", U+2028 and U+2029
// escaped so that the text can stand inside a page's script element.
std::string encode(lua_State *L, int idx, bool pretty = false);

// Sets __jsontype on the table at idx ("array" or "object").
void mark(lua_State *L, int idx, const char *type);

} // namespace luajson
