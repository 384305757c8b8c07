// Parsers of the modem's answers and the line dispatch of an exchange.
#include "at_channel.h"
#include "update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A record that has been polled before, so that "unchanged" shows.
modem_status polled()
{
	// These values differ from a fresh record's empty texts and zeros, so a handler that clears a
	// field is noticed as well as one that sets it. Blanks and quotes belong to the stored values:
	// net_type keeps the blank after the colon and its quotes, just as the qnwinfo_lte row expects
	// them from parse_qnwinfo.
	modem_status m;
	m.imei = "866758041234567";
	m.net_type = " \"FDD LTE\"";
	m.rssi = -77;
	m.registration = "registered home";
	m.registration_code = 1;
	m.plmn_code = "\"22801\"";
	m.band = "\"LTE BAND 3\"";
	m.plmn_description = "\"Old Net\"";
	m.roaming = "false";
	m.data_connectivity = "connected";
	m.sim_status = " READY";
	m.port = "/dev/ttyUSB3";
	m.device = "LTE1";
	m.active = true;
	return m;
}

// Looks a field up by its name and gives it as text, so that one table of string pairs can hold
// expectations for texts and numbers alike: an rssi of -51 is compared as "-51". A field that a
// new row wants to check needs its own line here.
std::string field(const modem_status &m, const std::string &name)
{
	if (name == "imei") return m.imei;
	if (name == "net_type") return m.net_type;
	if (name == "rssi") return std::to_string(m.rssi);
	if (name == "registration") return m.registration;
	if (name == "registration_code") return std::to_string(m.registration_code);
	if (name == "plmn_code") return m.plmn_code;
	if (name == "band") return m.band;
	if (name == "plmn_description") return m.plmn_description;
	if (name == "roaming") return m.roaming;
	if (name == "data_connectivity") return m.data_connectivity;
	if (name == "sim_status") return m.sim_status;
	// ADD_FAILURE records the failure without ending the test. A misspelt name therefore fails
	// even where the row expects an empty value, which the return below would otherwise satisfy.
	ADD_FAILURE() << "no field " << name;
	return "";
}

// The piece runs from the first run of colons to the next colon or the line's end, so "a::b:c"
// gives "b". The blank after the colon stays in it: "+CPIN: " still has a piece, a single blank,
// while "+CPIN:" has none.
TEST(SecondField, Pieces)
{
	struct {
		const char *line;
		bool found;
		const char *piece;
	} cases[] = {
		{"+CPIN: READY", true, " READY"},
		{"+CME ERROR: 10", true, " 10"},
		{"+CPIN: ", true, " "},
		{"a::b:c", true, "b"},
		{"+QNWINFO: \"FDD LTE\",\"22801\"", true, " \"FDD LTE\",\"22801\""},
		{"OK", false, ""},
		{"+CPIN:", false, ""},
		{"+CPIN::", false, ""},
	};
	for (auto &c : cases) {
		// The text in out is compared only when a piece is expected. For the other lines the
		// return value alone is checked.
		std::string out = "untouched";
		EXPECT_EQ(second_field(c.line, out), c.found) << c.line;
		if (c.found) {
			EXPECT_EQ(out, c.piece) << c.line;
		}
	}
}

// Commas separate in runs, so empty parameters vanish and later ones move up: ",,a,,,b," gives
// two. Quotes do not protect a comma, and the array holds four: in the first row the fifth
// parameter, 7, is dropped.
TEST(SplitFields, Parameters)
{
	struct {
		const char *text;
		std::vector<std::string> params;
	} cases[] = {
		{" 2,1,\"1A2B\",\"0C1D2E3\",7", {" 2", "1", "\"1A2B\"", "\"0C1D2E3\""}},
		{" \"FDD LTE\",\"22801\",\"LTE BAND 3\",1650", {" \"FDD LTE\"", "\"22801\"", "\"LTE BAND 3\"", "1650"}},
		{",,a,,,b,", {"a", "b"}},
		{" 0,0,\"Net, Inc\",7", {" 0", "0", "\"Net", " Inc\""}},
		{"", {}},
		{",,,", {}},
		{" 1", {" 1"}},
	};
	for (auto &c : cases) {
		std::string out[4];
		int n = split_fields(c.text, out);
		// The count must stop the test here when it is wrong, because the loop below uses n to
		// index both out and c.params, and a larger n would read past the expected list.
		ASSERT_EQ(n, (int)c.params.size()) << c.text;
		for (int i = 0; i < n; i++)
			EXPECT_EQ(out[i], c.params[i]) << c.text;
	}
}

// One answer line and its expected effect. The line is passed whole, with its "+CSQ:" or other
// prefix, since the handlers look for the parameters themselves. Fields that a row leaves out of
// expect are not checked.
struct ParserCase {
	const char *name;
	line_handler handler;
	const char *line;
	std::vector<std::pair<std::string, std::string>> expect; // fields after the line
	const char *output;                                      // what the handler prints
};

// The fixture holds no state. Each row runs as a test of its own, with its own record from
// polled().
class Parser : public ::testing::TestWithParam<ParserCase> {};

TEST_P(Parser, SetsFields)
{
	const ParserCase &c = GetParam();
	modem_status m = polled();
	// Capturing begins just before the handler and ends before the first expectation, so the text
	// compared is the handler's alone and failure messages still reach the terminal.
	testing::internal::CaptureStdout();
	c.handler(m, c.line);
	std::string out = testing::internal::GetCapturedStdout();
	for (auto &kv : c.expect)
		EXPECT_EQ(field(m, kv.first), kv.second) << kv.first;
	EXPECT_EQ(out, c.output);
}

// For +CSQ the expected rssi is -113 + 2 * n: 20 gives -73 and 31 gives -51. 99 gives the floor of
// -113, while 32 and -1 leave the old -77 and print nothing. For +CREG the status is the second
// parameter, as in "2,5", except when a quoted text stands there: in "5,\"1A2B\"" it is the first.
// With a lone "2" the old registration stays. A missing parameter does not always keep the old
// value: +COPS then empties the name and +CGATT reports disconnected.
const ParserCase parser_cases[] = {
	{"cpin_ready", parse_cpin, "+CPIN: READY", {{"sim_status", " READY"}}, "SIM Status:  READY\n"},
	{"cpin_pin", parse_cpin, "+CPIN: SIM PIN", {{"sim_status", " SIM PIN"}}, "SIM Status:  SIM PIN\n"},
	{"imei_15", parse_imei, "861234567890123", {{"imei", "861234567890123"}},
	 "Checking IMEI: 861234567890123\nFound new IMEI 861234567890123\n"},
	{"imei_any_15", parse_imei, "ABCDEFGHIJKLMNO", {{"imei", "ABCDEFGHIJKLMNO"}},
	 "Checking IMEI: ABCDEFGHIJKLMNO\nFound new IMEI ABCDEFGHIJKLMNO\n"},
	{"imei_14", parse_imei, "86123456789012", {{"imei", "866758041234567"}},
	 "Checking IMEI: 86123456789012\nError in reading IMEI\n"},
	{"imei_16", parse_imei, "8612345678901234", {{"imei", "866758041234567"}},
	 "Checking IMEI: 8612345678901234\nError in reading IMEI\n"},
	{"csq_31", parse_csq, "+CSQ: 31,99", {{"rssi", "-51"}}, "RSSI: -51\n"},
	{"csq_0", parse_csq, "+CSQ: 0,99", {{"rssi", "-113"}}, "RSSI: -113\n"},
	{"csq_20", parse_csq, "+CSQ: 20,0", {{"rssi", "-73"}}, "RSSI: -73\n"},
	{"csq_99_unknown", parse_csq, "+CSQ: 99,99", {{"rssi", "-113"}}, "RSSI: -113\n"},
	{"csq_32_ignored", parse_csq, "+CSQ: 32,99", {{"rssi", "-77"}}, ""},
	{"csq_negative_ignored", parse_csq, "+CSQ: -1,99", {{"rssi", "-77"}}, ""},
	{"csq_no_param", parse_csq, "+CSQ:", {{"rssi", "-77"}}, ""},
	{"creg_home", parse_creg, "+CREG: 2,1,\"1A2B\",\"0C1D2E3\",7",
	 {{"registration_code", "1"}, {"registration", "registered home"}, {"roaming", "false"}},
	 "CREG Response is  2,1,\"1A2B\",\"0C1D2E3\",7\nReg Code: 1\n"},
	{"creg_roaming", parse_creg, "+CREG: 2,5,\"1A2B\",\"0C1D2E3\",7",
	 {{"registration_code", "5"}, {"registration", "registered roaming"}, {"roaming", "true"}},
	 "CREG Response is  2,5,\"1A2B\",\"0C1D2E3\",7\nReg Code: 5\n"},
	{"creg_searching", parse_creg, "+CREG: 2,2",
	 {{"registration_code", "2"}, {"registration", "searching"}, {"roaming", "false"}},
	 "CREG Response is  2,2\nReg Code: 2\n"},
	{"creg_not_registered", parse_creg, "+CREG: 0,0", {{"registration", "not registered"}},
	 "CREG Response is  0,0\nReg Code: 0\n"},
	{"creg_denied", parse_creg, "+CREG: 2,3", {{"registration", "denied"}}, "CREG Response is  2,3\nReg Code: 3\n"},
	{"creg_unknown", parse_creg, "+CREG: 2,4", {{"registration", "unknown"}}, "CREG Response is  2,4\nReg Code: 4\n"},
	{"creg_7_error", parse_creg, "+CREG: 2,7",
	 {{"registration_code", "7"}, {"registration", "error"}, {"roaming", "false"}},
	 "CREG Response is  2,7\nReg Code: 7\n"},
	{"creg_mode_only", parse_creg, "+CREG: 2",
	 {{"registration_code", "1"}, {"registration", "registered home"}}, "CREG Response is  2\n"},
	{"creg_report_status_first", parse_creg, "+CREG: 5,\"1A2B\",\"0C1D2E3\",7",
	 {{"registration_code", "5"}, {"registration", "registered roaming"}, {"roaming", "true"}},
	 "CREG Response is  5,\"1A2B\",\"0C1D2E3\",7\nReg Code: 5\n"},
	{"cops_name", parse_cops, "+COPS: 0,0,\"Swisscom\",7", {{"plmn_description", "\"Swisscom\""}},
	 "COPS: \"Swisscom\"\n"},
	{"cops_comma_in_name", parse_cops, "+COPS: 0,0,\"Net, Inc\",7", {{"plmn_description", "\"Net"}},
	 "COPS: \"Net\n"},
	{"cops_mode_only", parse_cops, "+COPS: 0", {{"plmn_description", ""}}, "COPS: (null)\n"},
	{"cgatt_1", parse_cgatt, "+CGATT: 1", {{"data_connectivity", "connected"}}, "Data:  1\n"},
	{"cgatt_0", parse_cgatt, "+CGATT: 0", {{"data_connectivity", "disconnected"}}, "Data:  0\n"},
	{"cgatt_none", parse_cgatt, "+CGATT:", {{"data_connectivity", "disconnected"}}, "Data: (null)\n"},
	{"qnwinfo_lte", parse_qnwinfo, "+QNWINFO: \"TDD LTE\",\"46000\",\"LTE BAND 41\",40936",
	 {{"net_type", " \"TDD LTE\""}, {"plmn_code", "\"46000\""}, {"band", "\"LTE BAND 41\""}},
	 "Network type:  \"TDD LTE\"\nPLMN: \"46000\"\nBand: \"LTE BAND 41\"\n"},
	{"qnwinfo_no_service", parse_qnwinfo, "+QNWINFO: No Service",
	 {{"net_type", " \"FDD LTE\""}, {"plmn_code", "\"22801\""}, {"band", "\"LTE BAND 3\""}}, ""},
};

// The row's name becomes the end of the test's name, as in Answers/Parser.SetsFields/csq_31.
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, Parser, ::testing::ValuesIn(parser_cases),
                         [](const ::testing::TestParamInfo<ParserCase> &i) { return std::string(i.param.name); });

// A code without an entry gives an empty text, not a null pointer, and EXPECT_STREQ tells the two
// apart. The tables are separate: 10 is looked up among the CME codes and 512 among the CMS codes.
TEST(ErrorTables, Lookups)
{
	struct {
		const char *(*table)(int);
		int code;
		const char *text;
	} cases[] = {
		{cme_error_text, 0, "Phone failure"},
		{cme_error_text, 10, "SIM not inserted"},
		{cme_error_text, 32, "Network not allowed - emergency calls only"},
		{cme_error_text, 47, "Corporate personalization PUK required"},
		{cme_error_text, 8, ""},
		{cme_error_text, 99, ""},
		{cms_error_text, 3, ""},
		{cms_error_text, 300, "ME failure"},
		{cms_error_text, 512, "SIM not ready"},
		{cms_error_text, 529, "MO SMS is not allow"},
		{cms_error_text, 516, ""},
	};
	for (auto &c : cases)
		EXPECT_STREQ(c.table(c.code), c.text) << c.code;
}

// A number is replaced by its table text, and one without an entry, 99 or -3, empties the status.
// Anything else is taken as the message itself, with the blanks around it removed: "  SIM busy  "
// becomes "SIM busy".
TEST(ErrorLines, SetSimStatus)
{
	struct {
		bool cms;
		const char *line;
		const char *sim_status;
	} cases[] = {
		{false, "+CME ERROR: 10", "SIM not inserted"},
		{false, "+CME ERROR: 14", "SIM busy"},
		{false, "+CME ERROR: 99", ""},
		{false, "+CME ERROR: -3", ""},
		{false, "+CME ERROR: SIM not inserted", "SIM not inserted"},
		{false, "+CME ERROR:   SIM busy  ", "SIM busy"},
		{false, "+CME ERROR: ", ""},
		{true, "+CMS ERROR: 512", "SIM not ready"},
		{true, "+CMS ERROR: 3", ""},
		{true, "+CMS ERROR: 310", "SIM not inserted"},
		{true, "+CMS ERROR: SMS storage full", "SMS storage full"},
	};
	for (auto &c : cases) {
		// A new record for each row starts with " READY", so an expected empty status proves that
		// the handler overwrote it.
		modem_status m = polled();
		(c.cms ? on_cms_error : on_cme_error)(m, c.line);
		EXPECT_EQ(m.sim_status, c.sim_status) << c.line;
	}
}

// An error line counts as ended once a CR or LF follows it. Before that, "+CME ERROR: 1" may be
// the first part of "+CME ERROR: 10", and stopping there would give the wrong code. The OK mark is
// matched with both of its line-end characters, so "OK\r" has to wait for more.
TEST(AnswerComplete, EndsOnlyOnEndedLines)
{
	struct {
		const char *reply;
		bool complete;
	} cases[] = {
		{"\r\nOK\r\n", true},
		{"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", true},
		{"\r\n+CSQ: 20,99\r\n\r\nOK\r", false},
		{"\r\n+CSQ: 20,99\r\n", false},
		{"\r\n+CME ERROR: 1", false},
		{"\r\n+CME ERROR: 10\r", true},
		{"\r\n+CMS ERROR: 51", false},
		{"\r\n+CMS ERROR: 512\n", true},
		{"\r\nERROR\r\n", true},
		{"\r\nERROR", false},
		{"", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(answer_complete(c.reply, "OK\r\n"), c.complete) << c.reply;
}

// Shared by record_line and the dispatch test, because a handler gets just the record and the line
// and has no parameter for collecting results.
std::vector<std::string> seen;

void record_line(modem_status &, const char *line)
{
	// The vector keeps a string copy, so the recorded line does not depend on the caller's buffer
	// after the handler returns.
	seen.push_back(line);
}

TEST(ParseResponse, Dispatch)
{
	struct {
		const char *reply;
		const char *prefix;
		bool handler;
		std::vector<std::string> lines; // given to the handler
		const char *sim_status;         // after the dispatch
	} cases[] = {
		// "OK" is too short for a handler; lines split on runs of CR and LF.
		{"\r\nOK\r\n", "", true, {}, " READY"},
		{"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", "+CSQ: ", true, {"+CSQ: 20,99"}, " READY"},
		{"\n\n\r\rab\r\nabc\n", "", true, {"abc"}, " READY"},
		// The prefix may stand anywhere in a line.
		{"\r\nxx+CSQ: 1,2\r\n", "+CSQ: ", true, {"xx+CSQ: 1,2"}, " READY"},
		// Error lines go to the error handling unless the prefix is empty.
		{"\r\n+CME ERROR: 10\r\n", "+CPIN: ", true, {}, "SIM not inserted"},
		{"\r\n+CMS ERROR: 512\r\n", "+CSQ: ", true, {}, "SIM not ready"},
		{"\r\n+CME ERROR: 10\r\n", "", true, {"+CME ERROR: 10"}, " READY"},
		{"\r\n+CME ERROR: 10\r\n", "", false, {}, " READY"},
		{"\r\nERROR\r\n", "+CPIN: ", true, {}, " READY"},
		// Every line is examined: the last error wins, both reports are handled.
		{"\r\n+CREG: 1,\"1A\",\"2B\",7\r\n+CME ERROR: 3\r\n+CREG: 2,5\r\n+CME ERROR: 4\r\n", "+CREG: ", true,
		 {"+CREG: 1,\"1A\",\"2B\",7", "+CREG: 2,5"}, "Operation not supported"},
	};
	for (auto &c : cases) {
		modem_status m = polled();
		// The list is global and would otherwise still hold the previous row's lines.
		seen.clear();
		// Rows without a handler pass nullptr, which must be accepted even when a line matches the
		// prefix.
		parse_response(m, c.reply, c.prefix, c.handler ? record_line : nullptr);
		EXPECT_EQ(seen, c.lines) << c.reply;
		EXPECT_EQ(m.sim_status, c.sim_status) << c.reply;
	}
}

// Codes 0 to 5 have their own texts. 6 is the first one past them and gives "error", as do larger
// and negative codes, so a status taken from the modem needs no range check before the lookup.
TEST(RegistrationTable, Texts)
{
	const char *texts[] = {"not registered", "registered home", "searching", "denied", "unknown",
	                       "registered roaming", "error"};
	for (int i = 0; i <= 6; i++)
		EXPECT_STREQ(registration_text(i), texts[i]);
	EXPECT_STREQ(registration_text(-1), "error");
	EXPECT_STREQ(registration_text(11), "error");
}

} // namespace
