// The `uci` command: reads and changes the configuration store from the
// shell. Every verb goes through the store's library.
#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Collects the options in one Cli, then lets run pick a handler by the first remaining word.
// Handlers check their arguments, mostly through parse_ptr, call the Context held in Cli and print
// results to stdout; errors go to stderr through report. They return DONE, FAILED or USAGE, and
// main turns USAGE into this text and status 255. The batch command feeds words from its input
// back into run, so its lines share the same Context and options.
const char usage_text[] =
	"Usage: uci [<options>] <command> [<arguments>]\n"
	"\n"
	"Commands:\n"
	"\tbatch\n"
	"\texport     [<config>]\n"
	"\timport     [<config>]\n"
	"\tchanges    [<config>]\n"
	"\tcommit     [<config>]\n"
	"\tadd        <config> <section-type>\n"
	"\tadd_list   <config>.<section>.<option>=<string>\n"
	"\tdel_list   <config>.<section>.<option>=<string>\n"
	"\tshow       [<config>[.<section>[.<option>]]]\n"
	"\tget        <config>.<section>[.<option>]\n"
	"\tset        <config>.<section>[.<option>]=<value>\n"
	"\tdelete     <config>.<section>[.<option>]\n"
	"\trename     <config>.<section>[.<option>]=<name>\n"
	"\trevert     <config>[.<section>[.<option>]]\n"
	"\treorder    <config>.<section>=<position>\n"
	"\n"
	"Options:\n"
	"\t-c <path>  set the search path for config files (default: /etc/config)\n"
	"\t-d <str>   set the delimiter for list values in uci show\n"
	"\t-f <file>  use <file> as input instead of stdin\n"
	"\t-m         when importing, merge data into an existing package\n"
	"\t-n         name unnamed sections on export\n"
	"\t-N         don't name unnamed sections (default)\n"
	"\t-p <path>  add a search path for config change files\n"
	"\t-P <path>  add a search path for config change files and use as default\n"
	"\t-q         quiet mode (don't print error messages)\n"
	"\t-s         force strict mode (stop on parser errors, default)\n"
	"\t-S         disable strict mode\n"
	"\t-X         do not use extended syntax on 'show'\n";

// DONE and FAILED double as exit statuses. USAGE means that the command line has the wrong shape
// and nothing has been printed yet; the caller of run decides how to say so.
enum { DONE = 0, FAILED = 1, USAGE = -1 };

// State shared by all handlers of one invocation, including the lines of a batch.
struct Cli {
	uci::Context ctx;
	bool quiet = false;
	// Selects the section label in show: display_name when true, the stored name when false.
	bool extended = true;
	bool name_anonymous = false;
	bool merge = false;
	// True while batch lines run, so that a `batch` line inside a batch is refused instead of
	// recursing.
	bool in_batch = false;
	// Goes between list values in both show and get.
	std::string delimiter = " ";
	// Empty means standard input.
	std::string input_file;
};

// <config>[.<section>[.<option>]][=<value>]
struct Ptr {
	std::string package, section, option, value;
	// Tells `a.b=` (an empty value) from `a.b` (no value), which `value` alone cannot.
	bool has_value = false;
	// Number of dotted names, 1 to 3 after a successful parse. Handlers use it to choose between
	// package, section and option.
	int parts = 0;
};

// Returns FAILED even in quiet mode, so handlers can end with `return report(...)` and -q hides
// only the text.
int report(Cli &cli, const std::string &error)
{
	if (!cli.quiet)
		fprintf(stderr, "uci: %s\n", error.c_str());
	return FAILED;
}

int failed(Cli &cli)
{
	return report(cli, cli.ctx.error());
}

int invalid(Cli &cli)
{
	return report(cli, uci::strerror(uci::ERR_INVAL));
}

bool parse_ptr(const std::string &arg, Ptr &p)
{
	// The first '=' ends the key, so the value may hold dots and further '=' signs: `a.b.c=x.y=z`
	// gives three names and the value `x.y=z`. The value is not checked here.
	size_t eq = arg.find('=');
	std::string key = arg.substr(0, eq);
	if (eq != std::string::npos) {
		p.has_value = true;
		p.value = arg.substr(eq + 1);
	}
	// Empty pieces are kept: `a..c` gives three parts with an empty middle one, which is then left
	// to the name checks. Even an empty key gives one part, so parts[0] exists.
	std::vector<std::string> parts;
	size_t start = 0;
	for (;;) {
		size_t dot = key.find('.', start);
		parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
		if (dot == std::string::npos)
			break;
		start = dot + 1;
	}
	if (parts.size() > 3)
		return false;
	p.parts = int(parts.size());
	p.package = parts[0];
	if (!uci::valid_package_name(p.package))
		return false;
	if (parts.size() > 1) {
		p.section = parts[1];
		if (!uci::detail::valid_section_ref(p.section))
			return false;
	}
	if (parts.size() > 2) {
		p.option = parts[2];
		if (!uci::valid_name(p.option))
			return false;
	}
	return true;
}

// Appends the whole input to `text`. Returns false if the file cannot be opened or a read fails;
// in the latter case `text` may hold the part read so far.
bool read_input(Cli &cli, std::string &text)
{
	FILE *f = stdin;
	if (!cli.input_file.empty()) {
		f = fopen(cli.input_file.c_str(), "r");
		if (!f)
			return false;
	}
	char buf[8192];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	bool ok = !ferror(f);
	if (f != stdin)
		fclose(f);
	return ok;
}

std::string section_label(Cli &cli, const uci::Package &p, const uci::Section &s)
{
	return cli.extended ? uci::detail::display_name(p, s) : s.name;
}

// Quotes each list value by itself and puts the delimiter between them, so three values get two
// delimiters.
void show_option(Cli &cli, const uci::Package &p, const uci::Section &s, const uci::Option &o)
{
	std::string line = p.name + "." + section_label(cli, p, s) + "." + o.name + "=";
	if (o.type == uci::Option::LIST) {
		for (size_t i = 0; i < o.values.size(); i++) {
			if (i)
				line += cli.delimiter;
			line += uci::quote(o.values[i]);
		}
	} else {
		line += uci::quote(o.value);
	}
	printf("%s\n", line.c_str());
}

void show_section(Cli &cli, const uci::Package &p, const uci::Section &s)
{
	printf("%s.%s=%s\n", p.name.c_str(), section_label(cli, p, s).c_str(), s.type.c_str());
	for (const uci::Option &o : s.options)
		show_option(cli, p, s, o);
}

// args[0] is the verb, so a size of 1 means no target: all packages are shown.
int cmd_show(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() > 2)
		return USAGE;
	if (args.size() == 1) {
		int rc = DONE;
		for (const std::string &name : cli.ctx.packages()) {
			const uci::Package *p = cli.ctx.load(name);
			if (!p) {
				// A package that does not load is reported and skipped; the others are still
				// shown, but the command ends as failed.
				rc = failed(cli);
				continue;
			}
			for (const uci::Section &s : p->sections)
				show_section(cli, *p, s);
		}
		return rc;
	}
	Ptr ptr;
	// The verb only reads, so a target with '=' is refused rather than having its value ignored.
	if (!parse_ptr(args[1], ptr) || ptr.has_value)
		return invalid(cli);
	const uci::Package *p = cli.ctx.load(ptr.package);
	if (!p)
		return failed(cli);
	if (ptr.parts == 1) {
		for (const uci::Section &s : p->sections)
			show_section(cli, *p, s);
		return DONE;
	}
	const uci::Section *s = p->section(ptr.section);
	if (!s)
		return report(cli, uci::strerror(uci::ERR_NOTFOUND));
	if (ptr.parts == 2) {
		show_section(cli, *p, *s);
		return DONE;
	}
	const uci::Option *o = s->option(ptr.option);
	if (!o)
		return report(cli, uci::strerror(uci::ERR_NOTFOUND));
	show_option(cli, *p, *s, *o);
	return DONE;
}

// Unlike show, prints bare values without name or quotes, ready for use in a shell. At least a
// section is needed, and for a section alone its type is printed.
int cmd_get(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() != 2)
		return USAGE;
	Ptr ptr;
	if (!parse_ptr(args[1], ptr) || ptr.has_value || ptr.parts < 2)
		return invalid(cli);
	const uci::Package *p = cli.ctx.load(ptr.package);
	if (!p)
		return failed(cli);
	const uci::Section *s = p->section(ptr.section);
	if (!s)
		return report(cli, uci::strerror(uci::ERR_NOTFOUND));
	if (ptr.parts == 2) {
		printf("%s\n", s->type.c_str());
		return DONE;
	}
	const uci::Option *o = s->option(ptr.option);
	if (!o)
		return report(cli, uci::strerror(uci::ERR_NOTFOUND));
	std::string out;
	if (o->type == uci::Option::LIST) {
		for (size_t i = 0; i < o->values.size(); i++) {
			if (i)
				out += cli.delimiter;
			out += o->values[i];
		}
	} else {
		out = o->value;
	}
	printf("%s\n", out.c_str());
	return DONE;
}

// Accepts a package name only, no section or option. As in show, one package that fails to load
// does not stop the rest.
int cmd_export(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() > 2)
		return USAGE;
	std::vector<std::string> names;
	if (args.size() == 2) {
		Ptr ptr;
		if (!parse_ptr(args[1], ptr) || ptr.has_value || ptr.parts != 1)
			return invalid(cli);
		names.push_back(ptr.package);
	} else {
		names = cli.ctx.packages();
	}
	int rc = DONE;
	for (const std::string &name : names) {
		const uci::Package *p = cli.ctx.load(name);
		if (!p) {
			rc = failed(cli);
			continue;
		}
		std::string text = uci::format(*p, true, cli.name_anonymous);
		// The text is written by its length and nothing is added, so line ends come from the
		// formatter.
		fwrite(text.data(), 1, text.size(), stdout);
	}
	return rc;
}

// The name is optional: without it the packages named in the input are imported, with it only the
// package of that name.
int cmd_import(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() > 2)
		return USAGE;
	std::string name;
	if (args.size() == 2) {
		name = args[1];
		if (!uci::valid_package_name(name))
			return invalid(cli);
	}
	std::string text, error;
	if (!read_input(cli, text))
		return report(cli, uci::strerror(uci::ERR_IO));
	std::vector<uci::Package> parsed;
	if (!uci::parse(text, name, parsed, error))
		return report(cli, error);
	// Empty input with a name given still imports a package, an empty one, instead of ending in
	// "not found" below.
	if (parsed.empty() && !name.empty()) {
		parsed.emplace_back();
		parsed.back().name = name;
	}
	bool any = false;
	// Stops at the first failure. Packages earlier in the input have already been passed to import
	// by then, and nothing here takes them back.
	for (const uci::Package &p : parsed) {
		if (p.name.empty())
			return invalid(cli);
		// With the name `b` and input holding packages `a` and `b`, `a` is skipped. If nothing
		// matches, `any` stays false and the command fails.
		if (!name.empty() && p.name != name)
			continue;
		any = true;
		if (!cli.ctx.import(p, cli.merge))
			return failed(cli);
	}
	if (!any)
		return report(cli, uci::strerror(uci::ERR_NOTFOUND));
	return DONE;
}

int cmd_changes(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() > 2)
		return USAGE;
	std::vector<std::string> names;
	if (args.size() == 2) {
		if (!uci::valid_package_name(args[1]))
			return invalid(cli);
		names.push_back(args[1]);
	} else {
		// Without an argument only packages with pending changes are listed.
		names = cli.ctx.changed_packages();
	}
	for (const std::string &name : names)
		for (const std::string &line : cli.ctx.changes(name))
			printf("%s\n", line.c_str());
	return DONE;
}

int cmd_commit(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() > 2)
		return USAGE;
	if (args.size() == 2) {
		if (!uci::valid_package_name(args[1]))
			return invalid(cli);
		return cli.ctx.commit(args[1]) ? DONE : failed(cli);
	}
	int rc = DONE;
	// Goes on after a failure, so one package that cannot be committed does not hold back the
	// others; each failure is reported.
	for (const std::string &name : cli.ctx.changed_packages())
		if (!cli.ctx.commit(name))
			rc = failed(cli);
	return rc;
}

// A target is required: unlike commit, there is no form that acts on all packages.
int cmd_revert(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() != 2)
		return USAGE;
	Ptr ptr;
	if (!parse_ptr(args[1], ptr) || ptr.has_value)
		return invalid(cli);
	// With two parts `option` is still empty and is passed on as it is; the same overload serves
	// sections and options.
	bool ok = ptr.parts == 1 ? cli.ctx.revert(ptr.package)
	                         : cli.ctx.revert(ptr.package, ptr.section, ptr.option);
	return ok ? DONE : failed(cli);
}

int cmd_add(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() != 3)
		return USAGE;
	if (!uci::valid_package_name(args[1]) || !uci::valid_name(args[2]))
		return invalid(cli);
	// An empty name signals failure. Otherwise the name is printed, so that a script can address
	// the new section.
	std::string name = cli.ctx.add(args[1], args[2]);
	if (name.empty())
		return failed(cli);
	printf("%s\n", name.c_str());
	return DONE;
}

// Shared by the verbs that change something at a section or option. They have the target check in
// common; each branch then adds its own demands on value and depth, and two or three parts choose
// the section or the option call.
int cmd_change(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() != 2)
		return USAGE;
	const std::string &verb = args[0];
	Ptr ptr;
	if (!parse_ptr(args[1], ptr) || ptr.parts < 2)
		return invalid(cli);
	uci::Context &c = cli.ctx;
	bool ok;
	if (verb == "set") {
		if (!ptr.has_value)
			return invalid(cli);
		// For a section the value is its type, for an option its content.
		ok = ptr.parts == 2 ? c.set_section(ptr.package, ptr.section, ptr.value)
		                    : c.set(ptr.package, ptr.section, ptr.option, ptr.value);
	} else if (verb == "add_list" || verb == "del_list") {
		// Lists exist only on options, so all three names are needed.
		if (!ptr.has_value || ptr.parts != 3)
			return invalid(cli);
		ok = verb == "add_list" ? c.add_list(ptr.package, ptr.section, ptr.option, ptr.value)
		                        : c.del_list(ptr.package, ptr.section, ptr.option, ptr.value);
	} else if (verb == "delete") {
		// `delete a.b.c=x` is refused, not taken as a request to delete one value; del_list does
		// that.
		if (ptr.has_value)
			return invalid(cli);
		ok = ptr.parts == 2 ? c.remove(ptr.package, ptr.section) : c.remove(ptr.package, ptr.section, ptr.option);
	} else if (verb == "rename") {
		if (!ptr.has_value)
			return invalid(cli);
		ok = ptr.parts == 2 ? c.rename(ptr.package, ptr.section, ptr.value)
		                    : c.rename(ptr.package, ptr.section, ptr.option, ptr.value);
	} else { // reorder
		char *end = nullptr;
		// A missing or empty value becomes -1 and is refused below. `3` parses to its end and
		// passes, `3x` leaves `end` at the x and fails, and the upper bound keeps the cast to int
		// in range. `end` stays null when strtol was not called.
		long pos = ptr.has_value && !ptr.value.empty() ? strtol(ptr.value.c_str(), &end, 10) : -1;
		if (ptr.parts != 2 || pos < 0 || pos > 0x7fffffff || (end && *end))
			return invalid(cli);
		ok = c.reorder(ptr.package, ptr.section, int(pos));
	}
	return ok ? DONE : failed(cli);
}

// Declared early because run and cmd_batch call each other.
int run(Cli &cli, const std::vector<std::string> &args);

int cmd_batch(Cli &cli, const std::vector<std::string> &args)
{
	if (args.size() != 1 || cli.in_batch)
		return USAGE;
	std::string text;
	// The input is read in full before the first command runs, so a read error leaves the store
	// untouched.
	if (!read_input(cli, text))
		return report(cli, uci::strerror(uci::ERR_IO));
	cli.in_batch = true;
	uci::detail::Lexer lex(text);
	std::vector<std::string> words;
	int rc = DONE;
	for (;;) {
		uci::detail::Lexer::Result r = lex.next(words);
		if (r == uci::detail::Lexer::END)
			break;
		if (r == uci::detail::Lexer::FAULT) {
			// Nothing after a syntax error can be split reliably, so the batch ends here; commands
			// before it have already run.
			rc = report(cli, "Parse error (" + lex.fault + ") at line " + std::to_string(lex.line) +
			                     ", byte " + std::to_string(lex.byte));
			break;
		}
		int one = run(cli, words);
		// A USAGE result must not leave the batch, or main would print the full usage text. The
		// message therefore also covers a known verb with the wrong number of arguments.
		if (one == USAGE)
			one = report(cli, "Unknown command");
		// A failed command does not stop the batch, but makes its final status FAILED.
		if (one != DONE)
			rc = FAILED;
		// Hands on the output of one command before the next one starts.
		fflush(stdout);
	}
	cli.in_batch = false;
	return rc;
}

// Dispatches on the exact verb, for main and for batch lines alike. No words at all, or an unknown
// verb, gives USAGE.
int run(Cli &cli, const std::vector<std::string> &args)
{
	if (args.empty())
		return USAGE;
	const std::string &verb = args[0];
	if (verb == "batch")
		return cmd_batch(cli, args);
	if (verb == "show")
		return cmd_show(cli, args);
	if (verb == "get")
		return cmd_get(cli, args);
	if (verb == "export")
		return cmd_export(cli, args);
	if (verb == "import")
		return cmd_import(cli, args);
	if (verb == "changes")
		return cmd_changes(cli, args);
	if (verb == "commit")
		return cmd_commit(cli, args);
	if (verb == "revert")
		return cmd_revert(cli, args);
	if (verb == "add")
		return cmd_add(cli, args);
	if (verb == "set" || verb == "add_list" || verb == "del_list" || verb == "delete" || verb == "rename" ||
	    verb == "reorder")
		return cmd_change(cli, args);
	return USAGE;
}

} // namespace

int main(int argc, char **argv)
{
	Cli cli;
	int c;
	// Silences getopt's own messages; a bad option prints the usage text instead.
	opterr = 0;
	// The leading '+' stops option parsing at the first other word, so words after the verb reach
	// the handler even if they start with '-'.
	while ((c = getopt(argc, argv, "+c:d:f:mnNp:P:qsSX")) != -1) {
		switch (c) {
		case 'c': cli.ctx.set_confdir(optarg); break;
		case 'd': cli.delimiter = optarg; break;
		case 'f': cli.input_file = optarg; break;
		case 'm': cli.merge = true; break;
		case 'n': cli.name_anonymous = true; break;
		case 'N': cli.name_anonymous = false; break;
		case 'p': cli.ctx.add_delta_path(optarg); break;
		case 'P': cli.ctx.set_savedir(optarg); break;
		case 'q': cli.quiet = true; break;
		case 's':
		case 'S': break;
		case 'X': cli.extended = false; break;
		default:
			fputs(usage_text, stderr);
			return 255;
		}
	}
	std::vector<std::string> args(argv + optind, argv + argc);
	int rc = run(cli, args);
	if (rc == USAGE) {
		fputs(usage_text, stderr);
		return 255;
	}
	// Buffered output may fail only when it is flushed, for example on a full disk. Checking here
	// keeps a command whose output was lost from ending with status 0.
	if (fflush(stdout) != 0 || ferror(stdout))
		return 1;
	return rc;
}
