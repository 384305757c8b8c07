// Handler declarations, handler options and notify_proto messages.
#include "proto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace netifd {

namespace {

// Required-string reader: a missing member and one of another type both give false and leave out
// as it was. Callers that ignore the result treat the member as optional.
bool get_string(json_object *obj, const char *key, std::string &out)
{
	json_object *v;
	if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_string))
		return false;
	// Copied by length, so a string holding a zero byte isn't cut short. The copy also outlives
	// the JSON object, which v only borrows from.
	out.assign(json_object_get_string(v), json_object_get_string_len(v));
	return true;
}

// An optional boolean member; false when it is there but not a boolean.
bool get_bool(json_object *obj, const char *key, bool &out)
{
	json_object *v;
	// Absence counts as success and leaves out alone, so the caller's default stands. An explicit
	// JSON null is present and fails the type check below.
	if (!json_object_object_get_ex(obj, key, &v))
		return true;
	if (!json_object_is_type(v, json_type_boolean))
		return false;
	out = json_object_get_boolean(v);
	return true;
}

// An optional array of strings.
bool get_strings(json_object *obj, const char *key, std::vector<std::string> &out)
{
	json_object *v;
	if (!json_object_object_get_ex(obj, key, &v))
		return true;
	if (!json_object_is_type(v, json_type_array))
		return false;
	// Strings are appended as they are read, so a wrong element at index 2 returns false with the
	// first two already in out.
	for (size_t i = 0; i < json_object_array_length(v); i++) {
		json_object *s = json_object_array_get_idx(v, i);
		if (!json_object_is_type(s, json_type_string))
			return false;
		out.emplace_back(json_object_get_string(s), json_object_get_string_len(s));
	}
	return true;
}

bool valid_option_name(const std::string &n)
{
	return uci::valid_name(n);
}

// A mask given as text or as a number.
bool get_mask(json_object *obj, const char *key, int max, int &out)
{
	json_object *v;
	if (!json_object_object_get_ex(obj, key, &v))
		return true;
	int64_t n;
	if (json_object_is_type(v, json_type_int))
		n = json_object_get_int64(v);
	else if (!json_object_is_type(v, json_type_string) || !parse_int(json_object_get_string(v), n))
		return false;
	// Checked while still 64 bits wide, so a huge number can't wrap into range when narrowed to
	// int.
	if (n < 0 || n > max)
		return false;
	out = int(n);
	return true;
}

} // namespace

// Matching is exact and case-sensitive: "on" is true, "On" is refused. On false, out is untouched.
bool parse_bool(const std::string &t, bool &out)
{
	if (t == "1" || t == "on" || t == "true" || t == "yes" || t == "enabled") {
		out = true;
		return true;
	}
	if (t == "0" || t == "off" || t == "false" || t == "no" || t == "disabled") {
		out = false;
		return true;
	}
	return false;
}

// Accepts an optional minus and decimal digits, nothing else; out is written only on success.
bool parse_int(const std::string &t, int64_t &out)
{
	// At most 19 characters, sign included. A 19-digit value can still exceed the 64-bit range, as
	// 9999999999999999999 does; the errno test after strtoll catches that.
	if (t.empty() || t.size() > 19)
		return false;
	size_t i = (t[0] == '-') ? 1 : 0;
	if (i == t.size())
		return false;
	// strtoll alone would also take leading blanks and a plus sign, so the digits are checked
	// first.
	for (size_t j = i; j < t.size(); j++)
		if (t[j] < '0' || t[j] > '9')
			return false;
	// strtoll sets errno on overflow but never clears it, so an old error would otherwise look
	// like a failure here.
	errno = 0;
	char *end = nullptr;
	long long v = strtoll(t.c_str(), &end, 10);
	if (errno || *end)
		return false;
	out = v;
	return true;
}

// Each non-blank line is parsed by itself as one JSON object. A bad line adds one entry to errors
// and yields no handler, and the lines after it are still read.
std::vector<Handler> parse_dump(const std::string &script, const std::string &text,
                                std::vector<std::string> &errors)
{
	std::vector<Handler> out;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
		pos = nl == std::string::npos ? text.size() : nl + 1;
		if (line.find_first_not_of(" \t\r") == std::string::npos)
			continue;
		json_object *obj = json_tokener_parse(line.c_str());
		Handler h;
		h.script = script;
		// The && chain stops at the first failure, so the getters run only on a real object.
		// no-device and available may be missing; name may not.
		bool ok = obj && json_object_is_type(obj, json_type_object) && get_string(obj, "name", h.name) &&
		          valid_option_name(h.name) && get_bool(obj, "no-device", h.no_device) &&
		          get_bool(obj, "available", h.available);
		json_object *cfg = nullptr;
		if (ok && json_object_object_get_ex(obj, "config", &cfg)) {
			ok = json_object_is_type(cfg, json_type_array);
			// ok is tested before the length is taken, because json_object_array_length may be
			// called only on an array. Each entry must be a pair such as ["username", "string"].
			for (size_t i = 0; ok && i < json_object_array_length(cfg); i++) {
				json_object *d = json_object_array_get_idx(cfg, i);
				ok = json_object_is_type(d, json_type_array) && json_object_array_length(d) == 2;
				if (!ok)
					break;
				json_object *n = json_object_array_get_idx(d, 0), *t = json_object_array_get_idx(d, 1);
				ok = json_object_is_type(n, json_type_string) && json_object_is_type(t, json_type_string);
				if (!ok)
					break;
				OptionDecl od;
				od.name = json_object_get_string(n);
				std::string type = json_object_get_string(t);
				if (type == "string")
					od.type = OptionType::STRING;
				else if (type == "int")
					od.type = OptionType::INT;
				else if (type == "boolean")
					od.type = OptionType::BOOLEAN;
				else
					ok = false;
				ok = ok && valid_option_name(od.name);
				// A repeated option name isn't an error: the first declaration wins and later ones
				// are dropped, even with a different type.
				bool dup = false;
				for (auto &o : h.options)
					dup = dup || o.name == od.name;
				if (ok && !dup)
					h.options.push_back(od);
			}
		}
		// Releases the whole tree, cfg and its entries included. Everything kept in h has been
		// copied into std::string by now.
		if (obj)
			json_object_put(obj);
		if (ok)
			out.push_back(h);
		else
			errors.push_back(script + ": not a protocol declaration: " + line);
	}
	return out;
}

// Builds a typed JSON object from the section, driven by the handler's declarations, so undeclared
// options in the section are ignored. A value that doesn't fit its type is reported and left out
// while the rest go in. The caller owns the returned object and must release it.
json_object *handler_options(const Handler &h, const uci::Section &s, std::vector<std::string> &errors)
{
	json_object *obj = json_object_new_object();
	for (auto &d : h.options) {
		const uci::Option *o = s.option(d.name);
		if (!o)
			continue;
		if (o->type != uci::Option::STRING) {
			errors.push_back("option " + d.name + " of interface " + s.name + " is a list, not a value");
			continue;
		}
		const std::string &v = o->value;
		switch (d.type) {
		case OptionType::STRING:
			// json_object_object_add takes over the new value's reference, so only obj needs
			// releasing.
			json_object_object_add(obj, d.name.c_str(), json_object_new_string_len(v.data(), int(v.size())));
			break;
		case OptionType::INT: {
			int64_t n;
			if (parse_int(v, n))
				json_object_object_add(obj, d.name.c_str(), json_object_new_int64(n));
			else
				errors.push_back("option " + d.name + " of interface " + s.name + " is not a number");
			break;
		}
		case OptionType::BOOLEAN: {
			bool b;
			if (parse_bool(v, b))
				json_object_object_add(obj, d.name.c_str(), json_object_new_boolean(b));
			else
				errors.push_back("option " + d.name + " of interface " + s.name + " is not a boolean");
			break;
		}
		}
	}
	return obj;
}

// Checks one message and fills only the fields its action uses. On false, err says why and out may
// be partly filled, so it must not be used.
bool parse_notify(json_object *msg, Notify &out, std::string &err)
{
	// Clears whatever an earlier message left, so members absent from this one read as defaults.
	out = Notify();
	json_object *v;
	if (!json_object_is_type(msg, json_type_object) || !json_object_object_get_ex(msg, "action", &v) ||
	    !json_object_is_type(v, json_type_int)) {
		err = "a message needs an integer action";
		return false;
	}
	out.action = json_object_get_int(v);
	switch (out.action) {
	case Notify::UPDATE: {
		// The result is ignored: a missing or non-string ifname leaves the default and doesn't
		// reject the message.
		get_string(msg, "ifname", out.ifname);
		if (!get_bool(msg, "link-up", out.link_up)) {
			err = "link-up must be a boolean";
			return false;
		}
		json_object *list;
		if (json_object_object_get_ex(msg, "ipaddr", &list)) {
			if (!json_object_is_type(list, json_type_array)) {
				err = "ipaddr must be an array";
				return false;
			}
			for (size_t i = 0; i < json_object_array_length(list); i++) {
				json_object *a = json_object_array_get_idx(list, i);
				Address ad;
				// Address and mask are treated differently: ipaddr must be a non-empty string, but
				// a missing mask keeps Address's default. The text isn't parsed as an IP address
				// here.
				if (!json_object_is_type(a, json_type_object) || !get_string(a, "ipaddr", ad.address) ||
				    ad.address.empty() || !get_mask(a, "mask", 32, ad.mask)) {
					err = "an address needs ipaddr and a mask from 0 to 32";
					return false;
				}
				// Both are optional; a value of the wrong type is skipped like a missing one.
				get_string(a, "broadcast", ad.broadcast);
				get_string(a, "ptp", ad.peer);
				out.addresses.push_back(ad);
			}
		}
		if (json_object_object_get_ex(msg, "routes", &list)) {
			if (!json_object_is_type(list, json_type_array)) {
				err = "routes must be an array";
				return false;
			}
			for (size_t i = 0; i < json_object_array_length(list); i++) {
				json_object *r = json_object_array_get_idx(list, i);
				Route rt;
				if (!json_object_is_type(r, json_type_object) || !get_string(r, "target", rt.target) ||
				    rt.target.empty() || !get_mask(r, "netmask", 32, rt.mask)) {
					err = "a route needs a target and a netmask from 0 to 32";
					return false;
				}
				get_string(r, "gateway", rt.gateway);
				out.routes.push_back(rt);
			}
		}
		if (!get_strings(msg, "dns", out.dns)) {
			err = "dns must be an array of addresses";
			return false;
		}
		return true;
	}
	case Notify::RUN:
		// get_strings accepts a missing array, so the emptiness test is what makes command
		// mandatory. It also guards command[0], the program to run.
		if (!get_strings(msg, "command", out.command) || out.command.empty() || out.command[0].empty()) {
			err = "a command must be a non-empty array of strings";
			return false;
		}
		if (!get_strings(msg, "env", out.env)) {
			err = "env must be an array of NAME=VALUE strings";
			return false;
		}
		for (auto &e : out.env) {
			// The name ends at the first '=', so "OPTS=a=b" is checked as OPTS and "A=" passes
			// with an empty value. "=x" and "x" are refused.
			size_t eq = e.find('=');
			if (eq == 0 || eq == std::string::npos || !valid_option_name(e.substr(0, eq))) {
				err = "env must be an array of NAME=VALUE strings";
				return false;
			}
		}
		return true;
	case Notify::KILL:
		// Without a signal member, the default set by Notify stays.
		if (json_object_object_get_ex(msg, "signal", &v)) {
			if (!json_object_is_type(v, json_type_int) || json_object_get_int(v) < 1 ||
			    json_object_get_int(v) > 64) {
				err = "signal must be a signal number";
				return false;
			}
			out.signal = json_object_get_int(v);
		}
		return true;
	case Notify::ERROR:
		if (!get_strings(msg, "error", out.errors) || out.errors.empty()) {
			err = "error must be a non-empty array of codes";
			return false;
		}
		return true;
	case Notify::BLOCK:
		return true;
	case Notify::AVAILABLE:
		if (!json_object_object_get_ex(msg, "available", &v) || !json_object_is_type(v, json_type_boolean)) {
			err = "available must be a boolean";
			return false;
		}
		out.available = json_object_get_boolean(v);
		return true;
	default:
		err = "unknown action " + std::to_string(out.action);
		return false;
	}
}

// Works on a copy, so the real command keeps its secret. The argument after each "password" is
// replaced: {"password", "abc"} becomes {"password", "********"}. The i + 1 bound leaves a
// trailing "password" with nothing to mask.
std::vector<std::string> masked_command(const std::vector<std::string> &command)
{
	std::vector<std::string> out = command;
	for (size_t i = 0; i + 1 < out.size(); i++)
		if (out[i] == "password")
			out[++i] = "********";
	return out;
}

// Compares type and options only; two sections that differ just in name count as the same.
bool same_section(const uci::Section &a, const uci::Section &b)
{
	return a.type == b.type && a.options == b.options;
}



// These handlers come from code, not from a parse_dump script. Their options are all declared as
// strings, so handler_options passes the text on without converting or checking it.
std::vector<Handler> builtin_handlers()
{
	auto opts = [](std::initializer_list<const char *> names) {
		std::vector<OptionDecl> out;
		for (const char *n : names)
			out.push_back({n, OptionType::STRING});
		return out;
	};
	std::vector<Handler> out(3);
	out[0].name = "static";
	out[0].options = opts({"ipaddr", "netmask", "gateway", "broadcast", "ip6addr", "ip6gw", "ip6prefix", "dns"});
	out[1].name = "dhcp";
	out[1].options = opts({"hostname", "clientid", "vendorid", "broadcast", "reqopts", "dns"});
	out[2].name = "dhcpv6";
	out[2].options = opts({"reqaddress", "reqprefix", "clientid", "dns"});
	for (auto &h : out) {
		h.available = true;
		h.builtin = true;
	}
	return out;
}

namespace {

bool parse_ipv4(const std::string &text, uint32_t &out)
{
	unsigned a, b, c, d;
	char tail;
	// The %u conversion would accept blanks and signs, so any character but digits and dots is
	// refused beforehand.
	if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
		return false;
	// The extra %c catches leftovers: "1.2.3.4.5" yields five conversions instead of four and
	// fails. %3u caps an octet at three digits, and the range tests then refuse 256 to 999.
	if (sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
		return false;
	out = (a << 24) | (b << 16) | (c << 8) | d;
	return true;
}

int mask_bits(uint32_t m)
{
	int n = 0;
	while (n < 32 && (m & (0x80000000u >> n)))
		n++;
	// Zero is handled apart because shifting a 32-bit value by 32 is undefined.
	uint32_t expect = n ? ~0u << (32 - n) : 0;
	return m == expect ? n : -1;
}

} // namespace

// Turns a section into addresses and a default route. ifname is always overwritten, while the
// three lists are appended to. Bad values go to errors and don't stop the rest.
void static_config(const uci::Section &s, std::string &ifname, std::vector<Address> &addresses,
                   std::vector<Route> &routes, std::vector<std::string> &errors)
{
	const std::string *type = s.get("type");
	const std::string *dev = s.get("ifname");
	// A bridge is named after its section, so lan becomes "br-lan" and its ifname option isn't
	// used. Otherwise the first name counts: "eth0 eth1" gives "eth0".
	if (type && *type == "bridge")
		ifname = "br-" + s.name;
	else if (dev)
		ifname = dev->substr(0, dev->find(' '));
	else
		ifname.clear();

	int mask = 32;
	if (const std::string *nm = s.get("netmask")) {
		uint32_t m;
		int64_t bits;
		if (parse_ipv4(*nm, m) && mask_bits(m) >= 0)
			mask = mask_bits(m);
		else if (parse_int(*nm, bits) && bits >= 0 && bits <= 32)
			mask = int(bits);
		else
			errors.push_back("netmask '" + *nm + "' is not a netmask");
	}

	std::vector<std::string> items;
	// One value may hold several addresses separated by spaces; runs of spaces produce no empty
	// items.
	for (const std::string &v : s.list("ipaddr")) {
		size_t start = 0;
		while (start < v.size()) {
			size_t end = v.find(' ', start);
			if (end == std::string::npos)
				end = v.size();
			if (end > start)
				items.push_back(v.substr(start, end - start));
			start = end + 1;
		}
	}
	for (const std::string &item : items) {
		Address a;
		a.mask = mask;
		std::string addr = item;
		size_t slash = item.find('/');
		bool ok = true;
		if (slash != std::string::npos) {
			addr = item.substr(0, slash);
			int64_t bits;
			uint32_t m;
			std::string p = item.substr(slash + 1);
			if (parse_int(p, bits) && bits >= 0 && bits <= 32)
				a.mask = int(bits);
			else if (parse_ipv4(p, m) && mask_bits(m) >= 0)
				a.mask = mask_bits(m);
			else
				ok = false;
		}
		uint32_t v4;
		if (!ok || !parse_ipv4(addr, v4)) {
			errors.push_back("ipaddr '" + item + "' is not an IPv4 address");
			continue;
		}
		a.address = addr;
		addresses.push_back(a);
	}

	if (const std::string *gw = s.get("gateway")) {
		uint32_t v4;
		if (parse_ipv4(*gw, v4)) {
			Route r;
			r.target = "0.0.0.0";
			r.mask = 0;
			r.gateway = *gw;
			routes.push_back(r);
		} else {
			errors.push_back("gateway '" + *gw + "' is not an IPv4 address");
		}
	}
}

} // namespace netifd
