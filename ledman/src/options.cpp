/*
 * Parses the command line and prints the help in fixed columns. parse_options walks argv once:
 * help or an error ends it with an exit status, while a path is stored and the walk goes on, so
 * the last path given wins. The two error helpers return the status 1, which parse_options hands
 * on.
 */
#include "options.h"

#include <cstring>

namespace {

const char *const USAGE = "led [options]";
const char *const DESCRIPTION = "LED Daemon";
const int HELP_COLUMN = 23; // 1-based column where an option's help starts

struct option_help {
	const char *forms;
	const char *help;
};

const option_help option_lines[] = {
	{"-h, --help", "show this help message and exit"},
	{"-p, --path=<str>", "Path to configuration file"},
};

int missing_value(FILE *err, bool long_form)
{
	if (long_form)
		fprintf(err, "error: option `--%s` %s\n", "path", "requires a value");
	else
		fprintf(err, "error: option `-%c` %s\n", 'p', "requires a value");
	return 1;
}

int unknown_option(FILE *out, FILE *err, const char *arg)
{
	fprintf(err, "error: unknown option `%s`\n", arg);
	print_help(out);
	return 1;
}

} // namespace

void print_help(FILE *out)
{
	fprintf(out, "Usage: %s\n", USAGE);
	fprintf(out, "\n%s\n", DESCRIPTION);
	fprintf(out, "\n\n");
	for (const option_help &o : option_lines) {
		int len = fprintf(out, "    %s", o.forms);
		// fprintf returns the characters printed: "-h, --help" with its indent makes 14, so 8
		// blanks follow and the help starts in column 23.
		int pad = HELP_COLUMN - 1 - len;
		fprintf(out, "%*s%s\n", pad > 1 ? pad : 1, "", o.help);
	}
	fprintf(out, "\n\n");
}

int parse_options(int argc, char **argv, ledman_options &opts, FILE *out, FILE *err)
{
	for (int i = 1; i < argc; i++) {
		const char *arg = argv[i];
		if (arg[0] != '-' || arg[1] == '\0')
			continue; // not an option
		const char *value = nullptr;
		bool long_form = false;
		if (arg[1] == '-') {
			const char *name = arg + 2;
			if (*name == '\0')
				break; // "--": the rest are not options
			long_form = true;
			if (strcmp(name, "help") == 0) {
				print_help(out);
				return 0;
			}
			// Accepts exactly "path" or "path=..."; "--pathx" is unknown. Reading name[4] is in
			// bounds because the first four characters matched.
			if (strncmp(name, "path", 4) != 0 || (name[4] != '\0' && name[4] != '='))
				return unknown_option(out, err, arg);
			if (name[4] == '=')
				value = name + 5;
			else if (i + 1 < argc)
				value = argv[++i];
		} else {
			// Short options may be grouped (-hp); -p takes the rest of the
			// argument, or else the next one.
			const char *p = arg + 1;
			for (; *p; p++) {
				if (*p == 'h') {
					print_help(out);
					return 0;
				}
				if (*p != 'p')
					return unknown_option(out, err, arg);
				// "-pdir" gives "dir"; a bare "-p" takes the next argument, even one that starts
				// with a dash.
				if (p[1] != '\0')
					value = p + 1;
				else if (i + 1 < argc)
					value = argv[++i];
				break;
			}
		}
		// Also catches "--path=", whose value is present but empty.
		if (!value || *value == '\0')
			return missing_value(err, long_form);
		opts.have_path = true;
		opts.path = value;
	}
	return -1;
}
