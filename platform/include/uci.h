// The router's configuration store: packages under /etc/config, changes
// staged in a save directory and written to the package file on commit.
// Section and option arguments take the same forms as the `uci` command
// (a name, or "@type[n]" / "@type[-1]").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uci {

// Error codes; error() holds the matching text ("Entry not found", ...).
enum Error {
	OK = 0,
	ERR_MEM,
	ERR_INVAL,
	ERR_NOTSUPP,
	ERR_NOTFOUND,
	ERR_IO,
	ERR_PARSE,
	ERR_DUPLICATE,
	ERR_UNKNOWN,
};

// "Success", "Out of memory", "Invalid argument", "Method not supported",
// "Entry not found", "I/O error", "Parse error", "Duplicate entry",
// "Unknown error".
const char *strerror(int error);

struct Option {
	enum Type { STRING, LIST };
	std::string name;
	Type type = STRING;
	std::string value;               // STRING
	std::vector<std::string> values; // LIST

	// The option as a list: a LIST's values, or a STRING as one item.
	std::vector<std::string> items() const;

	// The same name, type and values.
	bool operator==(const Option &o) const
	{
		return name == o.name && type == o.type && value == o.value && values == o.values;
	}
};

struct Section {
	std::string type;
	std::string name; // a generated "cfgXXXXXX" name when anonymous
	bool anonymous = false;
	std::vector<Option> options; // file order

	const Option *option(const std::string &name) const;
	// The value of a STRING option, nullptr when unset or a list.
	const std::string *get(const std::string &name) const;
	// The items of an option (see Option::items), empty when unset.
	std::vector<std::string> list(const std::string &name) const;
};

struct Package {
	std::string name;
	std::vector<Section> sections; // file order

	// By name or by "@type[n]" / "@type[-1]"; nullptr when there is none.
	const Section *section(const std::string &name) const;
	// The sections of a type in file order; every section for "".
	std::vector<const Section *> sections_of(const std::string &type) const;
};

// One staged change as the save directory keeps it. SET without an option
// sets a section's type (value); ADD adds an anonymous section of type
// value; REMOVE removes a section or an option; RENAME gives the section or
// option the name value; REORDER moves the section to position value.
struct Change {
	enum Kind { SET, ADD, REMOVE, RENAME, REORDER, LIST_ADD, LIST_DEL };
	Kind kind = SET;
	std::string section, option, value;
};

// Names: sections, options and types use [A-Za-z0-9_]; package names may
// also hold '-'.
bool valid_name(const std::string &name);
bool valid_package_name(const std::string &name);

// A value as the store writes it: in single quotes, a quote as '\''.
std::string quote(const std::string &value);

// Parses text in the file format. Text without a `package` line is the
// package `package`; a `package` line starts another package. Anonymous
// sections get their generated names. On a fault returns false and sets
// error to "Parse error (...) at line L, byte B".
bool parse(const std::string &text, const std::string &package, std::vector<Package> &out,
           std::string &error);

// The file form of a package. With `package_line` it starts with
// "package <name>"; with `name_anonymous` anonymous sections carry their
// generated names.
std::string format(const Package &package, bool package_line = false, bool name_anonymous = false);

class Context {
public:
	explicit Context(std::string confdir = "/etc/config", std::string savedir = "/tmp/.uci");

	// The package as `uci` shows it: the file with staged changes applied.
	// nullptr when it cannot be read or parsed (see error()). The pointer is
	// valid until the next load() of the same package or the end of the
	// context; changes made meanwhile are not seen in it (load again).
	const Package *load(const std::string &package);

	// Staged changes; each returns false and sets error() on failure.
	bool set_section(const std::string &package, const std::string &section, const std::string &type);
	// An empty value deletes the option.
	bool set(const std::string &package, const std::string &section, const std::string &option,
	         const std::string &value);
	bool set_list(const std::string &package, const std::string &section, const std::string &option,
	              const std::vector<std::string> &values);
	bool add_list(const std::string &package, const std::string &section, const std::string &option,
	              const std::string &value);
	// Removes every item equal to value; a missing option or item is no fault.
	bool del_list(const std::string &package, const std::string &section, const std::string &option,
	              const std::string &value);
	// Adds an anonymous section; returns its name, "" on failure.
	std::string add(const std::string &package, const std::string &type);
	bool remove(const std::string &package, const std::string &section);
	bool remove(const std::string &package, const std::string &section, const std::string &option);
	bool rename(const std::string &package, const std::string &section, const std::string &name);
	bool rename(const std::string &package, const std::string &section, const std::string &option,
	            const std::string &name);
	// Moves a section to position (0 is the first; beyond the end: last).
	bool reorder(const std::string &package, const std::string &section, int position);

	// Writes the package with its staged changes atomically and clears them.
	bool commit(const std::string &package);
	bool revert(const std::string &package);
	// Drops only the staged changes of one section (or one of its options).
	bool revert(const std::string &package, const std::string &section, const std::string &option = "");

	// Staged changes of a package in the form `uci changes` prints them
	// ("net.lan.ipaddr='10.0.0.1'", "-net.wan", "net.lan.dns+='1.1.1.1'").
	std::vector<std::string> changes(const std::string &package);
	// The same changes one by one, in the order they were staged.
	std::vector<Change> staged(const std::string &package);
	// Packages that have staged changes, sorted.
	std::vector<std::string> changed_packages();
	// Packages in the configuration directory, sorted.
	std::vector<std::string> packages();

	// Writes a package file directly (no staging), atomically. With merge
	// the sections are merged into the existing package.
	bool import(const Package &package, bool merge = false);

	// Reads staged changes also from dir, before those of the save
	// directory (as `uci -p`).
	void add_delta_path(const std::string &dir);
	// Makes dir the save directory; the previous one is still read (`uci -P`).
	void set_savedir(const std::string &dir);
	void set_confdir(const std::string &dir);

	const std::string &error() const { return error_; }
	int error_code() const { return code_; }

private:
	bool fail(int code, const std::string &text = "");
	bool read_view(const std::string &package, Package &out, bool savedir_locked, bool savedir_only);
	// Runs f on the current state under the save directory's lock and
	// appends the lines it gives to the package's staged changes.
	bool change(const std::string &package,
	            const std::function<bool(Package &, std::vector<std::string> &)> &f);

	std::string confdir_, savedir_, error_;
	std::vector<std::string> delta_paths_;
	int code_ = OK;
	std::vector<std::shared_ptr<Package>> loaded_; // one per package, see load()
};

} // namespace uci
