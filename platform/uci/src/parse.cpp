// The file format: reading, writing, and the lines of staged changes.
#include "internal.h"

#include <algorithm>
#include <cstdlib>

namespace uci {
namespace detail {

// Each call gathers one logical line into words, with starts holding the 1-based byte column where
// each word begins. A newline ends the line only once a word has been read, so blank and comment
// lines are passed over. Text without a final newline still yields its last line as WORDS, and the
// call after that returns END.
Lexer::Result Lexer::next(std::vector<std::string> &words)
{
	words.clear();
	starts.clear();
	const std::string &t = text_;
	size_t n = t.size();
	fault.clear();
	while (pos_ < n) {
		char c = t[pos_];
		if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
			pos_++;
			continue;
		}
		if (c == '\n') {
			pos_++;
			cur_line_++;
			line_start_ = pos_;
			if (!words.empty())
				return WORDS;
			continue;
		}
		// A '#' opens a comment only where a word could start. Inside a word, as in a#b, the loop
		// below keeps it. The newline is left unread so that the branch above still ends the line.
		if (c == '#') {
			while (pos_ < n && t[pos_] != '\n')
				pos_++;
			continue;
		}
		// One word, made of unquoted, '...' and "..." pieces.
		if (words.empty())
			line = cur_line_;
		starts.push_back(int(pos_ - line_start_) + 1);
		std::string word;
		// Pieces are joined until unquoted white space. 'it'\''s' gives it, then the escaped
		// quote, then s, so the word is it's. A bare '' still pushes an empty word, which is how
		// an empty value is told from a missing one.
		while (pos_ < n) {
			c = t[pos_];
			if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
				break;
			if (c == '\'') {
				// A quoted piece may run over several lines, so the place of the opening quote is
				// kept. An unterminated quote is reported there and not at the end of the text.
				size_t q = pos_;
				int qline = cur_line_;
				size_t qstart = line_start_;
				pos_++;
				while (pos_ < n && t[pos_] != '\'') {
					if (t[pos_] == '\n') {
						cur_line_++;
						line_start_ = pos_ + 1;
					}
					word += t[pos_++];
				}
				if (pos_ >= n) {
					fault = "unterminated '";
					line = qline;
					byte = int(q - qstart) + 1;
					return FAULT;
				}
				pos_++;
			} else if (c == '"') {
				size_t q = pos_;
				int qline = cur_line_;
				size_t qstart = line_start_;
				pos_++;
				while (pos_ < n && t[pos_] != '"') {
					// The character after a backslash is taken literally, so \" does not close the
					// piece. An escaped newline is dropped altogether, while a plain one inside
					// the quotes becomes part of the value.
					if (t[pos_] == '\\' && pos_ + 1 < n) {
						pos_++;
						if (t[pos_] == '\n') {
							cur_line_++;
							line_start_ = pos_ + 1;
							pos_++;
							continue;
						}
					}
					if (t[pos_] == '\n') {
						cur_line_++;
						line_start_ = pos_ + 1;
					}
					word += t[pos_++];
				}
				if (pos_ >= n) {
					fault = "unterminated \"";
					line = qline;
					byte = int(q - qstart) + 1;
					return FAULT;
				}
				pos_++;
			} else if (c == '\\') {
				pos_++;
				// A lone backslash that ends the text adds nothing, and the word read so far is
				// still delivered.
				if (pos_ >= n)
					break;
				if (t[pos_] == '\n') {
					cur_line_++;
					line_start_ = pos_ + 1;
					pos_++;
					continue;
				}
				word += t[pos_++];
			} else {
				word += c;
				pos_++;
			}
		}
		words.push_back(word);
	}
	return words.empty() ? END : WORDS;
}

} // namespace detail

static bool parse_fault(std::string &error, const char *what, int line, int byte)
{
	error = std::string("Parse error (") + what + ") at line " + std::to_string(line) + ", byte " +
	        std::to_string(byte);
	return false;
}

// With join, `package` lines start no new package: the file's blocks are read
// as one, and a section named again in a later block continues the first.
static bool parse_text(const std::string &text, const std::string &package, std::vector<Package> &out,
                       std::string &error, bool join)
{
	using detail::Lexer;
	Lexer lex(text);
	std::vector<std::string> w;
	// Both pointers aim into vectors that grow during the loop. They are set again right after
	// each growth, and sec is cleared whenever a package line is met, so neither is used after its
	// element may have moved.
	Package *pkg = nullptr;
	Section *sec = nullptr;
	// The caller may pass packages already in out. Only those appended from this index on are
	// named at the end.
	size_t first = out.size();
	for (;;) {
		Lexer::Result r = lex.next(w);
		if (r == Lexer::END)
			break;
		if (r == Lexer::FAULT)
			return parse_fault(error, lex.fault.c_str(), lex.line, lex.byte);
		const std::string &cmd = w[0];
		// Column of word i for fault messages, or 1 when there is no such word.
		auto at = [&](size_t i) { return i < lex.starts.size() ? lex.starts[i] : 1; };
		if (cmd == "package") {
			if (w.size() < 2)
				return parse_fault(error, "package name expected", lex.line, at(0));
			if (w.size() > 2)
				return parse_fault(error, "too many arguments", lex.line, at(2));
			if (!valid_package_name(w[1]))
				return parse_fault(error, "invalid package name", lex.line, at(1));
			// The name is checked and then dropped. Clearing sec means that options after a
			// package line need a config line of their own here too.
			if (join) {
				sec = nullptr;
				continue;
			}
			if (pkg)
				detail::name_anonymous(*pkg);
			out.emplace_back();
			pkg = &out.back();
			pkg->name = w[1];
			sec = nullptr;
		} else if (cmd == "config") {
			if (w.size() < 2)
				return parse_fault(error, "section type expected", lex.line, at(0));
			if (w.size() > 3)
				return parse_fault(error, "too many arguments", lex.line, at(3));
			if (!valid_name(w[1]))
				return parse_fault(error, "invalid section type", lex.line, at(1));
			std::string name = w.size() > 2 ? w[2] : "";
			if (!name.empty() && !valid_name(name))
				return parse_fault(error, "invalid section name", lex.line, at(2));
			// Sections ahead of any package line go to a package that carries the caller's name.
			if (!pkg) {
				out.emplace_back();
				pkg = &out.back();
				pkg->name = package;
			}
			sec = nullptr;
			if (!name.empty()) {
				// A second section of the same name continues the first.
				for (Section &s : pkg->sections)
					if (!s.anonymous && s.name == name)
						sec = &s;
			}
			if (!sec) {
				pkg->sections.emplace_back();
				sec = &pkg->sections.back();
				sec->name = name;
				sec->anonymous = name.empty();
			}
			// When a section is continued, the type on the later config line wins.
			sec->type = w[1];
		} else if (cmd == "option" || cmd == "list") {
			if (!sec)
				return parse_fault(error, "option/list command found before the first section", lex.line,
				                   at(0));
			if (w.size() < 2 || !valid_name(w[1]))
				return parse_fault(error, "invalid option name", lex.line, at(w.size() < 2 ? 0 : 1));
			if (w.size() < 3)
				return parse_fault(error, "value expected", lex.line, at(1));
			if (w.size() > 3)
				return parse_fault(error, "too many arguments", lex.line, at(3));
			Option *o = detail::find_option(*sec, w[1]);
			if (cmd == "option") {
				if (!o) {
					sec->options.emplace_back();
					o = &sec->options.back();
					o->name = w[1];
				}
				// An option line replaces what was there, be it a string or a whole list.
				o->type = Option::STRING;
				o->values.clear();
				o->value = w[2];
			} else {
				if (!o) {
					sec->options.emplace_back();
					o = &sec->options.back();
					o->name = w[1];
					o->type = Option::LIST;
				} else if (o->type == Option::STRING) {
					// A list line after an option of the same name keeps the old value as the
					// first item: option x 1, then list x 2, gives 1 and 2.
					o->type = Option::LIST;
					o->values = {o->value};
					o->value.clear();
				}
				o->values.push_back(w[2]);
			}
		} else {
			return parse_fault(error, "invalid command", lex.line, at(0));
		}
	}
	// Generated names depend on the contents of a section, so they are given only once its options
	// have been read.
	for (size_t i = first; i < out.size(); i++)
		detail::name_anonymous(out[i]);
	return true;
}

bool parse(const std::string &text, const std::string &package, std::vector<Package> &out,
           std::string &error)
{
	return parse_text(text, package, out, error, false);
}

namespace detail {

// Parsing goes into a local vector, so out is untouched on failure. Joined text yields at most one
// package, and text without sections yields an empty one that still gets its name.
bool parse_file(const std::string &text, const std::string &package, Package &out, std::string &error)
{
	std::vector<Package> parsed;
	if (!parse_text(text, package, parsed, error, true))
		return false;
	out = Package();
	if (!parsed.empty())
		out = std::move(parsed[0]);
	out.name = package;
	return true;
}

} // namespace detail

std::string format(const Package &package, bool package_line, bool name_anonymous)
{
	std::string out;
	if (package_line)
		out += "package " + package.name + "\n";
	for (const Section &s : package.sections) {
		out += "\nconfig " + s.type;
		// A generated name is normally left out, so the section is anonymous again when read back.
		// Writing it makes the section a named one for the next reader.
		if (!s.anonymous || name_anonymous)
			out += " " + quote(s.name);
		out += "\n";
		for (const Option &o : s.options) {
			if (o.type == Option::LIST) {
				// A list without items writes no line and so does not survive a write and a read.
				for (const std::string &v : o.values)
					out += "\tlist " + o.name + " " + quote(v) + "\n";
			} else {
				out += "\toption " + o.name + " " + quote(o.value) + "\n";
			}
		}
	}
	out += "\n";
	return out;
}

namespace detail {

// Indexed by Delta::Cmd, so the order must follow that enum. Slot 0 stands for a line without a
// prefix.
static const char delta_prefix[] = {'\0', '+', '-', '@', '^', '|', '~'};

std::string delta_line(const std::string &package, const Delta &d)
{
	std::string out;
	if (delta_prefix[d.cmd])
		out += delta_prefix[d.cmd];
	out += package + "." + d.section;
	if (!d.option.empty())
		out += "." + d.option;
	if (d.cmd != Delta::REMOVE)
		out += "=" + quote(d.value);
	out += "\n";
	return out;
}

// The value is taken as it stands after the '=', so quoting must be resolved beforehand. On
// failure package and d may be partly filled.
bool parse_delta(const std::string &word, std::string &package, Delta &d)
{
	if (word.empty())
		return false;
	size_t i = 0;
	d = Delta();
	for (int c = Delta::ADD; c <= Delta::LIST_DEL; c++)
		if (word[0] == delta_prefix[c]) {
			d.cmd = Delta::Cmd(c);
			i = 1;
		}
	// The first '=' ends the key, so a value may hold further '=' and dots: net.lan.x==a.b.c=
	// splits into net.lan.x and =a.b.c=.
	size_t eq = word.find('=', i);
	std::string key = word.substr(i, eq == std::string::npos ? std::string::npos : eq - i);
	if (d.cmd == Delta::REMOVE) {
		if (eq != std::string::npos)
			return false;
	} else {
		if (eq == std::string::npos)
			return false;
		d.value = word.substr(eq + 1);
	}
	size_t a = key.find('.');
	if (a == std::string::npos)
		return false;
	package = key.substr(0, a);
	size_t b = key.find('.', a + 1);
	d.section = key.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
	if (b != std::string::npos)
		d.option = key.substr(b + 1);
	if (!valid_package_name(package) || !valid_name(d.section))
		return false;
	if (!d.option.empty() && !valid_name(d.option))
		return false;
	// List edits need an option, adding and reordering act on whole sections, and the other
	// commands accept either.
	bool needs_option = d.cmd == Delta::LIST_ADD || d.cmd == Delta::LIST_DEL;
	bool no_option = d.cmd == Delta::ADD || d.cmd == Delta::REORDER;
	if ((needs_option && d.option.empty()) || (no_option && !d.option.empty()))
		return false;
	if (d.cmd == Delta::ADD && !valid_name(d.value))
		return false;
	return true;
}

// The form shown to users. Adding, renaming and reordering look like a plain set here, so the text
// cannot stand in for delta_line when staging.
std::string change_text(const std::string &package, const Delta &d)
{
	std::string out;
	if (d.cmd == Delta::REMOVE)
		out += "-";
	out += package + "." + d.section;
	if (!d.option.empty())
		out += "." + d.option;
	if (d.cmd == Delta::REMOVE)
		return out;
	if (d.cmd == Delta::LIST_ADD)
		out += "+";
	else if (d.cmd == Delta::LIST_DEL)
		out += "-";
	return out + "=" + quote(d.value);
}

// Generated names match as well as given ones. The pointer holds only until the sections vector
// changes.
static Section *by_name(Package &p, const std::string &name)
{
	for (Section &s : p.sections)
		if (s.name == name)
			return &s;
	return nullptr;
}

// A change that does not fit the package, such as one to a section that is gone, is passed over
// without any report to the caller.
void apply(Package &p, const Delta &d)
{
	Section *s = by_name(p, d.section);
	switch (d.cmd) {
	case Delta::ADD:
		if (!s && valid_name(d.value)) {
			p.sections.emplace_back();
			p.sections.back().type = d.value;
			p.sections.back().name = d.section;
			// The section keeps its name for later changes to refer to, but format leaves it out
			// by default.
			p.sections.back().anonymous = true;
		}
		return;
	case Delta::CHANGE:
		if (d.option.empty()) {
			if (!valid_name(d.value))
				return;
			if (!s) {
				p.sections.emplace_back();
				s = &p.sections.back();
				s->name = d.section;
			}
			s->type = d.value;
			return;
		}
		if (!s)
			return;
		// Setting an option to the empty string deletes it.
		if (d.value.empty()) {
			s->options.erase(std::remove_if(s->options.begin(), s->options.end(),
			                                [&](const Option &o) { return o.name == d.option; }),
			                 s->options.end());
			return;
		}
		if (Option *o = find_option(*s, d.option)) {
			o->type = Option::STRING;
			o->values.clear();
			o->value = d.value;
		} else {
			s->options.emplace_back();
			s->options.back().name = d.option;
			s->options.back().value = d.value;
		}
		return;
	case Delta::REMOVE:
		if (!s)
			return;
		if (d.option.empty()) {
			p.sections.erase(p.sections.begin() + (s - p.sections.data()));
			return;
		}
		s->options.erase(std::remove_if(s->options.begin(), s->options.end(),
		                                [&](const Option &o) { return o.name == d.option; }),
		                 s->options.end());
		return;
	case Delta::RENAME:
		if (!s || !valid_name(d.value))
			return;
		if (d.option.empty()) {
			// A taken name is refused, which includes the section's own current name.
			if (by_name(p, d.value))
				return;
			s->name = d.value;
			s->anonymous = false;
		} else if (Option *o = find_option(*s, d.option)) {
			if (!find_option(*s, d.value))
				o->name = d.value;
		}
		return;
	case Delta::REORDER: {
		if (!s)
			return;
		char *end = nullptr;
		long pos = strtol(d.value.c_str(), &end, 10);
		// The whole value must be a number that is not negative: 3x stops at x and is ignored.
		if (d.value.empty() || *end || pos < 0)
			return;
		size_t from = size_t(s - p.sections.data());
		// The section is taken out first, so the position counts the remaining ones. With five
		// sections and position 9, four remain and it lands at index 4, the end.
		Section moved = std::move(*s);
		p.sections.erase(p.sections.begin() + long(from));
		size_t to = std::min(size_t(pos), p.sections.size());
		p.sections.insert(p.sections.begin() + long(to), std::move(moved));
		return;
	}
	case Delta::LIST_ADD: {
		if (!s)
			return;
		Option *o = find_option(*s, d.option);
		if (!o) {
			s->options.emplace_back();
			o = &s->options.back();
			o->name = d.option;
			o->type = Option::LIST;
		} else if (o->type == Option::STRING) {
			o->type = Option::LIST;
			o->values = {o->value};
			o->value.clear();
		}
		o->values.push_back(d.value);
		return;
	}
	case Delta::LIST_DEL: {
		if (!s)
			return;
		Option *o = find_option(*s, d.option);
		if (!o)
			return;
		bool gone;
		if (o->type == Option::LIST) {
			// Every equal item goes: a, b, a without a leaves b.
			o->values.erase(std::remove(o->values.begin(), o->values.end(), d.value), o->values.end());
			gone = o->values.empty();
		} else {
			gone = o->value == d.value;
		}
		// A list left empty is removed as an option, so get and option lookups no longer find it.
		// For a plain string the option goes only if its value matches.
		if (gone)
			s->options.erase(s->options.begin() + (o - s->options.data()));
		return;
	}
	}
}

} // namespace detail
} // namespace uci
