// Access groups, as the packages install them in /usr/share/rpcd/acl.d/*.json:
//
//   {"group-name": {"description": "...",
//                   "read":  {"ubus": {"object": ["method", ...]},
//                             "uci": ["package", ...],
//                             "file": {"/path/or/glob": ["read", ...]},
//                             "cgi-io": ["download", ...]},
//                   "write": {...}}}
//
// A scope holding an object maps object patterns to function patterns; a
// scope holding a list grants each listed object the function named like
// the part ("read" or "write"). Patterns are fnmatch(3) patterns, "*" also
// crossing "/".
#pragma once

#include <json-c/json.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace rpcd {

struct Grant {
	std::string scope, object, function; // object and function are patterns
	bool operator==(const Grant &o) const
	{
		return scope == o.scope && object == o.object && function == o.function;
	}
};

struct AclGroup {
	std::string name, description;
	std::vector<Grant> read, write;
};

// Reads the groups of one access-list file's JSON. A group that is not an
// object, or a part of the wrong shape, is a fault: false with a message in
// err, and nothing is added.
bool parse_acl(json_object *file, std::vector<AclGroup> &out, std::string &err);

// Reads every *.json file of dir, in name order. A group named in several
// files gets the grants of all of them. Faulty files are reported on
// standard error and passed over.
std::vector<AclGroup> load_acls(const std::string &dir);

// What a session holds: its groups with the parts granted ("read",
// "write") and the grants those parts carry.
struct Grants {
	std::map<std::string, std::set<std::string>> groups;
	std::vector<Grant> list;

	void add(const AclGroup &g, bool read, bool write);
	// Whether a grant covers function of object in scope. In scope
	// "access-group" the object is a group and the function a part: whether
	// the session holds that part of the group.
	bool allows(const std::string &scope, const std::string &object, const std::string &function) const;
	// {"access-group": {"group": ["read", "write"]}, "scope": {"object": ["function", ...]}}
	json_object *to_json() const;
};

} // namespace rpcd
