/*
 * Turns JSON text into shell assignments, and a flat argument list back into a JSON tree. In the
 * first direction json_to_shell parses the text and Emitter walks the tree, numbering containers
 * as it enters them and passing values through shell_quote. In the other, args_to_json creates the
 * root and Builder consumes the arguments with one shared position while members calls itself for
 * nested containers. Both walks stop at the first failure and leave a message in err; the entry
 * point then releases the tree.
 */
#include "convert.h"

#include <json-c/json.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jshn {

// Inside single quotes only the quote itself is special to the shell, so it closes the string,
// adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &text)
{
	std::string out = "'";
	for (char c : text) {
		if (c == '\'')
			out += "'\\''";
		else
			out += c;
	}
	out += '\'';
	return out;
}

namespace {

struct Emitter {
	std::string out;
	std::string err;
	int seq = 0;

	void set(const std::string &name, const std::string &value)
	{
		out += name;
		out += '=';
		out += shell_quote(value);
		out += '\n';
	}

	// Emits container `obj` as id J_<n>; returns false on a value the
	// shell cannot hold.
	bool container(json_object *obj, const std::string &parent, std::string &id)
	{
		// Taken before the members are visited, so a parent's number is lower than its children's.
		// For a nested container, id is the caller's value string.
		id = "J_" + std::to_string(++seq);
		bool is_array = json_object_is_type(obj, json_type_array);
		set(id + "_T", is_array ? "array" : "object");
		set(id + "_P", parent);
		size_t n = 0;
		auto member = [&](const std::string &key, json_object *v) {
			std::string m = id + "_";
			std::string idx = std::to_string(++n);
			std::string type, value;
			switch (json_object_get_type(v)) {
			case json_type_null:
				type = "null";
				break;
			case json_type_boolean:
				type = "boolean";
				value = json_object_get_boolean(v) ? "1" : "0";
				break;
			case json_type_int:
				type = "int";
				value = json_object_get_string(v);
				break;
			case json_type_double:
				type = "double";
				// json-c gives back the text a parsed double was written with, so 2.50 stays 2.50.
				value = json_object_get_string(v);
				break;
			case json_type_string: {
				type = "string";
				const char *s = json_object_get_string(v);
				size_t len = static_cast<size_t>(json_object_get_string_len(v));
				if (std::memchr(s, '\0', len)) {
					err = "a string with a NUL character cannot be held by the shell";
					return false;
				}
				value.assign(s, len);
				break;
			}
			case json_type_object:
			case json_type_array:
				type = json_object_is_type(v, json_type_array) ? "array" : "object";
				// Writes the child's whole block before this member's own k, t and v lines. Each
				// assignment names its variable in full, so the interleaving does no harm.
				if (!container(v, id, value))
					return false;
				break;
			}
			if (key.find('\0') != std::string::npos) {
				err = "a key with a NUL character cannot be held by the shell";
				return false;
			}
			set(m + "k" + idx, key);
			set(m + "t" + idx, type);
			set(m + "v" + idx, value);
			return true;
		};
		if (is_array) {
			size_t len = json_object_array_length(obj);
			for (size_t i = 0; i < len; i++)
				if (!member(std::to_string(i + 1), json_object_array_get_idx(obj, i)))
					return false;
		} else {
			json_object_object_foreach(obj, key, val) {
				if (!member(key, val))
					return false;
			}
		}
		set(id + "_n", std::to_string(n));
		return true;
	}
};

bool is_json_number(const std::string &s)
{
	size_t i = 0, n = s.size();
	auto digits = [&]() {
		size_t start = i;
		while (i < n && s[i] >= '0' && s[i] <= '9')
			i++;
		return i > start;
	};
	if (i < n && s[i] == '-')
		i++;
	// A leading zero stands alone: for 01 the index stops at 1 of 2 and the final comparison
	// fails.
	if (i < n && s[i] == '0')
		i++;
	else if (!digits())
		return false;
	if (i < n && s[i] == '.') {
		i++;
		if (!digits())
			return false;
	}
	if (i < n && (s[i] == 'e' || s[i] == 'E')) {
		i++;
		if (i < n && (s[i] == '+' || s[i] == '-'))
			i++;
		if (!digits())
			return false;
	}
	return i == n;
}

bool parse_int(const std::string &s, json_object *&obj)
{
	// strtoll and strtoull would skip these blanks and accept the plus sign. An empty string would
	// leave *end at the terminator and pass as 0.
	if (s.empty() || std::strchr(" \t\n+", s[0]))
		return false;
	char *end = nullptr;
	// The conversions set errno on overflow but do not clear it on success.
	errno = 0;
	// strtoull would wrap a negative number instead of refusing it, so the sign picks the
	// conversion.
	if (s[0] == '-') {
		long long v = std::strtoll(s.c_str(), &end, 10);
		if (errno || *end)
			return false;
		obj = json_object_new_int64(static_cast<int64_t>(v));
	} else {
		unsigned long long v = std::strtoull(s.c_str(), &end, 10);
		if (errno || *end)
			return false;
		// 9223372036854775807 is still stored signed; 9223372036854775808 is the first value
		// stored unsigned.
		if (v <= static_cast<unsigned long long>(INT64_MAX))
			obj = json_object_new_int64(static_cast<int64_t>(v));
		else
			obj = json_object_new_uint64(static_cast<uint64_t>(v));
	}
	return true;
}

struct Builder {
	const std::vector<std::string> &args;
	// Next argument to read, shared by every nesting level. Index 0 is the root type, which
	// args_to_json handles.
	size_t pos = 1;
	std::string err;

	explicit Builder(const std::vector<std::string> &a) : args(a) {}

	bool scalar(const std::string &type, const std::string &key, const std::string &value, json_object *&obj)
	{
		// json-c represents null as a null pointer, so type "null" succeeds with obj unchanged;
		// the return value tells success, not obj.
		obj = nullptr;
		if (type == "string") {
			obj = json_object_new_string_len(value.data(), static_cast<int>(value.size()));
		} else if (type == "int") {
			if (!parse_int(value, obj)) {
				err = "invalid integer for \"" + key + "\": " + value;
				return false;
			}
		} else if (type == "double") {
			std::string text;
			if (!double_text(value, text)) {
				err = "invalid number for \"" + key + "\": " + value;
				return false;
			}
			// The text is kept with the value, so 2.50 is printed as given.
			obj = json_object_new_double_s(std::strtod(text.c_str(), nullptr), text.c_str());
		} else if (type == "boolean") {
			if (value == "1" || value == "true")
				obj = json_object_new_boolean(1);
			else if (value == "0" || value == "false")
				obj = json_object_new_boolean(0);
			else {
				err = "invalid boolean for \"" + key + "\": " + value;
				return false;
			}
		} else if (type != "null") {
			err = "unknown type " + type;
			return false;
		}
		return true;
	}

	// Reads members into container `parent` until "end" (or the end of the
	// arguments for the root).
	bool members(json_object *parent, bool root)
	{
		bool is_array = json_object_is_type(parent, json_type_array);
		while (pos < args.size()) {
			const std::string &type = args[pos];
			// Tested only where a type is expected, so a key or value spelled "end" is ordinary
			// data.
			if (type == "end") {
				if (root) {
					err = "unbalanced end";
					return false;
				}
				pos++;
				return true;
			}
			if (pos + 2 >= args.size()) {
				err = "incomplete member " + type;
				return false;
			}
			const std::string &key = args[pos + 1];
			const std::string &value = args[pos + 2];
			// Moves past the triple before descending, so the nested call starts at the first
			// child. A container's own value (such as J_2) is not used: nesting follows from
			// position alone.
			pos += 3;
			json_object *obj = nullptr;
			if (type == "object" || type == "array") {
				obj = type == "object" ? json_object_new_object() : json_object_new_array();
				if (!members(obj, false)) {
					// Not attached to the parent yet, so it must be dropped here. Containers
					// already attached go with the root.
					json_object_put(obj);
					return false;
				}
			} else if (!scalar(type, key, value, obj)) {
				return false;
			}
			// Both calls take over the reference. Array items are appended in argument order,
			// whatever their key; a repeated object key replaces the earlier value.
			if (is_array)
				json_object_array_add(parent, obj);
			else
				json_object_object_add(parent, key.c_str(), obj);
		}
		if (!root) {
			err = "missing end";
			return false;
		}
		return true;
	}
};

}  // namespace

bool double_text(const std::string &in, std::string &out)
{
	// Keeps out forms that strtod would accept: nan, inf, hexadecimal and leading blanks.
	if (in.empty() || in.find_first_not_of("0123456789.eE+-") != std::string::npos)
		return false;
	char *end = nullptr;
	double d = std::strtod(in.c_str(), &end);
	// An overflowing number such as 1e999 reads as infinity and is refused here.
	if (*end || !std::isfinite(d))
		return false;
	if (is_json_number(in)) {
		out = in;
		return true;
	}
	char buf[40];
	// Tries the fewest digits first; 17 significant digits are enough to restore a double. For .1
	// the first round already gives 0.1.
	for (int prec = 1; prec <= 17; prec++) {
		std::snprintf(buf, sizeof buf, "%.*g", prec, d);
		if (std::strtod(buf, nullptr) == d)
			break;
	}
	out = buf;
	// %g prints a whole value without a fraction: +2 gives 2, which becomes 2.0 and so still reads
	// as a double.
	if (out.find_first_of(".eE") == std::string::npos)
		out += ".0";
	return is_json_number(out);
}

bool json_to_shell(const std::string &json, std::string &out, std::string &err)
{
	json_tokener *tok = json_tokener_new();
	json_object *obj = json_tokener_parse_ex(tok, json.c_str(), static_cast<int>(json.size()));
	json_tokener_error jerr = json_tokener_get_error(tok);
	size_t used = json_tokener_get_parse_end(tok);
	json_tokener_free(tok);
	if (jerr == json_tokener_continue) {
		// Input ended inside a number or a literal: parse it to the end.
		json_object_put(obj);
		obj = nullptr;
		jerr = json_tokener_error_parse_eof;
	}
	if (!obj || jerr != json_tokener_success) {
		json_object_put(obj);
		err = std::string("Failed to parse message data: ") + json_tokener_error_desc(jerr);
		return false;
	}
	// The parser stops after the first value, so {} {} gets this far with used at 2; the second
	// brace is found here.
	for (size_t i = used; i < json.size(); i++) {
		if (!std::strchr(" \t\r\n", json[i])) {
			json_object_put(obj);
			err = "Failed to parse message data: text after the JSON value";
			return false;
		}
	}
	if (!json_object_is_type(obj, json_type_object) && !json_object_is_type(obj, json_type_array)) {
		json_object_put(obj);
		err = "Failed to parse message data: not an object or array";
		return false;
	}
	Emitter e;
	std::string id;
	bool ok = e.container(obj, "", id);
	json_object_put(obj);
	if (!ok) {
		err = e.err;
		return false;
	}
	e.out += "JSON_SEQ=" + std::to_string(e.seq) + "\nJSON_CUR=J_1\n";
	out = std::move(e.out);
	return true;
}

// The caller owns the returned object and must drop it with json_object_put.
json_object *args_to_json(const std::vector<std::string> &args, std::string &err)
{
	if (args.empty() || (args[0] != "object" && args[0] != "array")) {
		err = "the root must be an object or an array";
		return nullptr;
	}
	json_object *root = args[0] == "object" ? json_object_new_object() : json_object_new_array();
	Builder b(args);
	if (!b.members(root, true)) {
		json_object_put(root);
		err = b.err;
		return nullptr;
	}
	return root;
}

}  // namespace jshn
