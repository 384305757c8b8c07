// luci.jsonc: JSON for the web framework.
//   stringify(value [, pretty]) -> text ("<", ">", U+2028, U+2029 escaped)
//   parse(text) -> value, or nil and an error text
//   array(t), object(t) -> t, marked so that an empty table keeps its kind
#include "luajson.h"

namespace {

int l_stringify(lua_State *L)
{
	luaL_checkany(L, 1);
	std::string s = luajson::encode(L, 1, lua_toboolean(L, 2));
	lua_pushlstring(L, s.data(), s.size());
	return 1;
}

int l_parse(lua_State *L)
{
	size_t len;
	const char *text = luaL_checklstring(L, 1, &len);
	json_tokener *tok = json_tokener_new();
	json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
	json_object *v = json_tokener_parse_ex(tok, text, (int)len);
	enum json_tokener_error err = json_tokener_get_error(tok);
	bool trailing = false;
	if (err == json_tokener_success) {
		for (size_t i = tok->char_offset; i < len; i++)
			if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t')
				trailing = true;
	}
	json_tokener_free(tok);
	if (err != json_tokener_success || trailing) {
		json_object_put(v);
		lua_pushnil(L);
		lua_pushstring(L, trailing ? "trailing data" : json_tokener_error_desc(err));
		return 2;
	}
	luajson::push(L, v);
	json_object_put(v);
	return 1;
}

int mark(lua_State *L, const char *type)
{
	if (lua_isnoneornil(L, 1))
		lua_newtable(L);
	else
		luaL_checktype(L, 1, LUA_TTABLE);
	luajson::mark(L, -1, type);
	return 1;
}

int l_array(lua_State *L) { return mark(L, "array"); }
int l_object(lua_State *L) { return mark(L, "object"); }

const luaL_Reg funcs[] = {
	{"stringify", l_stringify},
	{"parse", l_parse},
	{"array", l_array},
	{"object", l_object},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_luci_jsonc(lua_State *L)
{
	luaL_register(L, "luci.jsonc", funcs);
	return 1;
}
