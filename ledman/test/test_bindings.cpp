// LED bindings: the package by board, option limits, the LED table and the
// lookups of the signal, network and activity LEDs; the shipped packages.
#include "bindings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The prefix has 32 characters; OptionLimits pads it to exactly 64.
const std::string LEDS = "/sys/devices/platform/leds/leds/";

// Parses package text, maps the first package to bindings and builds the slot table from their
// paths, in that order. A parse error is recorded with EXPECT because an ASSERT cannot leave a
// function that returns a value; the caller then gets a configuration without bindings.
led_config from_text(const std::string &text)
{
	std::vector<uci::Package> pkgs;
	std::string error;
	EXPECT_TRUE(uci::parse(text, "cellular_led_vt47", pkgs, error)) << error;
	led_config cfg;
	if (!pkgs.empty())
		map_bindings(pkgs[0], cfg);
	build_led_table(cfg);
	return cfg;
}

// Writes one modem section whose LED names end in n, so that a wrong slot or modem shows in the
// path. An empty modem_id leaves the option out. The network LED is written before the signal LED
// although the table holds them the other way round: slot order does not follow option order.
std::string section(const std::string &modem_id, const std::string &n, const std::string &extra = "")
{
	std::string s = "config modem\n";
	if (!modem_id.empty())
		s += "\toption modem_id '" + modem_id + "'\n";
	s += "\toption network_led '" + LEDS + "net" + n + "'\n";
	s += "\toption signal_led '" + LEDS + "sig" + n + "'\n";
	s += "\toption activity_led '" + LEDS + "act" + n + "'\n";
	return s + extra + "\n";
}

// Empty slots are kept, so a comparison also fixes the table's size: eight slots for four modems.
std::vector<std::string> paths(const led_config &cfg)
{
	std::vector<std::string> out;
	for (const led_slot &s : cfg.slots)
		out.push_back(s.path);
	return out;
}

TEST(Board, PackageName)
{
	const std::pair<const char *, const char *> cases[] = {
		{"talvec,vt-26\n", "cellular_led_vt26"},
		{"vt-26", "cellular_led_vt26"},
		{"maker,board-vt-26-x", "cellular_led_vt26"},
		{"talvec,vt-47\n", "cellular_led_vt47"},
		{"talvec,vt26", "cellular_led_vt47"},
		{"TALVEC,VT-26", "cellular_led_vt47"},
		{"", "cellular_led_vt47"},
	};
	// The text vt-26 counts wherever it stands in the board name, but only in lower case and with
	// its hyphen. Other names, the empty one included, give the vt47 package.
	for (const auto &c : cases)
		EXPECT_EQ(package_for_board(c.first), c.second) << c.first;
}

TEST(Bindings, TableFromSectionsInFileOrder)
{
	led_config cfg = from_text("config other\n\toption modem_id 'LTE9'\n\n" + section("LTE1", "1") +
	                           section("LTE2", "2"));
	ASSERT_EQ(cfg.modems.size(), 2u);
	EXPECT_EQ(cfg.modems[0].modem_id, "LTE1");
	EXPECT_EQ(cfg.modems[0].id.substr(0, 3), "cfg"); // anonymous: the generated name
	// Binding k, counted from 0, owns slot 2k for its signal LED and slot 2k + 1 for its network
	// LED: LTE2 is k = 1 and gets slots 2 and 3. Activity LEDs have no slot, and the section of
	// type other takes none.
	EXPECT_EQ(paths(cfg), (std::vector<std::string>{LEDS + "sig1", LEDS + "net1", LEDS + "sig2",
	                                                 LEDS + "net2", "", "", "", ""}));
	for (const led_slot &s : cfg.slots) {
		EXPECT_EQ(s.mode, LED_OFF);
		EXPECT_EQ(s.delay_on, 0);
		EXPECT_EQ(s.delay_off, 0);
	}
	// Addresses are compared, not contents: the lookup has to hand out the slot inside cfg, where
	// the LED's state is recorded. A copy would lose later changes.
	EXPECT_EQ(signal_led_for(cfg, "LTE2"), &cfg.slots[2]);
	EXPECT_EQ(network_led_for(cfg, "LTE2"), &cfg.slots[3]);
	EXPECT_EQ(network_led_for(cfg, "LTE1"), &cfg.slots[1]);
	EXPECT_EQ(signal_led_for(cfg, "LTE3"), nullptr);
	EXPECT_EQ(signal_led_for(cfg, "LTE"), nullptr); // exact match only
	EXPECT_EQ(signal_led_for(cfg, nullptr), nullptr);
}

TEST(Bindings, NamedSectionAndIdOption)
{
	// The id comes from the section name, from the option id, or from the generated name when the
	// option has 33 characters. The last two sections have neither a modem_id nor a LED and still
	// count as bindings.
	led_config cfg = from_text("config modem 'first'\n\toption modem_id 'LTE1'\n\n"
	                           "config modem\n\toption id 'second'\n\n"
	                           "config modem\n\toption id '" + std::string(33, 'i') + "'\n");
	ASSERT_EQ(cfg.modems.size(), 3u);
	EXPECT_EQ(cfg.modems[0].id, "first");
	EXPECT_EQ(cfg.modems[1].id, "second");
	EXPECT_EQ(cfg.modems[2].id.substr(0, 3), "cfg"); // too long: as if absent
}

TEST(Bindings, OptionLimits)
{
	// 64 - 32 gives 32 filler letters. The subtraction is unsigned, so LEDS must not grow beyond
	// 64 characters.
	std::string dir64 = LEDS + std::string(64 - LEDS.size(), 'n');
	std::string dir65 = dir64 + "x";
	led_config cfg = from_text("config modem\n\toption modem_id '" + std::string(64, 'L') + "'\n"
	                           "\toption signal_led '" + dir64 + "'\n"
	                           "\toption network_led '" + dir65 + "'\n"
	                           "\toption activity_led '" + dir65 + "'\n\n" +
	                           section("LTE2", "2"));
	ASSERT_EQ(cfg.modems.size(), 2u);
	EXPECT_EQ(cfg.modems[0].modem_id, std::string(64, 'L'));
	EXPECT_EQ(cfg.modems[0].signal_led, dir64);
	// One character over the limit drops the whole value instead of cutting it to 64, which leaves
	// slot 1 empty.
	EXPECT_EQ(cfg.modems[0].network_led, "");
	EXPECT_EQ(cfg.modems[0].activity_led, "");
	EXPECT_EQ(cfg.slots[0].path, dir64);
	EXPECT_EQ(cfg.slots[1].path, "");
	// The slot search stops at the first slot without a path: the second
	// binding's LEDs are filled in but never found.
	EXPECT_EQ(cfg.slots[2].path, LEDS + "sig2");
	EXPECT_EQ(find_slot(cfg, dir64), &cfg.slots[0]);
	EXPECT_EQ(find_slot(cfg, LEDS + "sig2"), nullptr);
	EXPECT_EQ(signal_led_for(cfg, "LTE2"), nullptr);
	// Slot 1 does hold an empty path, but an empty path ends the search and does not count as a
	// match.
	EXPECT_EQ(find_slot(cfg, ""), nullptr);

	led_config too_long = from_text("config modem\n\toption modem_id '" + std::string(65, 'L') + "'\n");
	EXPECT_EQ(too_long.modems[0].modem_id, "");
}

TEST(Bindings, ListOptionIsNoValue)
{
	led_config cfg = from_text("config modem\n\tlist modem_id 'LTE1'\n\toption signal_led '/a'\n");
	ASSERT_EQ(cfg.modems.size(), 1u);
	EXPECT_EQ(cfg.modems[0].modem_id, "");
	EXPECT_EQ(signal_led_for(cfg, "LTE1"), nullptr);
}

TEST(Bindings, FirstOfTwoWithTheSameModemIdWins)
{
	led_config cfg = from_text(section("LTE1", "1") + section("LTE1", "2"));
	EXPECT_EQ(signal_led_for(cfg, "LTE1"), &cfg.slots[0]);
	EXPECT_EQ(network_led_for(cfg, "LTE1"), &cfg.slots[1]);
	testing::internal::CaptureStdout();
	const std::string *act = find_activity_led(cfg, "LTE1");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Led path is " + LEDS + "act1\n");
	ASSERT_NE(act, nullptr);
	EXPECT_EQ(*act, LEDS + "act1");
}

TEST(Bindings, BindingWithoutModemIdMatchesNothing)
{
	// The binding without an id still takes slots 0 and 1, which puts LTE1 at slot 2.
	led_config cfg = from_text(section("", "1") + section("LTE1", "2"));
	EXPECT_EQ(signal_led_for(cfg, "LTE1"), &cfg.slots[2]);
	EXPECT_EQ(signal_led_for(cfg, ""), nullptr);
}

TEST(Bindings, ActivityLedBySubstring)
{
	// The searched id may be a part of the binding's modem_id: LTE1 is found in LTE1-backup.
	led_config cfg = from_text(section("LTE1-backup", "1") +
	                           "config modem\n\toption modem_id 'LTE2'\n\toption signal_led '/s'\n\n" +
	                           section("LTE2", "3"));
	testing::internal::CaptureStdout();
	const std::string *act1 = find_activity_led(cfg, "LTE1");
	const std::string *act2 = find_activity_led(cfg, "LTE2");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Led path is " + LEDS + "act1\n");
	ASSERT_NE(act1, nullptr);
	EXPECT_EQ(*act1, LEDS + "act1");
	// The first binding of LTE2 has no activity LED: none, not the next one's.
	EXPECT_EQ(act2, nullptr);
	// Signal and network state need the exact modem id.
	EXPECT_EQ(signal_led_for(cfg, "LTE1"), nullptr);
	EXPECT_EQ(network_led_for(cfg, "LTE1"), nullptr);
}

TEST(Bindings, FifthBindingRefused)
{
	// Six sections meet room for four, so LTE5 and LTE6 are refused. The fourth network LED lands
	// in slot 2 * 3 + 1 = 7, the last one.
	std::string text;
	for (int i = 1; i <= 6; i++)
		text += section("LTE" + std::to_string(i), std::to_string(i));
	testing::internal::CaptureStderr();
	led_config cfg = from_text(text);
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(cfg.modems.size(), 4u);
	EXPECT_EQ(cfg.modems[3].modem_id, "LTE4");
	EXPECT_EQ(paths(cfg)[7], LEDS + "net4");
	EXPECT_EQ(signal_led_for(cfg, "LTE5"), nullptr);
	testing::internal::CaptureStdout();
	EXPECT_EQ(find_activity_led(cfg, "LTE5"), nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	// One line for each refused section, naming it.
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
	EXPECT_NE(err.find("LED binding cfg"), std::string::npos) << err;
	EXPECT_NE(err.find("at most 4 modems"), std::string::npos) << err;
}

// Gives each test its own empty directory and removes it afterwards. Cleanup knows a single file
// name, so a test that writes another package would leave the directory behind.
class ConfigDir : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the final name over the X characters, so this has to be a writable array.
		char tmpl[] = "/tmp/ledman-test.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		// rmdir removes only an empty directory, so the package goes first; where none was
		// written, unlink simply fails.
		unlink((dir + "/cellular_led_vt26").c_str());
		rmdir(dir.c_str());
	}
	std::string dir;
};

TEST_F(ConfigDir, LoadsFromTheGivenDirectory)
{
	std::ofstream(dir + "/cellular_led_vt26") << section("LTE1", "1");
	led_config cfg;
	EXPECT_TRUE(load_config(cfg, dir.c_str(), "cellular_led_vt26"));
	ASSERT_EQ(cfg.modems.size(), 1u);
	EXPECT_EQ(cfg.slots[0].path, LEDS + "sig1");
}

TEST_F(ConfigDir, MissingOrBrokenPackageLeavesNoBindings)
{
	// The missing file has to come first, since the second round leaves a file in the directory.
	// The broken text lacks the quote that closes LTE1.
	for (const char *text : {(const char *)nullptr, "config modem\n\toption modem_id 'LTE1\n"}) {
		if (text)
			std::ofstream(dir + "/cellular_led_vt26") << text;
		led_config cfg;
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load_config(cfg, dir.c_str(), "cellular_led_vt26"));
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.rfind("Failed to load LED configuration cellular_led_vt26: ", 0), 0u) << err;
		EXPECT_TRUE(cfg.modems.empty());
		EXPECT_EQ(paths(cfg), std::vector<std::string>(8, ""));
	}
}

// The packages as shipped in the image.
TEST(Shipped, Packages)
{
	struct Want {
		const char *package;
		std::vector<std::vector<std::string>> bindings; // modem_id, network, signal, activity
	};
	const Want wants[] = {
		{"cellular_led_vt47",
		 {{"LTE1", LEDS + "vt-47:amber:net1", LEDS + "vt-47:amber:sig1", LEDS + "vt-47:amber:act1"},
		  {"LTE2", LEDS + "vt-47:amber:net2", LEDS + "vt-47:amber:sig2", LEDS + "vt-47:amber:act2"}}},
		{"cellular_led_vt26",
		 {{"LTE1", LEDS + "vt-26:green:net1", LEDS + "vt-26:green:sig1", LEDS + "vt-26:green:act1"}}},
	};
	for (const Want &w : wants) {
		uci::Context ctx(LEDMAN_CONFIG_DIR);
		const uci::Package *pkg = ctx.load(w.package);
		ASSERT_NE(pkg, nullptr) << ctx.error();
		ASSERT_EQ(pkg->sections.size(), w.bindings.size());
		for (size_t i = 0; i < w.bindings.size(); i++) {
			const uci::Section &s = pkg->sections[i];
			EXPECT_EQ(s.type, "modem");
			EXPECT_TRUE(s.anonymous);
			std::vector<std::string> names, values;
			for (const uci::Option &o : s.options) {
				names.push_back(o.name);
				values.push_back(o.value);
			}
			// Whole lists are compared, so an added, missing or reordered option in a shipped
			// package fails here.
			EXPECT_EQ(names, (std::vector<std::string>{"modem_id", "network_led", "signal_led", "activity_led"}));
			EXPECT_EQ(values, w.bindings[i]);
		}
		led_config cfg;
		map_bindings(*pkg, cfg);
		build_led_table(cfg);
		// With n bindings the last network LED sits in slot 2n - 1: slot 3 for two modems, slot 1
		// for one. The next slot must be empty; with four bindings its index would be 8, past the
		// end of the table.
		EXPECT_EQ(find_slot(cfg, w.bindings.back()[1]), &cfg.slots[2 * w.bindings.size() - 1]);
		EXPECT_EQ(cfg.slots[2 * w.bindings.size()].path, "");
	}
}

} // namespace
