/*
 * Turns JSON descriptions of instances and triggers into checked structs, and decides from them
 * when to restart, respawn or fire. The parsers fill a local struct through the typed getters and
 * move it to the caller only after the whole object has passed, so a refused description leaves
 * the caller's struct as it was. parse_instance does not fill file_sums: sum_files has to run on a
 * configuration before needs_restart can see changed file content. No state is kept between calls;
 * the count that on_exit updates belongs to the caller.
 */
#include "config.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace procd {

namespace {

// Takes a JSON integer or a string holding a decimal number, so 5 and "5" read alike. out is
// written only on success, and lo and hi must fit an int because of the cast below.
bool get_int(json_object *v, long long lo, long long hi, int &out)
{
	long long n;
	if (json_object_is_type(v, json_type_int)) {
		n = json_object_get_int64(v);
	} else if (json_object_is_type(v, json_type_string)) {
		const char *s = json_object_get_string(v);
		char *end = nullptr;
		// strtoll reports overflow only through errno, and a value left from an earlier call would
		// refuse a good number.
		errno = 0;
		n = strtoll(s, &end, 10);
		// Refuses an empty string, trailing text ("5s" stops at the s) and overflow.
		if (!*s || *end || errno)
			return false;
	} else {
		return false;
	}
	if (n < lo || n > hi)
		return false;
	out = int(n);
	return true;
}

// Besides a JSON boolean this takes 0 and 1, as a number or as a string, through get_int. The
// string "true" is refused.
bool get_bool(json_object *v, bool &out)
{
	if (json_object_is_type(v, json_type_boolean)) {
		out = json_object_get_boolean(v);
		return true;
	}
	int n;
	if (get_int(v, 0, 1, n)) {
		out = n == 1;
		return true;
	}
	return false;
}

// On failure out may hold the items read so far. The parsers pass fields of their local struct,
// which is dropped in that case.
bool get_strings(json_object *v, std::vector<std::string> &out)
{
	if (!json_object_is_type(v, json_type_array))
		return false;
	out.clear();
	size_t n = json_object_array_length(v);
	for (size_t i = 0; i < n; i++) {
		json_object *e = json_object_array_get_idx(v, i);
		if (!json_object_is_type(e, json_type_string))
			return false;
		// Copying by length keeps a NUL inside the string, so that has_nul can find it later;
		// copying as a C string would silently cut the text there.
		out.emplace_back(json_object_get_string(e), size_t(json_object_get_string_len(e)));
	}
	return true;
}

bool get_string_map(json_object *v, std::map<std::string, std::string> &out)
{
	if (!json_object_is_type(v, json_type_object))
		return false;
	out.clear();
	json_object_object_foreach(v, key, val) {
		if (!json_object_is_type(val, json_type_string))
			return false;
		out[key] = std::string(json_object_get_string(val), size_t(json_object_get_string_len(val)));
	}
	return true;
}

// The name may not start with a digit: "X2" passes, "2X" does not. An '=' is refused as well,
// since it would end the name early in a NAME=VALUE entry.
bool valid_env_name(const std::string &s)
{
	if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
		return false;
	for (char c : s)
		if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
			return false;
	return true;
}

// A C string ends at its first NUL, so an argument holding one would reach a program cut short.
bool has_nul(const std::string &s)
{
	return s.find('\0') != std::string::npos;
}

} // namespace

// Takes 1 to 64 characters; slashes, spaces and non-ASCII bytes are refused.
bool valid_name(const std::string &name)
{
	if (name.empty() || name.size() > 64)
		return false;
	for (char c : name)
		if (!(c == '_' || c == '-' || c == '.' || (c >= 'A' && c <= 'Z') ||
		      (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
			return false;
	return true;
}

bool parse_instance(json_object *obj, InstanceConfig &out, std::string &err)
{
	InstanceConfig c;
	if (!json_object_is_type(obj, json_type_object)) {
		err = "an instance must be an object";
		return false;
	}
	// The keys come in whatever order the sender chose, so a missing command can only be noticed
	// after the loop.
	bool have_command = false;
	json_object_object_foreach(obj, key, v) {
		std::string k = key;
		if (k == "command") {
			if (!get_strings(v, c.command) || c.command.empty() || c.command[0].empty()) {
				err = "command must be a list of strings, the program first";
				return false;
			}
			for (auto &s : c.command)
				if (has_nul(s)) {
					err = "command holds a NUL character";
					return false;
				}
			have_command = true;
		} else if (k == "env") {
			if (!get_string_map(v, c.env)) {
				err = "env must map names to strings";
				return false;
			}
			for (auto &e : c.env)
				if (!valid_env_name(e.first) || has_nul(e.second)) {
					err = "env: invalid variable '" + e.first + "'";
					return false;
				}
		} else if (k == "file") {
			if (!get_strings(v, c.files)) {
				err = "file must be a list of paths";
				return false;
			}
		} else if (k == "netdev") {
			if (!get_strings(v, c.netdev)) {
				err = "netdev must be a list of device names";
				return false;
			}
		} else if (k == "respawn") {
			if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) > 3) {
				err = "respawn must be [threshold, timeout, retry]";
				return false;
			}
			// Positions that are not given keep their defaults: [60] means threshold 60, timeout 5
			// and retry 5. An empty array turns respawn on with all three defaults.
			int vals[3] = {DEFAULT_THRESHOLD, DEFAULT_TIMEOUT, DEFAULT_RETRY};
			size_t n = json_object_array_length(v);
			// The upper limit, 31536000, is one year in seconds; it bounds the retry count too.
			for (size_t i = 0; i < n; i++)
				if (!get_int(json_object_array_get_idx(v, i), 0, 86400 * 365, vals[i])) {
					err = "respawn values must be whole numbers";
					return false;
				}
			c.respawn.enabled = true;
			c.respawn.threshold = vals[0];
			c.respawn.timeout = vals[1];
			c.respawn.retry = vals[2];
		} else if (k == "stdout" || k == "stderr") {
			bool b;
			if (!get_bool(v, b)) {
				err = k + " must be a boolean";
				return false;
			}
			(k == "stdout" ? c.log_stdout : c.log_stderr) = b;
		} else if (k == "pidfile") {
			// For an empty string [0] is the terminating NUL, so this test refuses an empty path
			// as well.
			if (!json_object_is_type(v, json_type_string) || json_object_get_string(v)[0] != '/') {
				err = "pidfile must be an absolute path";
				return false;
			}
			c.pidfile = json_object_get_string(v);
		} else if (k == "user") {
			if (!json_object_is_type(v, json_type_string) || !*json_object_get_string(v)) {
				err = "user must be a user name";
				return false;
			}
			c.user = json_object_get_string(v);
		} else if (k == "term_timeout") {
			if (!get_int(v, 0, 3600, c.term_timeout)) {
				err = "term_timeout must be a number of seconds";
				return false;
			}
		} else {
			// An unknown key fails the whole description, so a misspelt parameter is reported
			// instead of being lost.
			err = "unknown instance parameter '" + k + "'";
			return false;
		}
	}
	if (!have_command) {
		err = "an instance needs a command";
		return false;
	}
	out = std::move(c);
	return true;
}

bool parse_trigger(json_object *obj, Trigger &out, std::string &err)
{
	Trigger t;
	if (!json_object_is_type(obj, json_type_object)) {
		err = "a trigger must be an object";
		return false;
	}
	json_object_object_foreach(obj, key, v) {
		std::string k = key;
		if (k == "type") {
			if (!json_object_is_type(v, json_type_string) || !*json_object_get_string(v)) {
				err = "a trigger's type must be an event name";
				return false;
			}
			t.type = json_object_get_string(v);
		} else if (k == "match") {
			if (!get_string_map(v, t.match)) {
				err = "a trigger's match must map fields to strings";
				return false;
			}
		} else if (k == "command") {
			if (!get_strings(v, t.command) || t.command.empty() || t.command[0].empty()) {
				err = "a trigger's command must be a list of strings, the program first";
				return false;
			}
		} else if (k == "delay") {
			// At most 600000 ms, which is ten minutes.
			if (!get_int(v, 0, 600000, t.delay_ms)) {
				err = "a trigger's delay must be a number of milliseconds";
				return false;
			}
		} else {
			err = "unknown trigger parameter '" + k + "'";
			return false;
		}
	}
	// match and delay may be left out; an empty match accepts whatever data the event carries.
	if (t.type.empty() || t.command.empty()) {
		err = "a trigger needs a type and a command";
		return false;
	}
	out = std::move(t);
	return true;
}

// 64-bit FNV-1a over the content, with its length.
std::string file_sum(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "-";
	uint64_t h = 1469598103934665603ull;
	uint64_t len = 0;
	char buf[8192];
	for (;;) {
		ssize_t r = read(fd, buf, sizeof(buf));
		if (r < 0) {
			if (errno == EINTR)
				continue;
			close(fd);
			// An error during reading gives the same result as a file that does not open. A
			// directory, for example, opens but cannot be read.
			return "-";
		}
		if (r == 0)
			break;
		for (ssize_t i = 0; i < r; i++) {
			h ^= uint8_t(buf[i]);
			h *= 1099511628211ull;
		}
		len += uint64_t(r);
	}
	close(fd);
	char out[48];
	// An empty file gives "0:" and the start value of the hash, so it stays distinct from the "-"
	// of an unreadable one.
	snprintf(out, sizeof(out), "%llu:%016llx", (unsigned long long)len, (unsigned long long)h);
	return out;
}

// file_sums[i] belongs to files[i]. The list is rebuilt from scratch, so a repeated call takes the
// present content and does not add to the old sums.
void sum_files(InstanceConfig &cfg)
{
	cfg.file_sums.clear();
	for (auto &f : cfg.files)
		cfg.file_sums.push_back(file_sum(f));
}

// Compares stored sums and reads no file. If sum_files ran on only one side and files are watched,
// the lists differ in length and a restart is reported.
bool needs_restart(const InstanceConfig &cur, const InstanceConfig &next)
{
	return cur.command != next.command || cur.env != next.env || cur.files != next.files ||
	       cur.file_sums != next.file_sums || cur.netdev != next.netdev ||
	       cur.log_stdout != next.log_stdout || cur.log_stderr != next.log_stderr ||
	       cur.pidfile != next.pidfile || cur.user != next.user;
}

// The threshold is in seconds, the uptime in milliseconds. With threshold 3600 and retry 5, five
// early ends in a row count 1 to 5 and respawn; the sixth makes 6 > 5 and gives up. An uptime of
// exactly 3600000 ms already resets the count to 0.
Exit on_exit(const Respawn &r, int &count, int64_t uptime_ms)
{
	if (!r.enabled)
		return Exit::stay;
	if (uptime_ms < int64_t(r.threshold) * 1000)
		count++;
	else
		count = 0;
	if (r.retry > 0 && count > r.retry)
		return Exit::give_up;
	return Exit::respawn;
}

// The type is a shell pattern: "interface.*" matches "interface.wan.up", since without flags '*'
// also runs across dots. The match fields are compared literally, and all of them must be present
// as strings.
bool trigger_matches(const Trigger &t, const std::string &type, json_object *data)
{
	if (fnmatch(t.type.c_str(), type.c_str(), 0) != 0)
		return false;
	for (auto &m : t.match) {
		json_object *v = nullptr;
		if (!json_object_is_type(data, json_type_object) ||
		    !json_object_object_get_ex(data, m.first.c_str(), &v) ||
		    !json_object_is_type(v, json_type_string) || m.second != json_object_get_string(v))
			return false;
	}
	return true;
}

std::string interface_event(json_object *data)
{
	json_object *iface = nullptr, *action = nullptr;
	if (!json_object_is_type(data, json_type_object) ||
	    !json_object_object_get_ex(data, "interface", &iface) ||
	    !json_object_is_type(iface, json_type_string) || !*json_object_get_string(iface))
		return "";
	std::string a;
	if (json_object_object_get_ex(data, "action", &action) && json_object_is_type(action, json_type_string))
		a = json_object_get_string(action);
	// "ifup" becomes "up" and "ifdown" becomes "down"; an action without the prefix stays as it
	// is. A missing action, or a bare "if", ends as "update" below.
	if (a.compare(0, 2, "if") == 0)
		a.erase(0, 2);
	if (a.empty())
		a = "update";
	return std::string("interface.") + json_object_get_string(iface) + "." + a;
}

std::string program_tag(const std::string &path)
{
	size_t slash = path.find_last_of('/');
	std::string tag = slash == std::string::npos ? path : path.substr(slash + 1);
	// A path that ends in a slash has no base name, so the whole path serves as the tag.
	return tag.empty() ? path : tag;
}

} // namespace procd
