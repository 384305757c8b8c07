/*
 * Reads access lists into groups, merges them across the files of a directory, and decides whether
 * a session may use a function. parse_part flattens both forms of a scope into triples of scope,
 * object and function; parse_acl collects these by group, and load_acls joins groups of the same
 * name. Grants::add then copies the triples of a group into a session's list, which allows
 * searches. Objects and functions are plain text while they are read and merged, and act as
 * patterns only in allows.
 */
#include "acl.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdio>

namespace rpcd {

namespace {

// Under "read", "uci": ["network"] gives the triple uci, network, read, while "ubus": {"system":
// ["board"]} gives ubus, system, board. After a fault, out keeps the grants found so far;
// parse_acl passes a vector of a group it then discards.
bool parse_part(const std::string &group, const char *part, json_object *obj, std::vector<Grant> &out,
                std::string &err)
{
	if (!json_object_is_type(obj, json_type_object)) {
		err = "group " + group + ": \"" + part + "\" is not an object";
		return false;
	}
	json_object_object_foreach(obj, scope, v) {
		if (json_object_is_type(v, json_type_array)) {
			size_t n = json_object_array_length(v);
			for (size_t i = 0; i < n; i++) {
				json_object *o = json_object_array_get_idx(v, i);
				if (!json_object_is_type(o, json_type_string)) {
					err = "group " + group + ": " + part + "." + scope + " holds a non-string";
					return false;
				}
				out.push_back({scope, json_object_get_string(o), part});
			}
		} else if (json_object_is_type(v, json_type_object)) {
			json_object_object_foreach(v, object, fns) {
				if (!json_object_is_type(fns, json_type_array)) {
					err = "group " + group + ": " + part + "." + scope + "." + object + " is not a list";
					return false;
				}
				size_t n = json_object_array_length(fns);
				for (size_t i = 0; i < n; i++) {
					json_object *f = json_object_array_get_idx(fns, i);
					if (!json_object_is_type(f, json_type_string)) {
						err = "group " + group + ": " + part + "." + scope + "." + object +
						      " holds a non-string";
						return false;
					}
					out.push_back({scope, object, json_object_get_string(f)});
				}
			}
		} else {
			err = "group " + group + ": " + part + "." + scope + " is neither a list nor an object";
			return false;
		}
	}
	return true;
}

// fnmatch returns 0 on a match; its other results, errors included, count as no match.
bool match(const std::string &pattern, const std::string &text)
{
	return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// Drops exact repeats only. Patterns that merely overlap, such as "*" and "status", both stay.
void add_unique(std::vector<Grant> &to, const std::vector<Grant> &from)
{
	for (const Grant &g : from)
		if (std::find(to.begin(), to.end(), g) == to.end())
			to.push_back(g);
}

} // namespace

bool parse_acl(json_object *file, std::vector<AclGroup> &out, std::string &err)
{
	if (!json_object_is_type(file, json_type_object)) {
		err = "not a JSON object";
		return false;
	}
	// Groups are gathered here and moved to out only once the last one has passed, so a fault
	// midway leaves out as it was.
	std::vector<AclGroup> groups;
	json_object_object_foreach(file, name, def) {
		if (!json_object_is_type(def, json_type_object)) {
			err = std::string("group ") + name + " is not an object";
			return false;
		}
		AclGroup g;
		g.name = name;
		json_object *v;
		// A description of another type is ignored, whereas a "read" or "write" that is present
		// but null reaches parse_part and fails there.
		if (json_object_object_get_ex(def, "description", &v) && json_object_is_type(v, json_type_string))
			g.description = json_object_get_string(v);
		if (json_object_object_get_ex(def, "read", &v) && !parse_part(name, "read", v, g.read, err))
			return false;
		if (json_object_object_get_ex(def, "write", &v) && !parse_part(name, "write", v, g.write, err))
			return false;
		groups.push_back(std::move(g));
	}
	for (AclGroup &g : groups)
		out.push_back(std::move(g));
	return true;
}

std::vector<AclGroup> load_acls(const std::string &dir)
{
	std::vector<std::string> files;
	// A directory that cannot be opened yields no files, and so an empty result.
	if (DIR *d = opendir(dir.c_str())) {
		while (struct dirent *e = readdir(d)) {
			std::string n = e->d_name;
			// More than 5 characters means that something precedes ".json"; names starting with a
			// dot are left out.
			if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0 && n[0] != '.')
				files.push_back(n);
		}
		closedir(d);
	}
	// readdir gives no fixed order. The order matters below, as it settles which description is
	// kept and how the groups are arranged.
	std::sort(files.begin(), files.end());
	std::vector<AclGroup> out;
	for (const std::string &f : files) {
		std::string path = dir + "/" + f;
		json_object *o = json_object_from_file(path.c_str());
		std::vector<AclGroup> groups;
		std::string err;
		if (!o)
			err = "not valid JSON";
		if (!o || !parse_acl(o, groups, err)) {
			fprintf(stderr, "rpcd: %s: %s, passed over\n", path.c_str(), err.c_str());
			json_object_put(o);
			continue;
		}
		// The groups hold copies of the text, so the document can be released before they are
		// used.
		json_object_put(o);
		for (AclGroup &g : groups) {
			auto have = std::find_if(out.begin(), out.end(), [&](const AclGroup &x) { return x.name == g.name; });
			if (have == out.end()) {
				out.push_back(std::move(g));
				continue;
			}
			// The first non-empty description wins; later files can only add grants, never take
			// any away.
			if (have->description.empty())
				have->description = g.description;
			add_unique(have->read, g.read);
			add_unique(have->write, g.write);
		}
	}
	return out;
}

// The part is recorded under the group's name even when it carries no grants. Adding the same
// group twice changes nothing.
void Grants::add(const AclGroup &g, bool read, bool write)
{
	if (read) {
		groups[g.name].insert("read");
		add_unique(list, g.read);
	}
	if (write) {
		groups[g.name].insert("write");
		add_unique(list, g.write);
	}
}

bool Grants::allows(const std::string &scope, const std::string &object, const std::string &function) const
{
	// Group and part are compared exactly, not as patterns, and the answer is final: the list is
	// not searched for this scope.
	if (scope == "access-group") {
		auto g = groups.find(object);
		return g != groups.end() && g->second.count(function);
	}
	for (const Grant &g : list)
		if (g.scope == scope && match(g.object, object) && match(g.function, function))
			return true;
	return false;
}

json_object *Grants::to_json() const
{
	json_object *out = json_object_new_object();
	json_object *ag = json_object_new_object();
	for (auto &g : groups) {
		json_object *parts = json_object_new_array();
		for (const std::string &p : g.second)
			json_object_array_add(parts, json_object_new_string(p.c_str()));
		json_object_object_add(ag, g.first.c_str(), parts);
	}
	json_object_object_add(out, "access-group", ag);
	// Finds or creates the scope, then the object's array, and appends the function. The triples
	// ubus, system, board and ubus, system, info end up as "ubus": {"system": ["board", "info"]}.
	// Each new node is handed to its parent, so releasing the returned object frees them all.
	for (const Grant &g : list) {
		json_object *scope, *fns;
		if (!json_object_object_get_ex(out, g.scope.c_str(), &scope)) {
			scope = json_object_new_object();
			json_object_object_add(out, g.scope.c_str(), scope);
		}
		if (!json_object_object_get_ex(scope, g.object.c_str(), &fns)) {
			fns = json_object_new_array();
			json_object_object_add(scope, g.object.c_str(), fns);
		}
		json_object_array_add(fns, json_object_new_string(g.function.c_str()));
	}
	return out;
}

} // namespace rpcd
