// The JSON-to-shell converter behind jshn.sh. Its output must be plain
// assignments of single-quoted values (nothing the shell could expand or
// run), those values must describe the document that was read, and the
// members read back from them must build the same document again.
#include "convert.h"
#include "fuzz_util.h"

#include <json-c/json.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks one conversion by undoing it. The shell text is parsed into a name-to-value map, and
// Reader follows the container ids in it from J_1 to rebuild a json-c tree, collecting a flat
// argument list on the way. That tree must match the document json-c reads straight from the
// input. If the doubles are finite, the argument list then goes through args_to_json and must give
// the document again. A failed check aborts in fuzz::broken, so later steps can rely on the
// earlier ones.
bool name_char(char c, bool first)
{
	return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

// Reads `NAME='...'` lines (a quote inside a value as '\''), each ending in a
// line end; anything else is broken shell for the loader's eval.
std::map<std::string, std::string> read_assignments(const std::string &out)
{
	std::map<std::string, std::string> vars;
	size_t i = 0, n = out.size();
	while (i < n) {
		size_t start = i;
		// A digit is refused only where i == start, so `1A=` stops with i still at start and is
		// reported below, while `A1=` passes.
		while (i < n && name_char(out[i], i == start))
			i++;
		if (i == start || i >= n || out[i] != '=')
			fuzz::broken("not an assignment at byte %zu: %.40s", start, out.c_str() + start);
		std::string name = out.substr(start, i - start);
		i++;
		std::string value;
		bool quoted = false;
		// Adjacent pieces join as the shell joins them: `'a'\''b'` adds a, then the quote, then b,
		// giving a'b. A line end inside quotes is skipped over by the find, so only an unquoted
		// one ends the value.
		while (i < n && out[i] != '\n') {
			if (out[i] == '\'') {
				size_t close = out.find('\'', i + 1);
				if (close == std::string::npos)
					fuzz::broken("unterminated quote in %s", name.c_str());
				value.append(out, i + 1, close - i - 1);
				i = close + 1;
				quoted = true;
			} else if (out.compare(i, 2, "\\'") == 0) {
				value += '\'';
				i += 2;
			} else if (name.compare(0, 5, "JSON_") == 0 && name_char(out[i], false)) {
				value += out[i++]; // JSON_SEQ=3, JSON_CUR=J_1
			} else {
				fuzz::broken("unquoted character %#x in the value of %s", unsigned(uint8_t(out[i])), name.c_str());
			}
		}
		if (i >= n)
			fuzz::broken("assignment of %s without a line end", name.c_str());
		// Catches `A=` with nothing after it, which never enters the loop above, and `A=\'`, which
		// holds no quoted piece. Names starting with JSON_ may stay bare.
		if (!quoted && name.compare(0, 5, "JSON_") != 0)
			fuzz::broken("unquoted value of %s", name.c_str());
		i++;
		// emplace leaves an existing entry alone and returns false in second, which is how a
		// repeated name shows up.
		if (!vars.emplace(name, value).second)
			fuzz::broken("%s assigned twice", name.c_str());
	}
	return vars;
}

// A decimal integer text as json-c holds it (int64, else uint64).
json_object *integer(const std::string &v)
{
	// Keeps out what strtoll and strtoull would accept, such as leading blanks or a plus sign. A
	// misplaced minus passes here but fails on *end: `1-2` stops at the minus, and a lone `-`
	// converts nothing.
	if (v.empty() || v.find_first_not_of("-0123456789") != std::string::npos)
		return nullptr;
	char *end = nullptr;
	// The conversions set errno on overflow but do not clear it on success, so an old value would
	// look like a failure.
	errno = 0;
	if (v[0] == '-') {
		long long n = std::strtoll(v.c_str(), &end, 10);
		return errno || *end ? nullptr : json_object_new_int64(n);
	}
	unsigned long long n = std::strtoull(v.c_str(), &end, 10);
	if (errno || *end)
		return nullptr;
	// 9223372036854775807 becomes an int64 and 9223372036854775808 a uint64; signed and unsigned
	// halves thus meet without a gap.
	return n <= uint64_t(INT64_MAX) ? json_object_new_int64(int64_t(n)) : json_object_new_uint64(n);
}

// Holds the map by reference, so the map must outlive the reader. The strings returned by get
// point into it and stay valid through the recursion, which adds no entries.
struct Reader {
	const std::map<std::string, std::string> &vars;
	std::vector<std::string> args; // the dump arguments of jshn.sh

	const std::string &get(const std::string &name)
	{
		auto it = vars.find(name);
		if (it == vars.end())
			fuzz::broken("%s is not set", name.c_str());
		return it->second;
	}

	// Builds container `id` from its variables and appends its members to
	// the dump arguments.
	json_object *container(const std::string &id, const std::string &parent)
	{
		const std::string &type = get(id + "_T");
		// Each container has one recorded parent. If J_2 is a member of J_1 and is also listed in
		// J_3, J_2_P cannot match both and the second entry fails; this also stops a loop of
		// containers from recursing for good.
		if (get(id + "_P") != parent)
			fuzz::broken("%s_P is not %s", id.c_str(), parent.c_str());
		bool array = type == "array";
		if (!array && type != "object")
			fuzz::broken("%s_T is %s", id.c_str(), type.c_str());
		json_object *obj = array ? json_object_new_array() : json_object_new_object();
		long count = std::stol(get(id + "_n"));
		// Members are numbered from 1: the first of J_1 is J_1_k1, J_1_t1 and J_1_v1. A count of 0
		// gives an empty container.
		for (long i = 1; i <= count; i++) {
			std::string idx = std::to_string(i);
			const std::string &key = get(id + "_k" + idx);
			const std::string &t = get(id + "_t" + idx);
			const std::string &v = get(id + "_v" + idx);
			if (array && key != idx)
				fuzz::broken("array member %s of %s has key %s", idx.c_str(), id.c_str(), key.c_str());
			// A member takes three arguments: type, key, value. For a container, v is the id of
			// the child, which means nothing to the dump, so a placeholder goes in its place; the
			// child's members and an "end" follow. {"a":{"b":1}} gives object, a, placeholder,
			// int, b, 1, end.
			args.push_back(t);
			args.push_back(key);
			args.push_back(t == "object" || t == "array" ? "" : v);
			json_object *m = nullptr;
			if (t == "object" || t == "array") {
				m = container(v, id);
				// The child's own _T was checked inside the call; this compares it with the type
				// the parent recorded for the member.
				if (json_object_get_type(m) != (t == "array" ? json_type_array : json_type_object))
					fuzz::broken("member %s of %s: type %s, container %s", idx.c_str(), id.c_str(), t.c_str(),
					             get(v + "_T").c_str());
				args.push_back("end");
			} else if (t == "string") {
				m = json_object_new_string_len(v.data(), int(v.size()));
			} else if (t == "int") {
				m = integer(v);
				if (!m)
					fuzz::broken("int member %s of %s is %s", idx.c_str(), id.c_str(), v.c_str());
			} else if (t == "double") {
				// json-c also reads NaN, Infinity and -Infinity (no JSON).
				char *end = nullptr;
				double d = std::strtod(v.c_str(), &end);
				// strtod alone would also take hexadecimal such as 0x10, or a lower-case inf. The
				// character set rules these out, and *end catches leftovers as in 1.5.2.
				bool number = v.find_first_not_of("0123456789.eE+-") == std::string::npos;
				bool special = v == "NaN" || v == "Infinity" || v == "-Infinity";
				if (v.empty() || *end || !(number || special))
					fuzz::broken("double member %s of %s is %s", idx.c_str(), id.c_str(), v.c_str());
				m = json_object_new_double(d);
			} else if (t == "boolean") {
				if (v != "0" && v != "1")
					fuzz::broken("boolean member %s of %s is %s", idx.c_str(), id.c_str(), v.c_str());
				m = json_object_new_boolean(v == "1");
			} else if (t == "null") {
				// m stays a null pointer, which is how json-c represents a JSON null.
				if (!v.empty())
					fuzz::broken("null member %s of %s has value %s", idx.c_str(), id.c_str(), v.c_str());
			} else {
				fuzz::broken("member %s of %s has type %s", idx.c_str(), id.c_str(), t.c_str());
			}
			// Adding hands the reference to m over to obj, so releasing the root later frees the
			// whole tree.
			if (array)
				json_object_array_add(obj, m);
			else
				json_object_object_add(obj, key.c_str(), m);
		}
		return obj;
	}
};

// json_object_equal, with NaN equal to NaN.
bool same(json_object *a, json_object *b)
{
	json_type t = json_object_get_type(a);
	// Types must match exactly: the integer 1 and the double 1.0 differ. A null pointer has type
	// json_type_null.
	if (t != json_object_get_type(b))
		return false;
	switch (t) {
	case json_type_double: {
		double x = json_object_get_double(a), y = json_object_get_double(b);
		return x == y || (std::isnan(x) && std::isnan(y));
	}
	case json_type_array:
		if (json_object_array_length(a) != json_object_array_length(b))
			return false;
		for (size_t i = 0; i < json_object_array_length(a); i++)
			if (!same(json_object_array_get_idx(a, i), json_object_array_get_idx(b, i)))
				return false;
		return true;
	case json_type_object: {
		// With equal counts and unique keys, finding each key of a in b is enough; member order
		// does not matter.
		if (json_object_object_length(a) != json_object_object_length(b))
			return false;
		json_object_object_foreach(a, key, val) {
			json_object *other;
			if (!json_object_object_get_ex(b, key, &other) || !same(val, other))
				return false;
		}
		return true;
	}
	default:
		return json_object_equal(a, b);
	}
}

// Whether every double of the document is finite: an infinite one (1e999)
// has no number text that the dump could write.
bool finite(json_object *obj)
{
	switch (json_object_get_type(obj)) {
	case json_type_double:
		// False for NaN as well as for the infinities.
		return std::isfinite(json_object_get_double(obj));
	case json_type_array:
		for (size_t i = 0; i < json_object_array_length(obj); i++)
			if (!finite(json_object_array_get_idx(obj, i)))
				return false;
		return true;
	case json_type_object: {
		json_object_object_foreach(obj, key, val) {
			(void)key;
			if (!finite(val))
				return false;
		}
		return true;
	}
	default:
		return true;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string json(reinterpret_cast<const char *>(data), size);
	std::string out, err;
	// Refused input is a valid outcome, not a broken property.
	if (!jshn::json_to_shell(json, out, err))
		return 0;
	json_tokener *tok = json_tokener_new();
	json_object *doc = json_tokener_parse_ex(tok, json.data(), int(json.size()));
	// The document holds its own reference and outlives the tokener.
	json_tokener_free(tok);
	if (!doc)
		fuzz::broken("converted text that json-c does not read");

	std::map<std::string, std::string> vars = read_assignments(out);
	Reader r{vars, {}};
	json_object *back = r.container("J_1", "");
	// A missing JSON_CUR is inserted here as an empty string and so reported too.
	if (vars["JSON_CUR"] != "J_1")
		fuzz::broken("JSON_CUR is %s", vars["JSON_CUR"].c_str());
	if (!same(doc, back))
		fuzz::broken("shell form describes another document: %s", json_object_to_json_string(back));

	// What jshn.sh dumps from the shell form: the same document.
	if (finite(doc)) {
		// The root's type leads the list. Unlike a nested container, the root gets no closing
		// "end".
		r.args.insert(r.args.begin(), json_object_is_type(doc, json_type_array) ? "array" : "object");
		json_object *dumped = jshn::args_to_json(r.args, err);
		if (!dumped)
			fuzz::broken("dump of the shell form fails: %s", err.c_str());
		// Plain equality will do here, as finite has already kept NaN out.
		if (!json_object_equal(doc, dumped))
			fuzz::broken("dump gives another document: %s", json_object_to_json_string(dumped));
		json_object_put(dumped);
	}
	json_object_put(back);
	json_object_put(doc);
	return 0;
}
