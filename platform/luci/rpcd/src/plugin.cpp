/*
 * Puts executable files on the bus as objects and turns each method call into a run of the file.
 * start() launches "list" for each candidate, and listed() parses the answer and registers the
 * object with one handler per method. A handler leads to call(), which checks the arguments,
 * defers the request and starts a job; the job's callback sends the reply later. Jobs run from the
 * event loop, so a slow plug-in does not hold up other calls.
 */
#include "plugin.h"

#include "args.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rpcd {

namespace {

const char *const SESSION_ARG = "ubus_rpc_session";

json_object *parse_object(const std::string &text)
{
	json_tokener *tok = json_tokener_new();
	// The length includes the final NUL, which tells the tokener that the text ends there. Text
	// cut short leaves it waiting for more, which is not success.
	json_object *o = json_tokener_parse_ex(tok, text.c_str(), int(text.size() + 1));
	bool whole = json_tokener_get_error(tok) == json_tokener_success;
	size_t used = size_t(json_tokener_get_parse_end(tok));
	json_tokener_free(tok);
	// One object, with nothing but blanks after it.
	bool ok = o && whole && json_object_is_type(o, json_type_object) &&
	          text.find_first_not_of(" \t\r\n", used) == std::string::npos;
	// An object followed by a newline passes, while {"a":1}{} is refused for the second object.
	if (!ok) {
		json_object_put(o);
		return nullptr;
	}
	return o;
}

bool type_fits(json_type want, json_object *v)
{
	json_type have = json_object_get_type(v);
	// An integer fits a double because JSON may write 2 for 2.0; a double does not fit an integer.
	// A null value fits only a null sample.
	return want == json_type_null || have == want || (want == json_type_double && have == json_type_int);
}

} // namespace

bool parse_signature(const std::string &text, std::vector<PluginMethod> &out, std::string &err)
{
	out.clear();
	jsonc::Ref o(parse_object(text));
	if (!o.o) {
		err = "the method list is not a JSON object";
		return false;
	}
	json_object_object_foreach(o.o, name, sig) {
		if (!json_object_is_type(sig, json_type_object)) {
			err = std::string("the arguments of method ") + name + " are not an object";
			// Methods already read are dropped, so a failed parse never leaves a partial list.
			out.clear();
			return false;
		}
		PluginMethod m;
		m.name = name;
		// Only the sample's type is kept: {"get":{"id":0,"name":""}} gives method get with an
		// integer id and a string name.
		json_object_object_foreach(sig, arg, sample)
			m.args.emplace_back(arg, json_object_get_type(sample));
		out.push_back(std::move(m));
	}
	return true;
}

int plugin_input(const PluginMethod &m, json_object *args, std::string &json)
{
	jsonc::Ref in(json_object_new_object());
	// Only arguments that are present are checked; a declared one that is absent is not an error.
	json_object_object_foreach(args, key, v) {
		auto decl = std::find_if(m.args.begin(), m.args.end(),
		                         [&](const std::pair<std::string, json_type> &a) { return a.first == key; });
		if (decl == m.args.end()) {
			// Tested after the lookup, so a plug-in that declares the session gets it, type check
			// included.
			if (!strcmp(key, SESSION_ARG))
				continue;
			return ubus::STATUS_INVALID_ARGUMENT;
		}
		if (!type_fits(decl->second, v))
			return ubus::STATUS_INVALID_ARGUMENT;
		// The add takes over one reference while args keeps its own, hence the extra
		// json_object_get().
		json_object_object_add(in.o, key, json_object_get(v));
	}
	json = json_object_to_json_string_ext(in.o, JSON_C_TO_STRING_PLAIN);
	return ubus::STATUS_OK;
}

int plugin_result(const JobResult &r, json_object **reply)
{
	*reply = nullptr;
	// Must come first: a killed program also fails the exit test below and would be reported as an
	// unknown error.
	if (r.timed_out)
		return ubus::STATUS_TIMEOUT;
	// Overflow on either stream fails the call, since cut output cannot be relied on as the full
	// reply.
	if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 || r.overflow)
		return ubus::STATUS_UNKNOWN_ERROR;
	*reply = parse_object(r.out);
	return *reply ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

void Plugins::start(ubus::Context &ctx)
{
	std::vector<std::string> names;
	// A directory that cannot be opened simply yields no plug-ins.
	if (DIR *d = opendir(dir_.c_str())) {
		while (struct dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				names.push_back(e->d_name);
		closedir(d);
	}
	// readdir gives no fixed order. Sorting fixes the order of starting, but objects appear in the
	// order the answers arrive.
	std::sort(names.begin(), names.end());
	for (const std::string &name : names) {
		std::string path = dir_ + "/" + name;
		struct stat st;
		if (stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) < 0)
			continue;
		JobSpec spec;
		spec.argv = {path, "list"};
		spec.timeout_ms = PLUGIN_LIST_TIMEOUT_MS;
		ubus::Context *c = &ctx;
		// name and path are copied into the callback because it runs after this loop has ended.
		if (!jobs_.start(spec, [this, c, name, path](JobResult &r) { listed(*c, name, path, r); }))
			fprintf(stderr, "rpcd: cannot run plug-in %s: %s\n", path.c_str(), strerror(errno));
	}
}

void Plugins::listed(ubus::Context &ctx, const std::string &name, const std::string &path, JobResult &r)
{
	std::string err;
	std::unique_ptr<Plugin> p(new Plugin);
	if (r.timed_out || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
		err = "its method list failed";
	else
		parse_signature(r.out, p->methods, err);
	if (!err.empty()) {
		fprintf(stderr, "rpcd: plug-in %s passed over: %s\n", path.c_str(), err.c_str());
		return;
	}
	p->path = path;
	p->object.name = name;
	// Points to the Plugin on the heap, so it stays valid when the unique_ptr moves into plugins_.
	Plugin *pp = p.get();
	for (const PluginMethod &m : p->methods) {
		std::string mname = m.name;
		p->object.methods.push_back({m.name, [this, pp, mname](ubus::Context &, ubus::Request &req, json_object *a) {
			for (const PluginMethod &pm : pp->methods)
				if (pm.name == mname)
					return call(*pp, pm, req, a);
			return int(ubus::STATUS_METHOD_NOT_FOUND);
		}});
	}
	int st = ctx.add_object(p->object);
	if (st != ubus::STATUS_OK) {
		fprintf(stderr, "rpcd: cannot serve plug-in %s as %s: %s\n", path.c_str(), name.c_str(),
		        ubus::strerror(st));
		return;
	}
	plugins_.push_back(std::move(p));
}

int Plugins::call(Plugin &p, const PluginMethod &m, ubus::Request &req, json_object *args)
{
	JobSpec spec;
	// Checked before the request is deferred, so bad arguments are answered by the plain return
	// value.
	int st = plugin_input(m, args, spec.input);
	if (st != ubus::STATUS_OK)
		return st;
	spec.argv = {p.path, "call", m.name};
	spec.timeout_ms = timeout_ms_;
	// Shared because std::function needs a callback that can be copied.
	std::shared_ptr<ubus::DeferredRequest> later(req.defer());
	if (!later)
		return ubus::STATUS_UNKNOWN_ERROR;
	std::string path = p.path, method = m.name;
	bool ok = jobs_.start(spec, [later, path, method](JobResult &r) {
		json_object *reply = nullptr;
		int status = plugin_result(r, &reply);
		if (status != ubus::STATUS_OK)
			fprintf(stderr, "rpcd: plug-in %s, method %s: %s\n", path.c_str(), method.c_str(),
			        r.timed_out ? "ran too long" : "failed or gave no JSON object");
		if (reply)
			later->reply(reply);
		// Also correct for a failed call, as json_object_put() ignores null.
		json_object_put(reply);
		later->finish(status);
	});
	if (!ok) {
		later->finish(ubus::STATUS_UNKNOWN_ERROR);
		return ubus::STATUS_UNKNOWN_ERROR;
	}
	// Says only that the program was started; its outcome goes out through finish() in the
	// callback.
	return ubus::STATUS_OK;
}

} // namespace rpcd
