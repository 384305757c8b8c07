// Arguments of bus methods: a method's fields are read once against a
// table of names and types indexed by an enum, then the handler works on
// the array of found members.
#pragma once

#include "json_ref.h"

#include <json-c/json.h>

#include <cstddef>
#include <string>
#include <vector>

namespace rpcd {

struct Field {
	const char *name;
	json_type type; // json_type_null: any type
};

// Fills found[i] with the member named policy[i].name (not owned), nullptr
// when absent. False when a present member has another type; an int also
// passes for a double. Members the table does not name are ignored.
bool parse_args(json_object *args, const Field *policy, size_t n, json_object **found);

template <size_t N> bool parse_args(json_object *args, const Field (&policy)[N], json_object *(&found)[N])
{
	return parse_args(args, policy, N, found);
}

// A string member's text, or `dflt` when it is absent (found as nullptr).
std::string str(json_object *v, const std::string &dflt = "");
// An integer member, or `dflt`.
int64_t num(json_object *v, int64_t dflt);
bool boolean(json_object *v, bool dflt);

// A value as the configuration store keeps it: strings as they are,
// numbers and booleans as text ("1"/"0" for booleans); false for others.
bool scalar_text(json_object *v, std::string &out);

// The items of a JSON array of strings; false when it holds anything else.
bool string_list(json_object *v, std::vector<std::string> &out);

json_object *string_array(const std::vector<std::string> &v);

} // namespace rpcd
