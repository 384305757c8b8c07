// Pieces shared by the store's library files and the `uci` command.
#pragma once

#include "uci.h"

#include <string>
#include <vector>

namespace uci {
namespace detail {

// Splits text in the store's syntax into lines of words: blanks separate
// words, '...' is literal, "..." and a bare backslash escape one character,
// a backslash before a line end joins the lines, '#' at the start of a word
// comments out the rest of the line. Quoted text may span lines.
class Lexer {
public:
	enum Result { WORDS, END, FAULT };
	explicit Lexer(const std::string &text) : text_(text) {}
	Result next(std::vector<std::string> &words);

	std::string fault;  // what went wrong, for FAULT
	int line = 0;       // line of the last words (1 = first) or of the fault
	int byte = 0;       // byte in that line where the fault was found
	std::vector<int> starts; // byte in line of each word of the last line

private:
	const std::string &text_;
	size_t pos_ = 0;
	int cur_line_ = 1;
	size_t line_start_ = 0;
};

// The package a file holds: every `package` block of the file read as one,
// a section named again in a later block continuing the first (its later
// options win, as within a block), so that what is read is what a commit
// writes back. The package is named package.
bool parse_file(const std::string &text, const std::string &package, Package &out, std::string &error);

// One staged change, as kept in the save directory.
struct Delta {
	enum Cmd { CHANGE, ADD, REMOVE, RENAME, REORDER, LIST_ADD, LIST_DEL };
	Cmd cmd = CHANGE;
	std::string section, option, value;
};

// The line of a change in the save directory's file of the package.
std::string delta_line(const std::string &package, const Delta &d);
// Reads one word of such a file; false when it is no valid change.
bool parse_delta(const std::string &word, std::string &package, Delta &d);
// The change as `uci changes` prints it.
std::string change_text(const std::string &package, const Delta &d);
// Applies a change to a package; changes that no longer fit are passed over.
void apply(Package &p, const Delta &d);

// Gives every anonymous section without a name its generated name.
void name_anonymous(Package &p);
// A fresh generated name for a section about to be added at the end.
std::string new_anonymous_name(const Package &p, const std::string &type);

// Finds a section by name or "@type[n]"; nullptr when there is none.
// Sets *invalid when the reference itself is malformed.
Section *find_section(Package &p, const std::string &ref, bool *invalid = nullptr);
Option *find_option(Section &s, const std::string &name);
// "@type[n]" for an anonymous section (n counted among its type), else its name.
std::string display_name(const Package &p, const Section &s);

bool valid_section_ref(const std::string &ref);

} // namespace detail
} // namespace uci
