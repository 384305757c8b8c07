// Command line of the LED manager: -h/--help and -p/--path.
#pragma once

#include <cstdio>
#include <string>

struct ledman_options {
	bool have_path = false;
	std::string path; // configuration directory of the binding package
};

// The help text, as -h prints it.
void print_help(FILE *out);

// Parses argv. Returns -1 when the daemon is to run with `opts`; otherwise
// the exit status, after the help text went to `out` or an error to `err`
// (an unknown option is followed by the help text on `out`). Arguments that
// are not options are ignored.
int parse_options(int argc, char **argv, ledman_options &opts, FILE *out, FILE *err);
