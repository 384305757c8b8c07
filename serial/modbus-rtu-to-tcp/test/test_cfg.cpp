// Settings: command-line options, usage text and the UCI package.
#include "gw_test.h"

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// One cfg_option call and its expected outcome. The name becomes the suffix of the generated test,
// so googletest needs it to be unique and made only of letters, digits or underscores.
struct OptionCase {
	const char *name;
	char letter;
	const char *arg;
	int result;
	const char *error; // the error line, for CFG_OPT_ERROR
};

class OptionTest : public GatewayTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, RangeAndErrorLine)
{
	const OptionCase &c = GetParam();
	// The error line starts with exename, and the ERR macro spells out the same name. The two have
	// to be changed together.
	exename = "modbus-rtu-to-tcp";
	// Starting as an empty string, the buffer can be compared even if cfg_option writes nothing;
	// an error row then fails on the text instead of reading indeterminate bytes.
	char err[2 * CFG_TEXT_SIZE] = "";
	EXPECT_EQ(cfg_option(c.letter, c.arg, err, sizeof(err)), c.result);
	// The text is compared for error rows only, so the empty strings in the accepted rows and in
	// the -h row are placeholders that are not checked.
	if (c.result == CFG_OPT_ERROR) {
		EXPECT_STREQ(err, c.error);
	}
}

// Joins adjacent string literals, so the argument has to be a literal itself.
#define ERR(text) "modbus-rtu-to-tcp: " text

// Most rows sit on a limit or one step beyond it. 4294967297 is 2^32 + 1, which would become 1 in
// 32 bits and pass as 1-128, so -C has to be tested before the value is narrowed. A pause of -1 is
// reported as 4294967295 because that option is handled as unsigned, whereas -T and -N report -1.
// The parity letter is shown in upper case, x as X, and a mode that is not exactly three
// characters long is refused as a whole.
INSTANTIATE_TEST_SUITE_P(
	Options, OptionTest,
	::testing::Values(
		OptionCase{"v0", 'v', "0", CFG_OPT_OK, ""}, OptionCase{"v9", 'v', "9", CFG_OPT_OK, ""},
		OptionCase{"v10", 'v', "10", CFG_OPT_ERROR, ERR("-v: invalid loglevel value (10, must be 0-9)")},
		OptionCase{"vneg", 'v', "-1", CFG_OPT_ERROR, ERR("-v: invalid loglevel value (-1, must be 0-9)")},
		OptionCase{"C0", 'C', "0", CFG_OPT_ERROR, ERR("-C: invalid maxconn value (0, must be 1-128)")},
		OptionCase{"C129", 'C', "129", CFG_OPT_ERROR, ERR("-C: invalid maxconn value (129, must be 1-128)")},
		OptionCase{"C128", 'C', "128", CFG_OPT_OK, ""},
		OptionCase{"Cbig", 'C', "4294967297", CFG_OPT_ERROR,
		           ERR("-C: invalid maxconn value (4294967297, must be 1-128)")},
		OptionCase{"N16", 'N', "16", CFG_OPT_ERROR, ERR("-N: invalid maxtry value (16, must be 0-15)")},
		OptionCase{"Nneg", 'N', "-1", CFG_OPT_ERROR, ERR("-N: invalid maxtry value (-1, must be 0-15)")},
		OptionCase{"N0", 'N', "0", CFG_OPT_OK, ""},
		OptionCase{"R0", 'R', "0", CFG_OPT_ERROR,
		           ERR("-R: invalid inter-request pause value (0, must be 1-10000)")},
		OptionCase{"Rneg", 'R', "-1", CFG_OPT_ERROR,
		           ERR("-R: invalid inter-request pause value (4294967295, must be 1-10000)")},
		OptionCase{"R10000", 'R', "10000", CFG_OPT_OK, ""},
		OptionCase{"W10001", 'W', "10001", CFG_OPT_ERROR,
		           ERR("-W: invalid response wait time value (10001, must be 1-10000)")},
		OptionCase{"W1", 'W', "1", CFG_OPT_OK, ""},
		OptionCase{"T1001", 'T', "1001", CFG_OPT_ERROR,
		           ERR("-T: invalid connection timeout value (1001, must be 0-1000)")},
		OptionCase{"Tneg", 'T', "-1", CFG_OPT_ERROR,
		           ERR("-T: invalid connection timeout value (-1, must be 0-1000)")},
		OptionCase{"T0", 'T', "0", CFG_OPT_OK, ""},
		OptionCase{"s9600", 's', "9600", CFG_OPT_OK, ""},
		OptionCase{"sblank", 's', "  9600", CFG_OPT_OK, ""},
		OptionCase{"sneg", 's', "-9600", CFG_OPT_OK, ""},
		OptionCase{"s14400", 's', "14400", CFG_OPT_OK, ""},
		OptionCase{"s0", 's', "0", CFG_OPT_ERROR, ERR("-s: invalid serial port speed (0)")},
		OptionCase{"strail", 's', "9600x", CFG_OPT_ERROR, ERR("-s: invalid serial port speed (9600x)")},
		OptionCase{"sletters", 's', "fast", CFG_OPT_ERROR, ERR("-s: invalid serial port speed (fast)")},
		OptionCase{"shex", 's', "0x2580", CFG_OPT_ERROR, ERR("-s: invalid serial port speed (0x2580)")},
		OptionCase{"m8e1", 'm', "8e1", CFG_OPT_OK, ""}, OptionCase{"m8O2", 'm', "8O2", CFG_OPT_OK, ""},
		OptionCase{"m7E1", 'm', "7E1", CFG_OPT_ERROR,
		           ERR("-m: invalid serial port character size (7, must be 8)")},
		OptionCase{"m8x1", 'm', "8x1", CFG_OPT_ERROR,
		           ERR("-m: invalid serial port parity (X, must be N, E or O)")},
		OptionCase{"m8N3", 'm', "8N3", CFG_OPT_ERROR,
		           ERR("-m: invalid serial port stop bits (3, must be 1 or 2)")},
		OptionCase{"m8N1x", 'm', "8N1x", CFG_OPT_ERROR, ERR("-m: invalid serial port mode ('8N1x')")},
		OptionCase{"mshort", 'm', "8N", CFG_OPT_ERROR, ERR("-m: invalid serial port mode ('8N')")},
		OptionCase{"h", 'h', nullptr, CFG_OPT_USAGE, ""}),
	[](const ::testing::TestParamInfo<OptionCase> &i) { return std::string(i.param.name); });

// Shows how option numbers are read: trailing letters are ignored (12abc gives 12), 0x marks
// hexadecimal and a leading 0 octal (010 gives 8). The serial speed is stricter, as the rows for
// -s above show: 9600x and 0x2580 are both refused.
TEST_F(GatewayTest, OptionValues)
{
	char err[256];
	struct {
		char letter;
		const char *arg;
	} opts[] = {{'C', "12abc"}, {'v', "0x5"}, {'N', "010"}, {'P', "66038"}, {'R', "250"},
	            {'W', "1500"},  {'T', "0"},   {'s', "9600"}, {'m', "8e1"},  {'A', "::"}};
	for (auto &o : opts)
		ASSERT_EQ(cfg_option(o.letter, o.arg, err, sizeof(err)), CFG_OPT_OK) << o.letter;
	EXPECT_EQ(cfg.maxconn, 12);
	EXPECT_EQ(cfg.dbglvl, 5);
	EXPECT_EQ(cfg.maxtry, 8);
	// 66038 is 65536 + 502, so its low 16 bits are port 502. The mask keeps this check independent
	// of the upper bits, which the field may still hold.
	EXPECT_EQ(cfg.serverport & 0xffff, 502);
	EXPECT_EQ(cfg.rqstpause, 250u);
	EXPECT_EQ(cfg.respwait, 1500u);
	EXPECT_EQ(cfg.conntimeout, 0);
	EXPECT_EQ(cfg.ttyspeed, 9600);
	// The mode is stored as typed. The lower-case parity letter is accepted but not converted.
	EXPECT_STREQ(cfg.ttymode, "8e1");
	EXPECT_STREQ(cfg.serveraddr, "::");
}

TEST_F(GatewayTest, PathOptions)
{
	char err[256];
	struct {
		char letter;
		const char *arg;
		// Taken from cfg when the table is built, before any option is handled. The later
		// comparison sees the new text because cfg_option writes it in place.
		const char *field;
		const char *want;
	} cases[] = {
		{'p', "ttyUSB0", cfg.ttyport, "/dev/ttyUSB0"},
		{'p', "/dev/ttyS1", cfg.ttyport, "/dev/ttyS1"},
		{'L', "gw.log", cfg.logname, "/var/log/gw.log"},
		{'L', "/tmp/x.log", cfg.logname, "/tmp/x.log"},
		{'L', "-", cfg.logname, ""},
		{'y', "/sys/class/gpio/gpio5/value", cfg.trxcntl_file, "/sys/class/gpio/gpio5/value"},
	};
	// A bare name gets a directory put in front, /dev/ for -p and /var/log/ for -L, while a path
	// starting with a slash stays as it is. A lone dash for -L leaves the log name empty. All rows
	// work on the same cfg, so a later row overwrites an earlier one.
	for (auto &c : cases) {
		ASSERT_EQ(cfg_option(c.letter, c.arg, err, sizeof(err)), CFG_OPT_OK);
		EXPECT_STREQ(c.field, c.want) << c.letter << " " << c.arg;
	}
	// The last table row, -y, left 2 here. Next -Y sets 3 and -t sets 1, so the latest of the
	// three options decides.
	EXPECT_EQ(cfg.trxcntl, 2);
	ASSERT_EQ(cfg_option('Y', "/x", err, sizeof(err)), CFG_OPT_OK);
	EXPECT_EQ(cfg.trxcntl, 3);
	ASSERT_EQ(cfg_option('t', nullptr, err, sizeof(err)), CFG_OPT_OK);
	EXPECT_EQ(cfg.trxcntl, 1);

	// A text beyond 1023 characters is cut.
	std::string longpath = "/" + std::string(2000, 'a');
	ASSERT_EQ(cfg_option('p', longpath.c_str(), err, sizeof(err)), CFG_OPT_OK);
	// The path is 2001 characters long and begins with a slash, so nothing is put in front of it.
	// What remains is 1023 characters and the terminating null byte.
	EXPECT_EQ(strlen(cfg.ttyport), 1023u);
}

TEST_F(GatewayTest, UsageShowsCompiledDefaults)
{
	char err[256];
	// -h after other options still shows the compiled defaults.
	cfg_option('C', "7", err, sizeof(err));
	testing::internal::CaptureStdout();
	usage_print("gw");
	std::string out = testing::internal::GetCapturedStdout();
	// The -C option had changed maxconn to 7. Finding the default here shows that usage_print
	// resets cfg itself and does not merely print other numbers.
	EXPECT_EQ(cfg.maxconn, DEFAULT_MAXCONN);
	// Compared byte for byte, including the blank at the end of the first usage line. A new
	// version number, default or range has to be entered here too. The argument "gw" appears in
	// the usage line only; the heading has its own fixed name.
	const char *want =
		"modbus-rtu-to-tcp-0.4.1\n"
		"\n"
		"Usage: gw [-h] [-d] [-L logfile] [-v level] [-c cfgfile] \n"
		"             [-p device] [-s speed] [-m mode]\n"
		"             [-t] [-y sysfsfile] [-Y sysfsfile]\n"
		"             [-A address] [-P port] [-C maxconn] [-N retries]\n"
		"             [-R pause] [-W wait] [-T timeout]\n"
		"\n"
		"Options:\n"
		"  -h         : this help\n"
		"  -d         : don't daemonize\n"
		"  -L logfile : set log file name (default /var/log/mbus.log, \n"
		"               '-' for logging to STDOUT only)\n"
		"  -v level   : set log level (0-9, default 2, 0 - errors only)\n"
		"  -c cfgfile : read configuration from cfgfile\n"
		"  -p device  : set serial port device name (default /dev/ttyS0)\n"
		"  -s speed   : set serial port speed (default 19200)\n"
		"  -m mode    : set serial port mode (default 8N1)\n"
		"  -A address : set TCP server address to bind (default 0.0.0.0)\n"
		"  -P port    : set TCP server port number (default 502)\n"
		"  -t         : enable RTS RS-485 data direction control using RTS\n"
		"  -y         : enable RTS RS-485 data direction control using sysfs file, active transmit\n"
		"  -Y         : enable RTS RS-485 data direction control using sysfs file, active receive\n"
		"  -C maxconn : set maximum number of simultaneous TCP connections\n"
		"               (1-128, default 32)\n"
		"  -N retries : set maximum number of request retries\n"
		"               (0-15, default 3, 0 - without retries)\n"
		"  -R pause   : set pause between requests in milliseconds\n"
		"               (1-10000, default 100)\n"
		"  -W wait    : set response wait time in milliseconds\n"
		"               (1-10000, default 500)\n"
		"  -T timeout : set connection timeout value in seconds\n"
		"               (0-1000, default 60, 0 - no timeout)\n";
	EXPECT_EQ(out, want);
}

/* The package. */

class PackageTest : public GatewayTest {
protected:
	// Ends in a slash, because write_package appends the file name directly to it.
	std::string confdir;

	void SetUp() override
	{
		GatewayTest::SetUp();
		confdir = dir + "/config/";
		mkdir(confdir.c_str(), 0755);
		// Refusal lines begin with exename, and REFUSED below expects exactly this name.
		exename = "modbus-rtu-to-tcp";
	}

	// Undoes the set-up in reverse: the package's data is released before the base fixture cleans
	// up.
	void TearDown() override
	{
		modbus_conf_free();
		GatewayTest::TearDown();
	}

	void write_package(const std::string &text)
	{
		// The temporary stream truncates the file when it opens and closes it at the end of this
		// statement. Each call therefore replaces the whole package, and the text is on file
		// before cfg_read_file runs.
		std::ofstream(confdir + "modbus-rtu-to-tcp") << text;
	}

	// The lines cfg_read_file prints.
	std::string read_package()
	{
		testing::internal::CaptureStdout();
		// The result is 1 for a missing package as well, so callers have to judge by the printed
		// text. ASSERT_EQ cannot be used in a function that returns a value, and leaving early
		// would keep the capture of stdout running.
		EXPECT_EQ(cfg_read_file(confdir.c_str()), 1);
		return testing::internal::GetCapturedStdout();
	}
};

// The whole output is compared, so the order of the fields and the underscore after some names
// count. The section of type global leaves no line in it.
TEST_F(PackageTest, ShippedDefaultsAndDump)
{
	write_package("config global 'global'\n\toption enabled '0'\n\n"
	              "config modbus_rtu_to_tcp 'gw'\n"
	              "\toption dbglvl '2'\n\toption logname 'mbus.log'\n\toption ttyport '/dev/tnt1'\n"
	              "\toption ttyspeed '115200'\n\toption ttymode '8N1'\n\toption trxcntl '0'\n"
	              "\toption serveraddr '0.0.0.0'\n\toption serverport '1502'\n\toption maxconn '32'\n"
	              "\toption maxtry '3'\n\toption conntimeout '60'\n\toption rqstpause '100'\n"
	              "\toption respwait '500'\n");
	std::string out = read_package();
	EXPECT_EQ(out, "New modbus_conf section 'gw'\n\tdbglvl: 2\n\tlogname: mbus.log\n\tttyport_: /dev/tnt1\n"
	               "\tttyspeed_: 115200\n\tttymode_: 8N1\n\ttrxcntl_: 0\n\ttrxcntl_file_: (null)\n"
	               "\tserveraddr: 0.0.0.0\n\tserverport: 1502\n\tmaxconn: 32\n\tmaxtry: 3\n"
	               "\tconntimeout: 60\n\trqstpause: 100\n\trespwait: 500\n");
	EXPECT_STREQ(cfg.ttyport, "/dev/tnt1");
	EXPECT_EQ(cfg.ttyspeed, 115200);
	EXPECT_EQ(cfg.serverport, 1502);
	EXPECT_STREQ(cfg.logname, "mbus.log");
	// The section has no trxcntl_file: the dump prints (null), while cfg holds an empty string.
	EXPECT_STREQ(cfg.trxcntl_file, "");
}

TEST_F(PackageTest, LastSectionWinsAndAnonymousName)
{
	write_package("config modbus_rtu_to_tcp\n\toption serverport '1502'\n\toption maxconn '4'\n"
	              "config other 'x'\n\toption maxconn '9'\n"
	              "config modbus_rtu_to_tcp\n\toption maxconn '8'\n\toption dbglvl '0x5'\n");
	std::string out = read_package();
	// UCI makes up the name of an anonymous section. Only its start, cfg, is matched because the
	// rest is not fixed here.
	size_t first = out.find("New modbus_conf section 'cfg");
	ASSERT_NE(first, std::string::npos) << out;
	EXPECT_NE(out.find("New modbus_conf section 'cfg", first + 1), std::string::npos) << out;
	// Sections are applied in file order, so 4 is replaced by 8. The 9 belongs to a section of
	// another type and is ignored.
	EXPECT_EQ(cfg.maxconn, 8);
	EXPECT_EQ(cfg.dbglvl, 5);
	// The second section lacks serverport: the first one's value stays.
	EXPECT_EQ(cfg.serverport, 1502);
}

// The directory exists but holds no package. The printed line is the only sign of failure, and cfg
// stays at its defaults.
TEST_F(PackageTest, MissingPackage)
{
	EXPECT_EQ(read_package(), "\nError getting configuration file\n");
	EXPECT_EQ(cfg.ttyspeed, DEFAULT_TTY_SPEED);
	EXPECT_EQ(cfg.maxconn, DEFAULT_MAXCONN);
}

struct NumberCase {
	const char *name;
	const char *options; // option lines of the section
	const char *dumped;  // a line the dump holds
	const char *refused; // a refusal line, or "" for none
	// A pointer to member lets one test body check whichever field the row names. It fits int32_t
	// fields only, so the unsigned rqstpause and respwait are tested separately below.
	int32_t cfg_rec::*field;
	// The value in cfg after the read; for a refused number this is the one that was kept.
	long long want;
};

class PackageNumberTest : public PackageTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(PackageNumberTest, Value)
{
	const NumberCase &c = GetParam();
	write_package(std::string("config modbus_rtu_to_tcp 'gw'\n") + c.options);
	std::string out = read_package();
	EXPECT_NE(out.find(c.dumped), std::string::npos) << out;
	if (*c.refused) {
		EXPECT_NE(out.find(c.refused), std::string::npos) << out;
	} else {
		// Builds the start of a refusal for this option alone: the tab is skipped and the name cut
		// at the first underscore or colon, so "\tttyspeed_: 0" gives "invalid ttyspeed". Other
		// refusals are allowed, since a section without maxconn always brings one. A name with an
		// underscore inside, such as trxcntl_file, would be cut too short.
		std::string option = c.dumped + 1;
		option = "invalid " + option.substr(0, option.find_first_of("_:"));
		EXPECT_EQ(out.find(option), std::string::npos) << out;
	}
	EXPECT_EQ(cfg.*c.field, c.want);
}

// The value is the number as parsed, not the option's text, so 'many' appears as 0. The section
// name is fixed, which is why the packages that expect this line call their section gw.
#define REFUSED(opt, val, range, kept) \
	"modbus-rtu-to-tcp: section 'gw': invalid " opt " value (" val ", must be " range "), keeping " kept "\n"

// A missing option, a word and a number with trailing letters all read as 0, unlike -C, which
// takes 12abc as 12. What follows depends on the field. For maxconn 0 is out of range and 32
// stays; for maxtry and conntimeout 0 is valid and replaces the default. A missing ttyspeed or
// serverport keeps its default silently, but a word for ttyspeed is refused. Port 65536 is refused
// because its low 16 bits are zero, while 66038 is stored whole.
INSTANTIATE_TEST_SUITE_P(
	Numbers, PackageNumberTest,
	::testing::Values(
		NumberCase{"maxconn_word", "\toption maxconn 'many'\n", "\tmaxconn: 0\n", REFUSED("maxconn", "0", "1-128", "32"),
		           &cfg_rec::maxconn, 32},
		NumberCase{"maxconn_absent", "", "\tmaxconn: 0\n", REFUSED("maxconn", "0", "1-128", "32"), &cfg_rec::maxconn, 32},
		NumberCase{"maxconn_trailing", "\toption maxconn '12abc'\n", "\tmaxconn: 0\n",
		           REFUSED("maxconn", "0", "1-128", "32"), &cfg_rec::maxconn, 32},
		NumberCase{"maxconn_hex", "\toption maxconn '0x10'\n", "\tmaxconn: 16\n", "", &cfg_rec::maxconn, 16},
		NumberCase{"maxconn_octal", "\toption maxconn '010'\n", "\tmaxconn: 8\n", "", &cfg_rec::maxconn, 8},
		NumberCase{"maxconn_129", "\toption maxconn '129'\n", "\tmaxconn: 129\n",
		           REFUSED("maxconn", "129", "1-128", "32"), &cfg_rec::maxconn, 32},
		NumberCase{"conntimeout_absent", "", "\tconntimeout: 0\n", "", &cfg_rec::conntimeout, 0},
		NumberCase{"conntimeout_negative", "\toption conntimeout '-5'\n", "\tconntimeout: -5\n",
		           REFUSED("conntimeout", "-5", "0-1000", "60"), &cfg_rec::conntimeout, 60},
		NumberCase{"maxtry_absent", "", "\tmaxtry: 0\n", "", &cfg_rec::maxtry, 0},
		NumberCase{"maxtry_16", "\toption maxtry '16'\n", "\tmaxtry: 16\n", REFUSED("maxtry", "16", "0-15", "3"),
		           &cfg_rec::maxtry, 3},
		NumberCase{"trxcntl_absent", "\toption trxcntl 'x'\n", "\ttrxcntl_: 0\n", "", &cfg_rec::trxcntl, 0},
		NumberCase{"trxcntl_one", "\toption trxcntl '1'\n", "\ttrxcntl_: 1\n", "", &cfg_rec::trxcntl, 1},
		NumberCase{"ttyspeed_absent", "", "\tttyspeed_: 0\n", "", &cfg_rec::ttyspeed, DEFAULT_TTY_SPEED},
		NumberCase{"ttyspeed_word", "\toption ttyspeed 'fast'\n", "\tttyspeed_: 0\n",
		           REFUSED("ttyspeed", "0", "non-zero", "19200"), &cfg_rec::ttyspeed, DEFAULT_TTY_SPEED},
		NumberCase{"ttyspeed_9600", "\toption ttyspeed ' 9600'\n", "\tttyspeed_: 9600\n", "", &cfg_rec::ttyspeed,
		           9600},
		NumberCase{"serverport_absent", "", "\tserverport: 0\n", "", &cfg_rec::serverport, DEFAULT_SERVER_PORT},
		NumberCase{"serverport_65536", "\toption serverport '65536'\n", "\tserverport: 65536\n",
		           REFUSED("serverport", "65536", "non-zero in its low 16 bits", "502"), &cfg_rec::serverport,
		           DEFAULT_SERVER_PORT},
		NumberCase{"serverport_wrap", "\toption serverport '66038'\n", "\tserverport: 66038\n", "",
		           &cfg_rec::serverport, 66038}),
	[](const ::testing::TestParamInfo<NumberCase> &i) { return std::string(i.param.name); });

TEST_F(PackageTest, UnsignedFieldsAndLevels)
{
	write_package("config modbus_rtu_to_tcp 'gw'\n\toption rqstpause '0'\n\toption respwait '250'\n"
	              "\toption dbglvl '12'\n");
	std::string out = read_package();
	EXPECT_NE(out.find(REFUSED("rqstpause", "0", "1-10000", "100")), std::string::npos) << out;
	// Too high a level ends at the upper limit, 9, and not at the value set before, unlike
	// rqstpause, which stays at 100.
	EXPECT_NE(out.find(REFUSED("dbglvl", "12", "0-9", "9")), std::string::npos) << out;
	EXPECT_EQ(cfg.rqstpause, 100u);
	EXPECT_EQ(cfg.respwait, 250u);
	EXPECT_EQ(cfg.dbglvl, 9);
}

TEST_F(PackageTest, TextsCopiedAndCut)
{
	// Well beyond the 1023 characters that a text setting holds, so both the stored text and the
	// dumped one have to be cut.
	std::string longaddr(3000, 'x');
	write_package("config modbus_rtu_to_tcp 'gw'\n\toption ttyport 'ttyUSB0'\n\toption logname 'other.log'\n"
	              "\toption serveraddr '" + longaddr + "'\n\toption trxcntl_file '/sys/x'\n");
	std::string out = read_package();
	// No conversion of -p or -L: the texts are taken as they stand.
	EXPECT_STREQ(cfg.ttyport, "ttyUSB0");
	EXPECT_STREQ(cfg.logname, "other.log");
	EXPECT_STREQ(cfg.trxcntl_file, "/sys/x");
	EXPECT_EQ(strlen(cfg.serveraddr), 1023u);
	// The dump shows a text of at most 1023 characters too.
	EXPECT_NE(out.find("\tserveraddr: " + longaddr.substr(0, 1023) + "\n"), std::string::npos);
	// A section without the text keeps what is set.
	write_package("config modbus_rtu_to_tcp 'gw'\n\toption maxconn '3'\n");
	// This second read works on the cfg left by the first. The dump describes the new section
	// alone and prints (null), yet the earlier texts remain set.
	out = read_package();
	EXPECT_NE(out.find("\tserveraddr: (null)\n"), std::string::npos);
	EXPECT_STREQ(cfg.ttyport, "ttyUSB0");
}

} // namespace
