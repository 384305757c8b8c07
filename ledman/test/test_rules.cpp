// The LED state rules on LED directories laid out as the LED class has them:
// access technology classes, the signal and network LED tables, change
// detection, the status reply's faults, and the activity LED binding.
#include "bindings.h"
#include "leds.h"
#include "rules.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Files = std::map<std::string, std::string>;

// The attributes that LedTree::files reads back. The list must name the same files as
// initial_files, because the two maps are compared whole; a write to a file not listed here would
// go unnoticed.
const char *const ATTRS[] = {"trigger", "brightness", "delay_on", "delay_off", "device_name", "rx", "tx"};

// Contents of a LED directory before the rules run. These are ordinary files, not kernel
// attributes: a write to trigger replaces the whole text, so "timer\n" is read back as it was
// written and not as a list with brackets.
Files initial_files()
{
	return {{"trigger", "[none] timer netdev\n"}, {"brightness", "0\n"}, {"delay_on", "0\n"},
	        {"delay_off", "0\n"}, {"device_name", "\n"}, {"rx", "0\n"}, {"tx", "0\n"}};
}

// Builds the expected contents of a directory: the base with the written files laid over it. Files
// that are not in writes keep their base text, so each comparison also proves that nothing else
// was written.
Files with(Files base, const Files &writes)
{
	for (const auto &w : writes)
		base[w.first] = w.second;
	return base;
}

// Deletes a directory depth first, or a single file. Whether opendir succeeds decides which of the
// two it is, so a test may put a directory where an attribute file was.
void remove_tree(const std::string &path)
{
	if (DIR *d = opendir(path.c_str())) {
		while (struct dirent *e = readdir(d)) {
			std::string name = e->d_name;
			// Without this test the recursion would follow the directory into itself and up into
			// its parent.
			if (name != "." && name != "..")
				remove_tree(path + "/" + name);
		}
		closedir(d);
		// Works only now that the loop has emptied the directory.
		rmdir(path.c_str());
	} else {
		unlink(path.c_str());
	}
}

// text with every "%S" replaced by s.
std::string fill(std::string text, const std::string &s)
{
	// Each round searches from the start again, so the loop ends only because s itself never holds
	// the marker. The temporary LED paths do not.
	for (size_t at; (at = text.find("%S")) != std::string::npos;)
		text.replace(at, 2, s);
	return text;
}

// A temporary root that holds one directory for each LED and is deleted with the object. Tests
// declare it before the configuration and keep it until their last look at the files.
class LedTree {
public:
	LedTree()
	{
		char tmpl[] = "/tmp/ledman-leds.XXXXXX";
		if (mkdtemp(tmpl))
			root = tmpl;
	}
	~LedTree() { remove_tree(root); }

	// Creates one LED directory with its files as at boot and returns its path. Each temporary
	// stream is closed at the end of its statement, so the contents are complete when the path is
	// handed out.
	std::string led(const std::string &name)
	{
		std::string dir = root + "/" + name;
		mkdir(dir.c_str(), 0755);
		for (const auto &f : initial_files())
			std::ofstream(dir + "/" + f.first) << f.second;
		return dir;
	}

	// Reads the attributes back as one map. A file that cannot be read, such as a trigger that has
	// become a directory, gives an empty text and no error.
	static Files files(const std::string &dir)
	{
		Files out;
		for (const char *a : ATTRS) {
			std::ifstream in(dir + "/" + a);
			std::stringstream ss;
			ss << in.rdbuf();
			out[a] = ss.str();
		}
		return out;
	}

	// Bindings LTE1..LTEn with the LED directories sigK, netK and actK.
	led_config bindings(int n)
	{
		// Fills the bindings directly, without package text. The table has room for four modems,
		// so n must not exceed 4.
		led_config cfg;
		for (int k = 1; k <= n; k++) {
			std::string i = std::to_string(k);
			// The order is id, modem_id, network LED, signal LED, activity LED. In the slot table
			// the signal LED comes first: for LTE1 slot 0 is sig1 and slot 1 is net1.
			cfg.modems.push_back({"m" + i, "LTE" + i, led("net" + i), led("sig" + i), led("act" + i)});
		}
		build_led_table(cfg);
		return cfg;
	}

	std::string root;
};

// Captures both streams from its construction until end(). Call end() before the first check, or
// failure messages would land in the captured text, and before the next Output, since the test
// library allows one capture of a stream at a time.
struct Output {
	Output()
	{
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
	}
	void end()
	{
		out = testing::internal::GetCapturedStdout();
		err = testing::internal::GetCapturedStderr();
	}
	std::string out, err;
};

// Makes a slot that carries only a state and no path, for use as the start or the wanted state of
// a case.
led_slot state(int mode, int on = 0, int off = 0)
{
	led_slot s;
	s.mode = mode;
	s.delay_on = on;
	s.delay_off = off;
	return s;
}

// ROAM and SLOW hold the same times; the network cases use the first name and the signal cases the
// second. These objects and the texts below must stay above the case tables, which copy them
// during static initialisation in the order of the file.
const led_slot OFF = state(LED_OFF), ON = state(LED_ON), SEARCH = state(LED_BLINK, 500, 500),
               ROAM = state(LED_BLINK, 2000, 1000), SLOW = state(LED_BLINK, 2000, 1000),
               FAST = state(LED_BLINK, 5000, 1000);
// No file is written: the directory must look as it did at the start.
const Files NONE;
const Files TO_OFF = {{"trigger", "none\n"}, {"brightness", "0\n"}};
const Files TO_ON = {{"trigger", "none\n"}, {"brightness", "1\n"}};
// The files written for blinking. brightness is not among them, so the comparison also requires
// that set_timer leaves it alone.
Files blink(int on, int off)
{
	return {{"trigger", "timer\n"}, {"delay_on", std::to_string(on) + "\n"},
	        {"delay_off", std::to_string(off) + "\n"}};
}
// The command text has no line end, so the next message continues on the same line: the signal LED
// going off prints ">" and "%S/brightness" directly followed by "Signal is diconnected". The texts
// are compared byte for byte.
const std::string CMD_OFF = "LED %S status 0 changed\nLED Command echo none > %S/trigger  && echo 0 > %S/brightness";
const std::string CMD_ON = "LED %S status 1 changed\nLED Command echo none > %S/trigger  && echo 1 > %S/brightness";
// Here, in contrast to the on and off commands, the output ends with a line end.
std::string cmd_blink(int on, int off)
{
	return "LED timer %S status " + std::to_string(on) + ": " + std::to_string(off) + " changed\nChanging led %S\n";
}
// The messages about the signal are printed whether or not the state changes. The first two follow
// the output of the LED command, while the message about turning on comes before it.
const std::string DISC = "Signal is diconnected, turning off led %S\n";
const std::string SEARCHING = "Signal is searching, blinking led %S\n";
const std::string TURNING_ON = "Signal LED turning on%S\n";

struct RuleCase {
	const char *name;
	led_slot start;       // mode and delays before (the files are as at boot)
	int64_t code;
	const char *data;     // data_connectivity; nullptr: missing
	const char *net_type; // nullptr: missing
	led_slot want;        // mode and delays after
	Files writes;         // what is written to the LED's files
	std::string out;      // standard output; %S: the LED directory
};

std::string case_name(const ::testing::TestParamInfo<RuleCase> &i) { return i.param.name; }

// Runs one rule on binding LTE1; the other LED of the binding stays as it was.
void check_rule(const RuleCase &c, bool signal)
{
	LedTree tree;
	led_config cfg = tree.bindings(1);
	// Slot 0 is the signal LED and slot 1 the network LED of the first binding. Both are
	// references, so the state the rule records in cfg can be checked afterwards.
	led_slot &slot = cfg.slots[signal ? 0 : 1];
	led_slot &other = cfg.slots[signal ? 1 : 0];
	// Only the state is copied, because c.start has no path and assigning the whole slot would
	// erase the one the rule needs. The files stay as at boot even when the start is blinking, so
	// whatever differs later was written by the rule.
	slot.mode = c.start.mode;
	slot.delay_on = c.start.delay_on;
	slot.delay_off = c.start.delay_off;
	Output o;
	if (signal)
		update_signal_led(cfg, "LTE1", c.code, c.data, c.net_type);
	else
		update_network_led(cfg, "LTE1", c.code, c.data, c.net_type);
	o.end();
	EXPECT_EQ(o.out, fill(c.out, slot.path));
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(slot.mode, c.want.mode);
	// The delays mean something only while the LED blinks; for on and off the cases leave them
	// open.
	if (c.want.mode == LED_BLINK) {
		EXPECT_EQ(slot.delay_on, c.want.delay_on);
		EXPECT_EQ(slot.delay_off, c.want.delay_off);
	}
	// Rules out missing and surplus writes alike, as the seven files are compared with the boot
	// contents plus the writes of the case.
	EXPECT_EQ(LedTree::files(slot.path), with(initial_files(), c.writes));
	EXPECT_EQ(other.mode, LED_OFF);
	EXPECT_EQ(LedTree::files(other.path), initial_files());
}

class SignalRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(SignalRule, Table) { check_rule(GetParam(), true); }

// The class of the access technology decides for codes 1 and 5: EDGE is class 2 and blinks
// 2000/1000, HSPA+ is class 3 and blinks 5000/1000, FDD LTE is class 4 and stays on, as does NONE
// with class 0. LTE without FDD or TDD matches no row and falls back to class 2. The last case is
// 2^32 + 1 = 4294967297: cut to 32 bits it would be 1 and turn the LED on, so the code has to be
// compared in its full width.
const RuleCase signal_cases[] = {
	// Not registered, denied, unknown: off, with the message at every cycle.
	{"code0_from_search", SEARCH, 0, "connected", "FDD LTE", OFF, TO_OFF, CMD_OFF + DISC},
	{"code3_from_on", ON, 3, nullptr, nullptr, OFF, TO_OFF, CMD_OFF + DISC},
	{"code4_from_search", SEARCH, 4, nullptr, "WCDMA", OFF, TO_OFF, CMD_OFF + DISC},
	{"code0_first_cycle", OFF, 0, nullptr, nullptr, OFF, NONE, DISC},
	// Searching: 500/500.
	{"code2_first_cycle", OFF, 2, nullptr, "FDD LTE", SEARCH, blink(500, 500), cmd_blink(500, 500) + SEARCHING},
	{"code2_again", SEARCH, 2, nullptr, nullptr, SEARCH, NONE, SEARCHING},
	{"code2_from_slow", SLOW, 2, nullptr, nullptr, SEARCH, blink(500, 500), cmd_blink(500, 500) + SEARCHING},
	// Registered, home or roaming, by access technology class.
	{"code1_gsm", SEARCH, 1, nullptr, " \"GSM\"", SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code1_cdma_and_hdr", SEARCH, 1, nullptr, "CDMA1X AND HDR", SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code5_edge", SEARCH, 5, nullptr, "EDGE", SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code1_unknown_technology", SEARCH, 1, nullptr, "CAT-M", SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code1_lte_alone", SEARCH, 1, nullptr, "LTE", SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code1_empty_technology", SEARCH, 1, nullptr, "", SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code1_no_technology", SEARCH, 1, nullptr, nullptr, SLOW, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"code1_wcdma", SEARCH, 1, nullptr, " \"WCDMA\"", FAST, blink(5000, 1000), cmd_blink(5000, 1000)},
	{"code5_hspa_plus", SEARCH, 5, nullptr, "HSPA+", FAST, blink(5000, 1000), cmd_blink(5000, 1000)},
	{"code1_tdscdma_from_slow", SLOW, 1, nullptr, "TDSCDMA", FAST, blink(5000, 1000), cmd_blink(5000, 1000)},
	{"code1_fdd_lte", SEARCH, 1, nullptr, " \"FDD LTE\"", ON, TO_ON, TURNING_ON + CMD_ON},
	{"code5_tdd_lte", FAST, 5, "disconnected", "TDD LTE", ON, TO_ON, TURNING_ON + CMD_ON},
	{"code1_none", SEARCH, 1, nullptr, "NONE", ON, TO_ON, TURNING_ON + CMD_ON},
	{"code1_lte_already_on", ON, 1, nullptr, "FDD LTE", ON, NONE, TURNING_ON},
	{"code1_gsm_already_slow", SLOW, 1, nullptr, "GSM", SLOW, NONE, ""},
	// Any other code: nothing at all.
	{"code6", SEARCH, 6, nullptr, "FDD LTE", SEARCH, NONE, ""},
	{"code_minus1", ON, -1, nullptr, nullptr, ON, NONE, ""},
	{"code_beyond_int", SEARCH, int64_t(1) << 32 | 1, nullptr, "FDD LTE", SEARCH, NONE, ""},
};
INSTANTIATE_TEST_SUITE_P(Rules, SignalRule, ::testing::ValuesIn(signal_cases), case_name);

class NetworkRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(NetworkRule, Table) { check_rule(GetParam(), false); }

// The registration code matters only when connected, where 5 makes the LED blink; codes 0, 1 and 2
// leave it on. A missing text turns the LED off, but an empty or unknown one changes nothing.
// "disconnected" contains "connected", so testing in the other order would turn the LED on for
// "xdisconnectedx". The comparison minds the letter case: "Connected" matches neither.
const RuleCase network_cases[] = {
	{"missing_from_on", ON, 1, nullptr, nullptr, OFF, TO_OFF, CMD_OFF},
	{"missing_first_cycle", OFF, 1, nullptr, nullptr, OFF, NONE, ""},
	{"disconnected_from_on", ON, 1, "disconnected", nullptr, OFF, TO_OFF, CMD_OFF},
	{"disconnected_roaming_from_blink", ROAM, 5, "disconnected", nullptr, OFF, TO_OFF, CMD_OFF},
	{"connected_home", OFF, 1, "connected", nullptr, ON, TO_ON, CMD_ON},
	{"connected_code0", OFF, 0, "connected", nullptr, ON, TO_ON, CMD_ON},
	{"connected_code2", ROAM, 2, "connected", nullptr, ON, TO_ON, CMD_ON},
	{"connected_roaming", OFF, 5, "connected", nullptr, ROAM, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"connected_roaming_from_on", ON, 5, "connected", nullptr, ROAM, blink(2000, 1000), cmd_blink(2000, 1000)},
	{"connected_roaming_again", ROAM, 5, "connected", nullptr, ROAM, NONE, ""},
	{"connected_home_again", ON, 1, "connected", nullptr, ON, NONE, ""},
	// Substring tests, "disconnected" first.
	{"text_holding_connected", OFF, 1, "not connected yet", nullptr, ON, TO_ON, CMD_ON},
	{"text_holding_disconnected", ON, 1, "xdisconnectedx", nullptr, OFF, TO_OFF, CMD_OFF},
	{"empty_text_unchanged", ON, 1, "", nullptr, ON, NONE, ""},
	{"other_text_unchanged", ROAM, 5, "Connected", nullptr, ROAM, NONE, ""},
};
INSTANTIATE_TEST_SUITE_P(Rules, NetworkRule, ::testing::ValuesIn(network_cases), case_name);

TEST(Changes, SequenceWritesOnlyOnChange)
{
	LedTree tree;
	led_config cfg = tree.bindings(1);
	led_slot &s = cfg.slots[0];
	struct Step {
		int mode, on, off;
		bool written;
	};
	// The slot starts as off, so the first step writes nothing. The blinking steps change both,
	// one or none of the delays: 5000/1000 to 5000/500 differs in the off time alone and still has
	// to be written.
	const Step steps[] = {
		{LED_OFF, 0, 0, false}, {LED_ON, 0, 0, true}, {LED_ON, 0, 0, false},
		{LED_BLINK, 2000, 1000, true}, {LED_BLINK, 2000, 1000, false},
		{LED_BLINK, 5000, 1000, true}, {LED_BLINK, 5000, 500, true},
		{LED_ON, 0, 0, true}, {LED_OFF, 0, 0, true}, {LED_BLINK, 500, 500, true}, {LED_OFF, 0, 0, true},
	};
	for (const Step &st : steps) {
		// What is in the files is not read back: a change behind the
		// daemon's back stays until the state changes.
		std::ofstream(s.path + "/brightness") << "7\n";
		Output o;
		// The mode of a step selects the function: set_onoff takes LED_OFF or LED_ON, while
		// blinking needs the two delays of set_timer.
		if (st.mode == LED_BLINK)
			set_timer(s, st.on, st.off);
		else
			set_onoff(s, st.mode);
		o.end();
		Files f = LedTree::files(s.path);
		// Adds the step to each failure message, since the checks are the same for all steps.
		SCOPED_TRACE(std::to_string(st.mode) + " " + std::to_string(st.on) + "/" + std::to_string(st.off));
		EXPECT_EQ(o.out.empty(), !st.written) << o.out;
		EXPECT_EQ(s.mode, st.mode);
		if (st.mode == LED_BLINK) {
			// Holds for the repeated step as well, because the files still carry what the step
			// before it wrote.
			EXPECT_EQ(f["trigger"], "timer\n");
			EXPECT_EQ(f["delay_on"], std::to_string(st.on) + "\n");
			EXPECT_EQ(f["delay_off"], std::to_string(st.off) + "\n");
			EXPECT_EQ(s.delay_on, st.on);
			EXPECT_EQ(s.delay_off, st.off);
			// The marker 7 survives each blinking step, as set_timer does not write brightness.
			EXPECT_EQ(f["brightness"], "7\n");
		} else {
			// The mode doubles as the brightness value, 0 for off and 1 for on. Without a change
			// of state the marker 7 has to stay.
			EXPECT_EQ(f["brightness"], st.written ? std::to_string(st.mode) + "\n" : "7\n");
		}
	}
}

TEST(Changes, FailedWriteStopsTheSequenceButRecordsTheState)
{
	LedTree tree;
	led_config cfg = tree.bindings(2);
	// trigger cannot be opened for writing: nothing after it is written.
	std::string sig = cfg.slots[0].path;
	unlink((sig + "/trigger").c_str());
	// A directory in place of the file makes the open fail for every user. Removing the write
	// permission would not do, since root may write all the same.
	mkdir((sig + "/trigger").c_str(), 0755);
	Output o;
	set_timer(cfg.slots[0], 2000, 1000);
	o.end();
	// The change is announced in full before the first write is tried, so this output does not
	// depend on whether the files accept it.
	EXPECT_EQ(o.out, fill(cmd_blink(2000, 1000), sig));
	EXPECT_EQ(o.err, "Failed to open " + sig + "/trigger: Is a directory\n");
	// trigger is written before the delays, so its failure leaves them at their boot value.
	EXPECT_EQ(LedTree::files(sig)["delay_on"], "0\n");
	// The new state is recorded although the files do not show it. A later call with the same
	// values therefore sees no change and does not try again.
	EXPECT_EQ(cfg.slots[0].mode, LED_BLINK);
	EXPECT_EQ(cfg.slots[0].delay_on, 2000);

	// A missing LED directory.
	cfg.slots[2].path = tree.root + "/gone";
	Output o2;
	// The slot is passed directly, so its changed path does not have to be found through the
	// table.
	set_onoff(cfg.slots[2], LED_ON);
	o2.end();
	EXPECT_EQ(o2.err, "Failed to open " + tree.root + "/gone/trigger: No such file or directory\n");
	EXPECT_EQ(cfg.slots[2].mode, LED_ON);
	Output o3;
	set_onoff(cfg.slots[2], LED_ON);
	o3.end();
	// The state was recorded as on by the failed call, so the repeated one returns without a
	// message and without touching a file.
	EXPECT_EQ(o3.out + o3.err, "");
}

TEST(Changes, ValuesAreNotInterpretedByAShell)
{
	LedTree tree;
	led_config cfg;
	// Blanks, a semicolon, a command substitution, quotes and a star are all valid in a directory
	// name. The rule has to use the path as it stands, so the writes must arrive in exactly this
	// directory.
	std::string odd = tree.led("a b;$(touch x)'\"*");
	// The odd directory is the network LED, the one the call below changes. The signal path names
	// no directory, which does not matter because update_network_led leaves that slot alone.
	cfg.modems.push_back({"m", "LTE1", odd, odd + "x", ""});
	build_led_table(cfg);
	Output o;
	update_network_led(cfg, "LTE1", 1, "connected", nullptr);
	o.end();
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(LedTree::files(odd), with(initial_files(), TO_ON));
	EXPECT_NE(access((tree.root + "/x").c_str(), F_OK), 0);
}

// The reply to `cellular` `status`, with bindings LTE1 and LTE2.
struct ReplyCase {
	const char *name;
	const char *reply; // the reply table as JSON; nullptr: the parsed text below is not an object
	std::string out;   // standard output; %1, %2: LTE1's signal and network LED, %3: LTE2's signal LED
	Files sig1, net1;  // writes to LTE1's LEDs
	bool lte2_touched;
};

class Reply : public ::testing::TestWithParam<ReplyCase> {};

std::string fill2(std::string text, const std::string &a, const std::string &b, const std::string &c)
{
	// As in fill, each loop ends because the inserted paths hold no marker.
	for (size_t at; (at = text.find("%3")) != std::string::npos;)
		text.replace(at, 2, c);
	for (size_t at; (at = text.find("%1")) != std::string::npos;)
		text.replace(at, 2, a);
	for (size_t at; (at = text.find("%2")) != std::string::npos;)
		text.replace(at, 2, b);
	return text;
}

TEST_P(Reply, Handles)
{
	const ReplyCase &c = GetParam();
	LedTree tree;
	led_config cfg = tree.bindings(2);
	// A parse error and the JSON value null both give a null pointer, so a case needs some other
	// value at the top. The message inside is JSON text within a JSON string, hence the two layers
	// of escapes in the table.
	json_object *reply = json_tokener_parse(c.reply);
	ASSERT_NE(reply, nullptr) << c.reply;
	Output o;
	status_cb(cfg, reply);
	o.end();
	// The test owns the reply and releases it here, so status_cb may only borrow it.
	json_object_put(reply);
	std::string sig = cfg.slots[0].path, net = cfg.slots[1].path;
	EXPECT_EQ(o.out, fill2(c.out, sig, net, cfg.slots[2].path));
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(LedTree::files(sig), with(initial_files(), c.sig1));
	EXPECT_EQ(LedTree::files(net), with(initial_files(), c.net1));
	// Both LEDs of LTE2 are checked together: a change in slot 2 or slot 3 counts as touched.
	bool touched = LedTree::files(cfg.slots[2].path) != initial_files() ||
	               LedTree::files(cfg.slots[3].path) != initial_files();
	EXPECT_EQ(touched, c.lte2_touched);
}

// For one record the signal LED is handled before the network LED. The first command has no line
// end, so the line for %2 follows it directly.
const std::string ON1 = "Signal LED turning on%1\nLED %1 status 1 changed\n"
                        "LED Command echo none > %1/trigger  && echo 1 > %1/brightness"
                        "LED %2 status 1 changed\nLED Command echo none > %2/trigger  && echo 1 > %2/brightness";

// The message is echoed between "<" and ">" before it is parsed, so it appears even when parsing
// fails. The text null parses to a null pointer and counts as a failure, while an object or an
// empty array is accepted and changes nothing. A code of 1.0 is not an integer and is taken as 0.
// Records are handled in the order of the reply: in two_modems LTE2 comes first with code 2 and
// blinks 500/500, then LTE1 with code 0 prints its message but writes nothing, as it is already
// off.
const ReplyCase reply_cases[] = {
	{"no_message", "{}", "No data received\n", NONE, NONE, false},
	{"message_number", "{\"message\": 5}", "No data received\n", NONE, NONE, false},
	{"message_null", "{\"message\": null}", "No data received\n", NONE, NONE, false},
	{"message_array", "{\"message\": [{\"device\": \"LTE1\"}]}", "No data received\n", NONE, NONE, false},
	{"not_json", "{\"message\": \"[ { \\\"device\\\": \"}", "Callback received:< [ { \"device\":  >\n"
	 "Unable to parse response correctly\n", NONE, NONE, false},
	{"empty_text", "{\"message\": \"\"}", "Callback received:<  >\nUnable to parse response correctly\n",
	 NONE, NONE, false},
	{"json_null", "{\"message\": \"null\"}", "Callback received:< null >\nUnable to parse response correctly\n",
	 NONE, NONE, false},
	{"object_not_array", "{\"message\": \"{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 1}\"}",
	 "Callback received:< {\"device\": \"LTE1\", \"registration_code\": 1} >\n", NONE, NONE, false},
	{"empty_array", "{\"message\": \"[ ]\"}", "Callback received:< [ ] >\n", NONE, NONE, false},
	{"healthy", "{\"message\": \"[{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 1, "
	 "\\\"net_type\\\": \\\" \\\\\\\"FDD LTE\\\\\\\"\\\", \\\"data_connectivity\\\": \\\"connected\\\"}]\"}",
	 "Callback received:< [{\"device\": \"LTE1\", \"registration_code\": 1, \"net_type\": \" \\\"FDD LTE\\\"\", "
	 "\"data_connectivity\": \"connected\"}] >\n" + ON1, TO_ON, TO_ON, false},
	// Elements that are not records, records without a usable device, and
	// LTE3, which has no binding, are passed over; LTE1 is still handled.
	{"odd_elements", "{\"message\": \"[1, \\\"x\\\", null, [], {}, {\\\"device\\\": 1, \\\"registration_code\\\": 2}, "
	 "{\\\"device\\\": null}, {\\\"device\\\": \\\"LTE3\\\", \\\"registration_code\\\": 2}, "
	 "{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 1, \\\"net_type\\\": \\\"FDD LTE\\\", "
	 "\\\"data_connectivity\\\": \\\"connected\\\"}]\"}",
	 "Callback received:< [1, \"x\", null, [], {}, {\"device\": 1, \"registration_code\": 2}, {\"device\": null}, "
	 "{\"device\": \"LTE3\", \"registration_code\": 2}, {\"device\": \"LTE1\", \"registration_code\": 1, "
	 "\"net_type\": \"FDD LTE\", \"data_connectivity\": \"connected\"}] >\n" + ON1, TO_ON, TO_ON, false},
	// Values of the wrong type count as missing: a code as text is 0 (off,
	// already off), a number as data state is missing (off), a number as
	// access technology is missing (class 2).
	{"code_as_text", "{\"message\": \"[{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": \\\"1\\\", "
	 "\\\"data_connectivity\\\": true}]\"}",
	 "Callback received:< [{\"device\": \"LTE1\", \"registration_code\": \"1\", \"data_connectivity\": true}] >\n"
	 "Signal is diconnected, turning off led %1\n", NONE, NONE, false},
	{"code_as_double", "{\"message\": \"[{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 1.0, "
	 "\\\"data_connectivity\\\": \\\"connected\\\"}]\"}",
	 "Callback received:< [{\"device\": \"LTE1\", \"registration_code\": 1.0, \"data_connectivity\": \"connected\"}] >\n"
	 "Signal is diconnected, turning off led %1\n"
	 "LED %2 status 1 changed\nLED Command echo none > %2/trigger  && echo 1 > %2/brightness", NONE, TO_ON, false},
	{"net_type_number", "{\"message\": \"[{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 5, "
	 "\\\"net_type\\\": 4, \\\"data_connectivity\\\": {}}]\"}",
	 "Callback received:< [{\"device\": \"LTE1\", \"registration_code\": 5, \"net_type\": 4, \"data_connectivity\": {}}] >\n"
	 "LED timer %1 status 2000: 1000 changed\nChanging led %1\n", blink(2000, 1000), NONE, false},
	{"two_modems", "{\"message\": \"[{\\\"device\\\": \\\"LTE2\\\", \\\"registration_code\\\": 2}, "
	 "{\\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 0}]\"}",
	 "Callback received:< [{\"device\": \"LTE2\", \"registration_code\": 2}, {\"device\": \"LTE1\", "
	 "\"registration_code\": 0}] >\nLED timer %3 status 500: 500 changed\nChanging led %3\n"
	 "Signal is searching, blinking led %3\nSignal is diconnected, turning off led %1\n", NONE, NONE, true},
};
INSTANTIATE_TEST_SUITE_P(Replies, Reply, ::testing::ValuesIn(reply_cases),
	[](const ::testing::TestParamInfo<ReplyCase> &i) { return std::string(i.param.name); });

// The activity LEDs from the inventory text, with bindings LTE1 and LTE2.
struct ActivityCase {
	const char *name;
	std::string inventory;
	const char *dev1, *dev2; // device_name written; nullptr: the LED untouched
	bool error;              // a message on standard error
};

class Activity : public ::testing::TestWithParam<ActivityCase> {};

TEST_P(Activity, Binds)
{
	const ActivityCase &c = GetParam();
	LedTree tree;
	led_config cfg = tree.bindings(2);
	Output o;
	bind_activity_leds(cfg, c.inventory);
	o.end();
	// The wanted output is put together in the order of the bindings. The case named both lists
	// LTE2 first in its inventory and still expects the lines of LTE1 first.
	std::string want;
	const char *devs[] = {c.dev1, c.dev2};
	for (int k = 0; k < 2; k++) {
		const std::string &act = cfg.modems[k].activity_led;
		Files f = LedTree::files(act);
		// An untouched LED must keep its boot contents and adds no line to the wanted output.
		if (!devs[k]) {
			EXPECT_EQ(f, initial_files()) << act;
			continue;
		}
		want += "Led path is " + act + "\nChanging netdev led " + act + " for device " + devs[k] + "\n";
		// All four files of the netdev trigger are expected together; brightness and the two
		// delays stay as they were.
		EXPECT_EQ(f, with(initial_files(), {{"trigger", "netdev\n"}, {"rx", "1\n"}, {"tx", "1\n"},
		                                    {"device_name", std::string(devs[k]) + "\n"}}));
	}
	EXPECT_EQ(o.out, want);
	EXPECT_EQ(o.err.empty(), !c.error) << o.err;
	// The signal and network LEDs are not touched.
	for (const led_slot &s : cfg.slots) {
		// Two bindings fill four of the eight slots; the others have no directory to read.
		if (!s.path.empty()) {
			EXPECT_EQ(LedTree::files(s.path), initial_files());
		}
	}
}

// A member named modem has to be present, of whatever type, before a LED is bound. A wwan value
// that is not text is treated as absent and gives way to the PPP name, but a text the kernel would
// refuse is an error without that fallback, and the other modem is still bound. "wwan0123456789ab"
// has 4 + 10 + 2 = 16 characters, one more than the 15 that a network device name may have.
const ActivityCase activity_cases[] = {
	{"ec2x_qmi", R"({"LTE1":{"product":"EC2x","modem":"ttyUSB2","at":"ttyUSB3","wwan":"wwan0","cdc":"cdc-wdm0"}})",
	 "wwan0", nullptr, false},
	{"ppp_only", R"({"LTE2":{"product":"EC200T","modem":"ttyUSB1","at":"ttyUSB2","ecm":"usb0"},"LTE1":{"product":"Not Found"}})",
	 nullptr, "cellular-LTE2", false},
	{"both", R"({"LTE2":{"modem":"ttyUSB1"},"LTE1":{"modem":"ttyUSB5","wwan":"wwan0"}})", "wwan0", "cellular-LTE2", false},
	{"wwan_without_modem", R"({"LTE1":{"wwan":"wwan0","at":"ttyUSB3"}})", nullptr, nullptr, false},
	{"modem_of_any_type", R"({"LTE1":{"modem":null}})", "cellular-LTE1", nullptr, false},
	{"wwan_not_text", R"({"LTE1":{"modem":"ttyUSB2","wwan":7}})", "cellular-LTE1", nullptr, false},
	{"wwan_with_slash", R"({"LTE1":{"modem":"ttyUSB2","wwan":"../x"},"LTE2":{"modem":"ttyUSB1"}})",
	 nullptr, "cellular-LTE2", true},
	{"wwan_with_blank", R"({"LTE1":{"modem":"ttyUSB2","wwan":"wwan0 x"}})", nullptr, nullptr, true},
	{"wwan_with_line_end", R"({"LTE1":{"modem":"ttyUSB2","wwan":"wwan0\nx"}})", nullptr, nullptr, true},
	{"wwan_too_long", R"({"LTE1":{"modem":"ttyUSB2","wwan":"wwan0123456789ab"}})", nullptr, nullptr, true},
	{"wwan_empty", R"({"LTE1":{"modem":"ttyUSB2","wwan":""}})", nullptr, nullptr, true},
	{"entry_not_object", R"({"LTE1":"wwan0","LTE2":{"modem":"x"}})", nullptr, "cellular-LTE2", false},
	{"not_an_object", R"(["LTE1"])", nullptr, nullptr, false},
	{"not_json", "{\"LTE1\":{\"modem\":\"ttyUSB2\"}", nullptr, nullptr, false},
	{"empty", "", nullptr, nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Inventory, Activity, ::testing::ValuesIn(activity_cases),
	[](const ::testing::TestParamInfo<ActivityCase> &i) { return std::string(i.param.name); });

// Shares its name with the parameterised suite without a clash, since those tests run under the
// prefix Inventory.
TEST(Activity, NoBindingOrNoActivityLed)
{
	LedTree tree;
	led_config cfg;
	// The empty last field is what keeps LTE1 out of the output, although the inventory below
	// gives it a usable device.
	cfg.modems.push_back({"a", "LTE1", tree.led("n1"), tree.led("s1"), ""});
	cfg.modems.push_back({"b", "LTE2-backup", "", "", tree.led("a2")});
	build_led_table(cfg);
	Output o;
	bind_activity_leds(cfg, R"({"LTE1":{"modem":"m","wwan":"wwan0"},"LTE2":{"modem":"m"}})");
	o.end();
	// LTE1's binding has no activity LED; LTE2's is found by substring.
	EXPECT_EQ(o.out, "Led path is " + tree.root + "/a2\nChanging netdev led " + tree.root +
	                 "/a2 for device cellular-LTE2\n");
	// The device name is built from the id in the inventory, LTE2, and not from the modem_id of
	// the binding, LTE2-backup.
	EXPECT_EQ(LedTree::files(tree.root + "/a2")["device_name"], "cellular-LTE2\n");
}

} // namespace
