/*
 * Checks the members of a JSON argument object against a table of names and types, and turns the
 * values found into C++ ones. str, num and boolean take nullptr, so a handler can pass on an
 * absent member and get the default.
 */
#include "args.h"

namespace rpcd {

bool parse_args(json_object *args, const Field *policy, size_t n, json_object **found)
{
	bool ok = true;
	for (size_t i = 0; i < n; i++) {
		// Set before any test, and the loop runs on after a mismatch, so no entry of found is left
		// unset.
		found[i] = nullptr;
		json_object *v = nullptr;
		// json-c represents JSON null as nullptr, so a null member counts as absent, not as a
		// wrong type.
		if (!args || !json_object_object_get_ex(args, policy[i].name, &v) || !v)
			continue;
		json_type want = policy[i].type;
		json_type have = json_object_get_type(v);
		if (want != json_type_null && have != want && !(want == json_type_double && have == json_type_int)) {
			ok = false;
			continue;
		}
		found[i] = v;
	}
	return ok;
}

std::string str(json_object *v, const std::string &dflt)
{
	if (!v || !json_object_is_type(v, json_type_string))
		return dflt;
	return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
}

int64_t num(json_object *v, int64_t dflt)
{
	if (!v || !(json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
		return dflt;
	// A double loses its fraction here: 2.9 gives 2.
	return json_object_get_int64(v);
}

bool boolean(json_object *v, bool dflt)
{
	if (!v)
		return dflt;
	// json-c converts other types too: a nonzero number or a non-empty string is true.
	return json_object_get_boolean(v);
}

bool scalar_text(json_object *v, std::string &out)
{
	switch (json_object_get_type(v)) {
	case json_type_string:
		out = str(v);
		return true;
	case json_type_int:
		out = std::to_string(json_object_get_int64(v));
		return true;
	case json_type_double:
		out = json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
		return true;
	case json_type_boolean:
		out = json_object_get_boolean(v) ? "1" : "0";
		return true;
	default:
		return false;
	}
}

bool string_list(json_object *v, std::vector<std::string> &out)
{
	out.clear();
	if (!v || !json_object_is_type(v, json_type_array))
		return false;
	size_t n = json_object_array_length(v);
	for (size_t i = 0; i < n; i++) {
		json_object *e = json_object_array_get_idx(v, i);
		// Items before the faulty one remain in out, so it is only meaningful after true.
		if (!json_object_is_type(e, json_type_string))
			return false;
		out.push_back(str(e));
	}
	return true;
}

json_object *string_array(const std::vector<std::string> &v)
{
	json_object *a = json_object_new_array();
	for (const std::string &s : v)
		json_object_array_add(a, json_object_new_string_len(s.data(), int(s.size())));
	return a;
}

} // namespace rpcd
