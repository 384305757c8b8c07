// Packages, sections and options in memory: look-ups, names, generated
// names of anonymous sections.
#include "internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace uci {

const char *strerror(int error)
{
	switch (error) {
	case OK: return "Success";
	case ERR_MEM: return "Out of memory";
	case ERR_INVAL: return "Invalid argument";
	case ERR_NOTSUPP: return "Method not supported";
	case ERR_NOTFOUND: return "Entry not found";
	case ERR_IO: return "I/O error";
	case ERR_PARSE: return "Parse error";
	case ERR_DUPLICATE: return "Duplicate entry";
	default: return "Unknown error";
	}
}

// A string option counts as a list of one, even when its value is empty, so callers can treat both
// kinds alike.
std::vector<std::string> Option::items() const
{
	if (type == LIST)
		return values;
	return {value};
}

const Option *Section::option(const std::string &name) const
{
	for (const Option &o : options)
		if (o.name == name)
			return &o;
	return nullptr;
}

// Returns nullptr for a list as well as for an absent option. The pointer leads into the section
// and lasts only as long as that option does.
const std::string *Section::get(const std::string &name) const
{
	const Option *o = option(name);
	if (!o || o->type != Option::STRING)
		return nullptr;
	return &o->value;
}

std::vector<std::string> Section::list(const std::string &name) const
{
	const Option *o = option(name);
	if (!o)
		return {};
	return o->items();
}

const Section *Package::section(const std::string &name) const
{
	// The cast is only there to share the look-up: find_section reads the package without changing
	// it. A malformed reference and a missing section both give nullptr.
	return detail::find_section(const_cast<Package &>(*this), name);
}

std::vector<const Section *> Package::sections_of(const std::string &type) const
{
	std::vector<const Section *> out;
	for (const Section &s : sections)
		if (type.empty() || s.type == type)
			out.push_back(&s);
	return out;
}

static bool name_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool valid_name(const std::string &name)
{
	if (name.empty())
		return false;
	for (char c : name)
		if (!name_char(c))
			return false;
	return true;
}

// Allows '-' on top of the characters of valid_name. With '/' and '.' shut out, a name joined to a
// directory stays a plain file name in it.
bool valid_package_name(const std::string &name)
{
	if (name.empty())
		return false;
	for (char c : name)
		if (!name_char(c) && c != '-')
			return false;
	return true;
}

std::string quote(const std::string &value)
{
	std::string out = "'";
	for (char c : value) {
		// A quote can't be escaped inside '...', so the text is closed, an escaped quote added and
		// the text reopened: it's becomes 'it'\''s'.
		if (c == '\'')
			out += "'\\''";
		else
			out += c;
	}
	out += '\'';
	return out;
}

namespace detail {

// FNV-1a over the section's type and contents, folded to 16 bits.
static uint32_t content_hash(const Section &s)
{
	uint32_t h = 2166136261u;
	auto feed = [&h](const std::string &text) {
		for (unsigned char c : text) {
			h ^= c;
			h *= 16777619u;
		}
		// Without a separator, option ab with value c and option a with value bc would feed the
		// same bytes.
		h ^= 0xff; // field separator, no byte of a name or value
		h *= 16777619u;
	};
	feed(s.type);
	for (const Option &o : s.options) {
		feed(o.name);
		if (o.type == Option::LIST) {
			feed("\x01");
			for (const std::string &v : o.values)
				feed(v);
		} else {
			feed(o.value);
		}
	}
	return (h ^ (h >> 16)) & 0xffff;
}

static bool name_taken(const Package &p, const std::string &name)
{
	for (const Section &s : p.sections)
		if (s.name == name)
			return true;
	return false;
}

// "cfg", the section's position (two hex digits) and a hash of its
// contents (four); the hash steps on while the name is taken.
static std::string make_name(const Package &p, size_t position, uint32_t hash)
{
	char buf[16];
	// The third section with hash 0xffff gets cfg03ffff; if that is taken, the masked sum wraps
	// and cfg030000 is tried next. The position wraps too, so section 256 has 00 there.
	for (uint32_t i = 0; i <= 0xffff; i++) {
		snprintf(buf, sizeof buf, "cfg%02x%04x", unsigned(position & 0xff), unsigned((hash + i) & 0xffff));
		if (!name_taken(p, buf))
			break;
	}
	return buf;
}

void name_anonymous(Package &p)
{
	// Names are stored as the loop goes, so make_name sees those given earlier and does not repeat
	// them.
	for (size_t i = 0; i < p.sections.size(); i++) {
		Section &s = p.sections[i];
		if (s.anonymous && s.name.empty())
			s.name = make_name(p, i + 1, content_hash(s));
	}
}

std::string new_anonymous_name(const Package &p, const std::string &type)
{
	Section s;
	s.type = type;
	// The size plus one is the position the section will have once appended, counted from 1 as in
	// name_anonymous.
	return make_name(p, p.sections.size() + 1, content_hash(s));
}

bool valid_section_ref(const std::string &ref)
{
	if (valid_name(ref))
		return true;
	bool invalid = false;
	Package empty;
	// In an empty package a look-up finds nothing, but it sets invalid only for bad syntax, so the
	// parser of references serves as the check.
	find_section(empty, ref, &invalid);
	return !invalid;
}

Section *find_section(Package &p, const std::string &ref, bool *invalid)
{
	if (invalid)
		*invalid = false;
	if (ref.empty() || ref[0] != '@') {
		if (!valid_name(ref)) {
			if (invalid)
				*invalid = true;
			return nullptr;
		}
		for (Section &s : p.sections)
			if (s.name == ref)
				return &s;
		return nullptr;
	}
	// @type[n], n from 0; negative counts from the end.
	size_t open = ref.find('[');
	if (open == std::string::npos || ref.back() != ']') {
		if (invalid)
			*invalid = true;
		return nullptr;
	}
	std::string type = ref.substr(1, open - 1);
	std::string num = ref.substr(open + 1, ref.size() - open - 2);
	char *end = nullptr;
	long n = num.empty() ? 0 : strtol(num.c_str(), &end, 10);
	// num.empty() has to be tested before *end, as end is still null when strtol was not called.
	// Nine characters at most keep the number within a 32-bit long.
	if (!valid_name(type) || num.empty() || *end || num[0] == '+' || num.size() > 9) {
		if (invalid)
			*invalid = true;
		return nullptr;
	}
	std::vector<Section *> of;
	for (Section &s : p.sections)
		if (s.type == type)
			of.push_back(&s);
	long count = long(of.size());
	// With three sections of the type, -1 becomes 2, the last one; -4 becomes -1 and finds
	// nothing.
	if (n < 0)
		n += count;
	if (n < 0 || n >= count)
		return nullptr;
	return of[size_t(n)];
}

Option *find_option(Section &s, const std::string &name)
{
	for (Option &o : s.options)
		if (o.name == name)
			return &o;
	return nullptr;
}

std::string display_name(const Package &p, const Section &s)
{
	if (!s.anonymous)
		return s.name;
	int n = 0;
	for (const Section &t : p.sections) {
		// Compares addresses, so s has to be an element of p.sections and not a copy. Named
		// sections of the type count too, as in find_section: an anonymous rule after one named
		// rule is @rule[1].
		if (&t == &s)
			break;
		if (t.type == s.type)
			n++;
	}
	return "@" + s.type + "[" + std::to_string(n) + "]";
}

} // namespace detail
} // namespace uci
