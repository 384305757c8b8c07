/*
 * Answers the bus methods `board` and `info` with JSON gathered from system calls, /proc and
 * release files. Each handler builds one object and hands it to reply(), which sends and frees it.
 * Sources that cannot be read leave a field empty or absent, and the call still succeeds. The
 * parsing helpers at the end work on text passed to them and read no files.
 */
#include "system.h"

#include "uci.h"

#include <stdlib.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace procd {

namespace {

// A file that is missing or unreadable gives an empty string, the same as an empty file.
std::string read_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string first_line(const std::string &path)
{
	std::string s = read_text(path);
	size_t nl = s.find('\n');
	return nl == std::string::npos ? s : s.substr(0, nl);
}

void add_string(json_object *o, const char *key, const std::string &value)
{
	json_object_object_add(o, key, json_object_new_string(value.c_str()));
}

// Takes over `o` and releases it whether or not sending worked, so handlers must not use it
// afterwards.
int reply(ubus::Request &req, json_object *o)
{
	int r = req.reply(o);
	json_object_put(o);
	return r == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

// "MemAvailable:  1234 kB" -> bytes; -1 when absent.
long long meminfo(const std::string &text, const char *key)
{
	std::istringstream in(text);
	std::string line;
	std::string want = std::string(key) + ":";
	// The key has to start the line and be followed by the colon, so "Cached" does not match
	// "SwapCached:". A line "Cached: 200 kB" gives 204800.
	while (std::getline(in, line))
		if (line.compare(0, want.size(), want) == 0)
			return atoll(line.c_str() + want.size()) * 1024;
	return -1;
}

int board(ubus::Context &, ubus::Request &req, json_object *)
{
	json_object *o = json_object_new_object();
	struct utsname u;
	if (uname(&u) == 0)
		add_string(o, "kernel", u.release);
	char host[256] = "";
	// One byte less than the buffer, so the last one stays 0 even if a long name is cut without a
	// terminator.
	gethostname(host, sizeof host - 1);
	add_string(o, "hostname", host);
	add_string(o, "system", processor(read_text("/proc/cpuinfo")));
	add_string(o, "model", first_line("/tmp/sysinfo/model"));
	add_string(o, "board_name", first_line("/tmp/sysinfo/board_name"));
	std::string rel = read_text("/etc/openwrt_release");
	if (!rel.empty()) {
		// A key missing from the file reads as an empty string through operator[], so all five
		// fields are present whenever the file has content.
		auto v = read_assignments(rel);
		json_object *r = json_object_new_object();
		add_string(r, "distribution", v["DISTRIB_ID"]);
		add_string(r, "version", v["DISTRIB_RELEASE"]);
		add_string(r, "revision", v["DISTRIB_REVISION"]);
		add_string(r, "target", v["DISTRIB_TARGET"]);
		add_string(r, "description", v["DISTRIB_DESCRIPTION"]);
		json_object_object_add(o, "release", r);
	}
	return reply(req, o);
}

// Each step may yield null: no package, no section or no option. All of them, and an empty option,
// end in UTC0.
std::string system_zone()
{
	uci::Context ctx("/etc/config", "/nonexistent");
	const uci::Package *p = ctx.load("system");
	const uci::Section *s = p ? p->section("@system[0]") : nullptr;
	const std::string *tz = s ? s->get("timezone") : nullptr;
	return tz && !tz->empty() ? *tz : "UTC0";
}

int info(ubus::Context &, ubus::Request &req, json_object *)
{
	json_object *o = json_object_new_object();
	time_t now = time(nullptr);
	// This is UTC seconds shifted by the zone offset, so one hour east of UTC adds 3600.
	json_object_object_add(o, "localtime", json_object_new_int64(int64_t(now) + zone_offset(system_zone(), long(now))));
	struct sysinfo si;
	if (sysinfo(&si) == 0) {
		// The memory counts are in multiples of mem_unit: 1000 units of 4096 are 4096000 bytes. A
		// unit of 0 is taken as 1.
		unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
		json_object_object_add(o, "uptime", json_object_new_int64(int64_t(si.uptime)));
		json_object *load = json_object_new_array();
		// Passed on in the fixed-point form of sysinfo(), where 65536 stands for a load of 1.0.
		for (unsigned long l : si.loads)
			json_object_array_add(load, json_object_new_int64(int64_t(l)));
		json_object_object_add(o, "load", load);
		std::string mi = read_text("/proc/meminfo");
		json_object *mem = json_object_new_object();
		json_object_object_add(mem, "total", json_object_new_int64(int64_t(si.totalram * unit)));
		json_object_object_add(mem, "free", json_object_new_int64(int64_t(si.freeram * unit)));
		json_object_object_add(mem, "shared", json_object_new_int64(int64_t(si.sharedram * unit)));
		json_object_object_add(mem, "buffered", json_object_new_int64(int64_t(si.bufferram * unit)));
		long long avail = meminfo(mi, "MemAvailable"), cached = meminfo(mi, "Cached");
		if (avail >= 0)
			json_object_object_add(mem, "available", json_object_new_int64(avail));
		if (cached >= 0)
			json_object_object_add(mem, "cached", json_object_new_int64(cached));
		json_object_object_add(o, "memory", mem);
		json_object *swap = json_object_new_object();
		json_object_object_add(swap, "total", json_object_new_int64(int64_t(si.totalswap * unit)));
		json_object_object_add(swap, "free", json_object_new_int64(int64_t(si.freeswap * unit)));
		json_object_object_add(o, "swap", swap);
	}
	return reply(req, o);
}

} // namespace

// Reads shell-style KEY=value lines without expanding variables. Comments, lines without a key and
// names with other characters are skipped, so "export A=1" is ignored. A later line for the same
// key wins.
std::map<std::string, std::string> read_assignments(const std::string &text)
{
	std::map<std::string, std::string> out;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		size_t eq = line.find('=');
		if (eq == std::string::npos || eq == 0 || line[0] == '#')
			continue;
		std::string key = line.substr(0, eq), v;
		if (key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
		    std::string::npos)
			continue;
		// Adjoining pieces are joined as in a shell: 'a b'"c"d gives a b cd without the quotes,
		// here as one value "a bcd".
		for (size_t i = eq + 1; i < line.size(); i++) {
			char c = line[i];
			if (c == '\'') {
				// For DISTRIB_ID='OpenWrt' the quotes are at 11 and 19, so 7 characters from 12
				// are taken. An unclosed quote runs to the end of the line.
				size_t end = line.find('\'', i + 1);
				if (end == std::string::npos)
					end = line.size();
				v += line.substr(i + 1, end - i - 1);
				i = end;
			} else if (c == '"') {
				for (i++; i < line.size() && line[i] != '"'; i++) {
					// A backslash makes the next character literal, so \" does not end the string
					// and \n gives a plain n.
					if (line[i] == '\\' && i + 1 < line.size())
						i++;
					v += line[i];
				}
			} else if (c == ' ' || c == '\t') {
				// An unquoted blank ends the value; the rest of the line is ignored.
				break;
			} else {
				v += c;
			}
		}
		out[key] = v;
	}
	return out;
}

std::string processor(const std::string &cpuinfo)
{
	// The text is searched anew for each key, so an earlier key wins wherever its line stands.
	for (const char *key : {"system type", "model name", "cpu model", "Processor"}) {
		std::istringstream in(cpuinfo);
		std::string line;
		std::string k = key;
		while (std::getline(in, line)) {
			if (line.compare(0, k.size(), k) != 0)
				continue;
			size_t colon = line.find(':');
			// Only blanks may stand between key and colon, so a longer field name that merely
			// begins with the key is passed over.
			if (colon == std::string::npos || line.find_first_not_of(" \t", k.size()) != colon)
				continue;
			size_t start = line.find_first_not_of(" \t", colon + 1);
			return start == std::string::npos ? "" : line.substr(start);
		}
	}
	return "";
}

// Seconds east of UTC at the time `when`; "CET-1" gives 3600. TZ is switched for the whole process
// meanwhile, so no other thread may use local time or the environment during the call.
long zone_offset(const std::string &tz, long when)
{
	const char *old = getenv("TZ");
	// Copied, because setenv() may invalidate the pointer; afterwards `old` only tells whether TZ
	// was set.
	std::string saved = old ? old : "";
	setenv("TZ", tz.c_str(), 1);
	tzset();
	time_t t = time_t(when);
	struct tm tm;
	long off = localtime_r(&t, &tm) ? long(tm.tm_gmtoff) : 0;
	if (old)
		setenv("TZ", saved.c_str(), 1);
	else
		unsetenv("TZ");
	// Makes the C library take up the restored zone, or later local times would still use `tz`.
	tzset();
	return off;
}

std::vector<ubus::Method> system_methods()
{
	return {{"board", board}, {"info", info}};
}

} // namespace procd
