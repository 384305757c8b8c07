/*
 * Checks the inventory functions on values held in memory: from ID text to modem kind and port
 * patterns, from the modem table to JSON and back, and from entries to interface options and
 * firewall zone members. The read-back test joins both sides, giving the output of
 * encode_modem_table to qelm_modems::Entries. Only the ReadText test touches the file system,
 * through a temporary file.
 */
#include "inventory.h"
#include "qelm_modems.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace inventory;

namespace {

TEST(ModemKind, ByIdText)
{
	// The IDs carry white space as a file might deliver it. Upper-case "2C7C" is not found because
	// the key is compared exactly, and a half-empty key such as "2c7c:" matches no kind.
	struct {
		const char *vendor, *product, *kind;
	} cases[] = {
		{"2c7c\n", "0125\n", "EC2x"},
		{" \t2c7c ", "\r\n6026 \n", "EC200T"},
		{"2c7c", "0121", "Not Found"},
		{"2C7C", "0125", "Not Found"},
		{"", "", "Not Found"},
		{"2c7c", "", "Not Found"},
		{"1199", "9071", "Not Found"},
	};
	for (const auto &c : cases) {
		std::string key = trim(c.vendor) + ":" + trim(c.product);
		EXPECT_STREQ(modem_kind(key), c.kind) << key;
	}
}

// Expands the patterns for port "2", which belongs to LTE1. The order of the patterns is checked
// too, since it becomes the order of the ports in the table.
TEST(PortMap, PatternsOfEachKind)
{
	std::string lte1 = "/sys/devices/platform/1e1c0000.xhci/usb1/1-2/1-2";
	std::vector<std::pair<std::string, std::string>> ec2x, ec200t;
	for (const port_pattern &p : port_map("2c7c:0125"))
		ec2x.emplace_back(p.key, expand_pattern(p.pattern, "2"));
	for (const port_pattern &p : port_map("2c7c:6026"))
		ec200t.emplace_back(p.key, expand_pattern(p.pattern, "2"));

	decltype(ec2x) want_ec2x = {
		{"wwan", lte1 + ":1.4/net/wwan*"},
		{"cdc", lte1 + ":1.4/usbmisc/cdc-wdm*"},
		{"modem", lte1 + ":1.2/ttyUSB*"},
		{"at", lte1 + ":1.3/ttyUSB*"},
	};
	// The same key can sit on another USB interface: "modem" is 1.2 on the EC2x but 1.3 here, so
	// the patterns of one kind do not fit the other.
	decltype(ec2x) want_ec200t = {
		{"ecm", lte1 + ":1.0/net/usb*"},
		{"modem", lte1 + ":1.3/ttyUSB*"},
		{"at", lte1 + ":1.4/ttyUSB*"},
	};
	EXPECT_EQ(ec2x, want_ec2x);
	EXPECT_EQ(ec200t, want_ec200t);
	EXPECT_TRUE(port_map("1199:9071").empty());
	EXPECT_TRUE(port_map(":").empty());
	// Port index 1 is USB port "1" and index 0 is port "2": the numbers run opposite to LTE1 and
	// LTE2.
	EXPECT_EQ(usb_device_dir(port_index[1]), "/sys/devices/platform/1e1c0000.xhci/usb1/1-1");
	EXPECT_STREQ(port_index[0], "2");
	EXPECT_STREQ(modem_ids[0], "LTE1");
	EXPECT_EQ(base_name(lte1 + ":1.4/usbmisc/cdc-wdm0"), "cdc-wdm0");
}

TEST(ModemTable, CompactJsonWithoutNewline)
{
	modem_table table;
	table[0].product = "EC2x";
	table[0].ports = {{"wwan", "wwan0"}, {"cdc", "cdc-wdm0"}, {"modem", "ttyUSB2"}, {"at", "ttyUSB3"}};
	// table[1] was left at its defaults, so an empty position still gets an entry, with the
	// product "Not Found" and no ports.
	EXPECT_EQ(encode_modem_table(table),
	          "{\"LTE1\":{\"product\":\"EC2x\",\"wwan\":\"wwan0\",\"cdc\":\"cdc-wdm0\",\"modem\":\"ttyUSB2\","
	          "\"at\":\"ttyUSB3\"},\"LTE2\":{\"product\":\"Not Found\"}}");

	table[1].product = "EC200T";
	table[1].ports = {{"at", "tty\"U\\SB/1"}};
	std::string text = encode_modem_table(table);
	// Quote and backslash are escaped but the slash is not, unlike in the board information JSON.
	EXPECT_NE(text.find("\"at\":\"tty\\\"U\\\\SB/1\""), std::string::npos) << text;
	EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
}

// The readers' look-up finds what the writer wrote, entry by entry.
TEST(ModemTable, ReadBackThroughTheReadersLookup)
{
	modem_table table;
	table[1].product = "EC200T";
	table[1].ports = {{"ecm", "usb0"}, {"modem", "ttyUSB1"}, {"at", "tty\"U\\SB/1"}};
	// LTE1 stays empty here, so the loop covers both an entry with the product alone and one with
	// ports.
	qelm_modems::Entries inventory(encode_modem_table(table));
	for (size_t i = 0; i < MODEM_COUNT; i++) {
		json_object *entry = inventory.entry(modem_ids[i]);
		ASSERT_NE(entry, nullptr) << modem_ids[i];
		std::vector<std::pair<std::string, std::string>> members;
		json_object_object_foreach(entry, key, value) {
			// The loop body needs a string value: json_object_get_string would turn other types
			// into text and hide the difference.
			ASSERT_TRUE(json_object_is_type(value, json_type_string)) << key;
			members.emplace_back(key, json_object_get_string(value));
		}
		std::vector<std::pair<std::string, std::string>> want = {{"product", table[i].product}};
		want.insert(want.end(), table[i].ports.begin(), table[i].ports.end());
		std::sort(members.begin(), members.end()); // members come in no fixed order
		std::sort(want.begin(), want.end());
		EXPECT_EQ(members, want) << modem_ids[i];
	}
	// An id that is not in the JSON gives null rather than an empty entry.
	EXPECT_EQ(inventory.entry("LTE3"), nullptr);
}

// The readers take at most `max` bytes, up to the first NUL; a file that
// cannot be opened is reported with their message.
TEST(ReadText, LimitNulAndMissingFile)
{
	char path[] = "/tmp/qelm_modems-test-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	// 600 bytes against a limit of 512: the text is cut there, and the call still succeeds.
	std::ofstream(path) << std::string(600, 'a');
	std::string text;
	EXPECT_TRUE(qelm_modems::read_text(path, 512, text));
	EXPECT_EQ(text, std::string(512, 'a'));
	// The explicit length 5 keeps the NUL and "cd" in the string; without it the literal would end
	// at "ab" and the case would test nothing.
	std::ofstream(path, std::ios::trunc) << std::string("ab\0cd", 5);
	EXPECT_TRUE(qelm_modems::read_text(path, 512, text));
	EXPECT_EQ(text, "ab");
	unlink(path);

	testing::internal::CaptureStdout();
	// The file has just been unlinked, so the open fails whatever the limit.
	EXPECT_FALSE(qelm_modems::read_text(path, 47, text));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! opening file");
	testing::internal::CaptureStdout();
	EXPECT_FALSE(qelm_modems::read(text, "/nonexistent/qelm_modems.json"));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! opening file");
}

TEST(InterfaceSection, OptionsInOrder)
{
	device_ports ec2x;
	ec2x.product = "EC2x";
	ec2x.ports = {{"wwan", "wwan0"}, {"cdc", "cdc-wdm0"}, {"modem", "ttyUSB2"}, {"at", "ttyUSB3"}};
	option_list cellular = {{"proto", "cellular"}, {"pdptype", "IP"}, {"ipv6", "auto"}, {"roaming", "2"},
	                        {"device", "/dev/ttyUSB2"}};
	// Options are compared as an ordered list, and the bare port name gets "/dev/" in front.
	EXPECT_EQ(cellular_section(ec2x), cellular);
	option_list qmi = {{"proto", "qmi"}, {"ifname", "wwan0"}, {"device", "/dev/cdc-wdm0"}};
	EXPECT_EQ(qmi_section(ec2x), qmi);

	// Without a "wwan" port the QMI section leaves out ifname but keeps the device. Without the
	// port a section is built on, its option list is empty.
	device_ports cdc_only;
	cdc_only.ports = {{"cdc", "cdc-wdm1"}};
	option_list qmi_bare = {{"proto", "qmi"}, {"device", "/dev/cdc-wdm1"}};
	EXPECT_EQ(qmi_section(cdc_only), qmi_bare);
	EXPECT_TRUE(cellular_section(cdc_only).empty());
	EXPECT_TRUE(qmi_section(device_ports()).empty());
}

// An empty result means that the option needs no change.
struct zone_case {
	const char *what;
	zone_network network;
	std::optional<std::string> result;
};

const char *const FULL = "wan wan6 LTE1 LTE2";

// A rewrite puts the four fixed names first, then the other members once each in their old order:
// "vpn0 vpn0" leaves one vpn0. wan and wan6 are added even where the zone lacked them, yet a text
// holding LTE1 and LTE2 stays untouched without wan6. Names match as whole words, so LTE10 does
// not count as LTE1.
const zone_case zone_cases[] = {
	{"absent", {false, false, {}}, FULL},
	{"empty text", {true, false, {""}}, FULL},
	{"text missing LTE2", {true, false, {"wan wan6 LTE1"}}, FULL},
	{"default list", {true, true, {"wan", "wan6"}}, FULL},
	{"list holding both", {true, true, {"wan", "wan6", "LTE1", "LTE2"}}, FULL},
	{"text holding both", {true, false, {"wan wan6 LTE1 LTE2"}}, std::nullopt},
	{"text holding both, other order and members", {true, false, {"LTE2\tvpn0  LTE1 wan"}}, std::nullopt},
	{"LTE10 is not LTE1", {true, false, {"wan wan6 LTE10 LTE2"}}, "wan wan6 LTE1 LTE2 LTE10"},
	{"names compare exactly", {true, false, {"wan lte1 LTE2"}}, "wan wan6 LTE1 LTE2 lte1"},
	{"other members stay, in order", {true, true, {"wan", "vpn0", "wan6", "tun1"}}, "wan wan6 LTE1 LTE2 vpn0 tun1"},
	{"text members stay", {true, false, {" wan  wg0\tLTE1 "}}, "wan wan6 LTE1 LTE2 wg0"},
	{"list items holding words", {true, true, {"wan wan6", "vpn0 vpn0"}}, "wan wan6 LTE1 LTE2 vpn0"},
	{"only other members", {true, true, {"vpn0"}}, "wan wan6 LTE1 LTE2 vpn0"},
};

class ZoneRewrite : public testing::TestWithParam<zone_case> {};

TEST_P(ZoneRewrite, Table)
{
	const zone_case &c = GetParam();
	EXPECT_EQ(zone_network_rewrite(c.network), c.result) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoneRewrite, testing::ValuesIn(zone_cases));

TEST(Words, SplitOnAnyWhiteSpace)
{
	std::vector<std::string> want = {"a", "b", "c"};
	EXPECT_EQ(split_words(" a\tb\n c "), want);
	// White space alone gives no words, not one empty word.
	EXPECT_TRUE(split_words(" \t").empty());
}

} // namespace
