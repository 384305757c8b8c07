// The command line: help, the configuration directory, unknown options and
// missing values.
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string HELP =
	"Usage: led [options]\n"
	"\n"
	"LED Daemon\n"
	"\n"
	"\n"
	"    -h, --help        show this help message and exit\n"
	"    -p, --path=<str>  Path to configuration file\n"
	"\n"
	"\n";

// An in-memory FILE that collects what the parser prints. open_memstream keeps the addresses of
// buf and len, so both must be declared before f, or their own initialisers would run after it.
// close() has to come before the destructor, because fclose may still update the buffer that free
// releases.
struct Stream {
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	~Stream() { free(buf); }
	std::string text()
	{
		// buf and len are only sure to be current after a flush or a close.
		fflush(f);
		return std::string(buf, len);
	}
	void close() { fclose(f); f = nullptr; }
};

struct Case {
	const char *name;
	std::vector<const char *> args; // after the program name
	int status;                     // -1: the daemon runs
	bool have_path;
	const char *path;
	std::string out, err;
};

class Options : public ::testing::TestWithParam<Case> {};

TEST_P(Options, Parse)
{
	const Case &c = GetParam();
	std::vector<char *> argv{const_cast<char *>("/usr/bin/ledman")};
	for (const char *a : c.args)
		argv.push_back(const_cast<char *>(a));
	// As for main, a null pointer ends the array and the count leaves it out: the single argument
	// -h gives a count of 2 and three entries.
	argv.push_back(nullptr);
	Stream out, err;
	ledman_options opts;
	int st = parse_options(int(argv.size()) - 1, argv.data(), opts, out.f, err.f);
	EXPECT_EQ(st, c.status);
	EXPECT_EQ(opts.have_path, c.have_path);
	EXPECT_EQ(opts.path, c.path);
	EXPECT_EQ(out.text(), c.out);
	EXPECT_EQ(err.text(), c.err);
	out.close();
	err.close();
}

// Arguments are taken from left to right and what was read before a stop is kept, so a path given
// before -h or before an unknown option stays in opts. An unknown option prints the help to out
// and the error to err; a missing or empty value prints the error only.
const Case cases[] = {
	{"none", {}, -1, false, "", "", ""},
	{"help_short", {"-h"}, 0, false, "", HELP, ""},
	{"help_long", {"--help"}, 0, false, "", HELP, ""},
	{"help_after_path", {"-p", "/tmp/x", "-h"}, 0, true, "/tmp/x", HELP, ""},
	{"path_next_argument", {"-p", "/tmp/x"}, -1, true, "/tmp/x", "", ""},
	{"path_attached", {"-p/tmp/x"}, -1, true, "/tmp/x", "", ""},
	{"path_long_equals", {"--path=/tmp/x"}, -1, true, "/tmp/x", "", ""},
	{"path_long_next", {"--path", "/tmp/x"}, -1, true, "/tmp/x", "", ""},
	{"path_last_wins", {"-p", "/a", "--path=/b"}, -1, true, "/b", "", ""},
	{"path_takes_dash_value", {"-p", "-h"}, -1, true, "-h", "", ""},
	{"non_options_ignored", {"foo", "-", "bar"}, -1, false, "", "", ""},
	{"double_dash_ends_options", {"--", "-x"}, -1, false, "", "", ""},
	{"unknown_short", {"-x"}, 1, false, "", HELP, "error: unknown option `-x`\n"},
	{"unknown_grouped", {"-xh"}, 1, false, "", HELP, "error: unknown option `-xh`\n"},
	{"unknown_long", {"--verbose"}, 1, false, "", HELP, "error: unknown option `--verbose`\n"},
	{"long_prefix_is_not_path", {"--pathx=/a"}, 1, false, "", HELP, "error: unknown option `--pathx=/a`\n"},
	{"help_takes_no_value", {"--help=1"}, 1, false, "", HELP, "error: unknown option `--help=1`\n"},
	{"unknown_after_path", {"-p", "/a", "-q"}, 1, true, "/a", HELP, "error: unknown option `-q`\n"},
	{"path_without_value", {"-p"}, 1, false, "", "", "error: option `-p` requires a value\n"},
	{"path_long_without_value", {"--path"}, 1, false, "", "", "error: option `--path` requires a value\n"},
	{"path_long_empty_value", {"--path="}, 1, false, "", "", "error: option `--path` requires a value\n"},
	{"path_empty_value", {"-p", ""}, 1, false, "", "", "error: option `-p` requires a value\n"},
};

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(cases),
	[](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(Help, OptionHelpStartsInColumn23)
{
	Stream out;
	print_help(out.f);
	std::string text = out.text();
	out.close();
	for (const char *help : {"show this help", "Path to configuration"}) {
		size_t at = text.find(help);
		ASSERT_NE(at, std::string::npos);
		// Start of the line that holds the help text. The option part fills 22 characters, 4 + 10
		// + 8 for -h and 4 + 16 + 2 for -p, so the text starts in column 23 counted from 1.
		size_t line = text.rfind('\n', at) + 1;
		EXPECT_EQ(at - line + 1, 23u) << help;
	}
}

} // namespace
