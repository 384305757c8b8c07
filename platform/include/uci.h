// The router's configuration store: packages under /etc/config, changes
// staged in a save directory and written to the package file on commit.
// Section and option arguments take the same forms as the `uci` command
// (a name, or "@type[n]" / "@type[-1]").
#pragma once

#include <string>
#include <vector>

namespace uci {

struct Option {
	enum Type { STRING, LIST };
	std::string name;
	Type type = STRING;
	std::string value;               // STRING
	std::vector<std::string> values; // LIST
};

struct Section {
	std::string type;
	std::string name; // a generated "cfgXXXXXX" name when anonymous
	bool anonymous = false;
	std::vector<Option> options; // file order

	const Option *option(const std::string &name) const;
	// The value of a STRING option, nullptr when unset or a list.
	const std::string *get(const std::string &name) const;
};

struct Package {
	std::string name;
	std::vector<Section> sections; // file order

	const Section *section(const std::string &name) const;
	std::vector<const Section *> sections_of(const std::string &type) const;
};

class Context {
public:
	explicit Context(std::string confdir = "/etc/config", std::string savedir = "/tmp/.uci");

	// The package as `uci` shows it: the file with staged changes applied.
	// nullptr when it cannot be read or parsed (see error()). The pointer is
	// valid until the next call on this context.
	const Package *load(const std::string &package);

	// Staged changes; each returns false and sets error() on failure.
	bool set_section(const std::string &package, const std::string &section, const std::string &type);
	bool set(const std::string &package, const std::string &section, const std::string &option,
	         const std::string &value);
	bool set_list(const std::string &package, const std::string &section, const std::string &option,
	              const std::vector<std::string> &values);
	bool add_list(const std::string &package, const std::string &section, const std::string &option,
	              const std::string &value);
	// Adds an anonymous section; returns its name, "" on failure.
	std::string add(const std::string &package, const std::string &type);
	bool remove(const std::string &package, const std::string &section);
	bool remove(const std::string &package, const std::string &section, const std::string &option);

	// Writes the package with its staged changes atomically and clears them.
	bool commit(const std::string &package);
	bool revert(const std::string &package);

	const std::string &error() const { return error_; }

private:
	std::string confdir_, savedir_, error_;
	Package loaded_;
};

} // namespace uci
