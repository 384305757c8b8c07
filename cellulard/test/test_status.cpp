// The modem table from the inventory text, and the text of the status reply.
#include "status.h"

#include "qelm_modems.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One inventory text and the slots it should activate. The pairs must be listed by rising slot
// number, since the test collects them in that order and compares the lists whole.
struct LoadCase {
	const char *name;
	std::string inventory;
	std::vector<std::pair<int, std::string>> active; // slot, port
};

// Holds no state: each row fills a new table.
class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, FillsSlots)
{
	const LoadCase &c = GetParam();
	modem_status table[MAX_MODEMS];
	load_modems_from_text(c.inventory, table);
	std::vector<std::pair<int, std::string>> got;
	for (int i = 0; i < MAX_MODEMS; i++) {
		if (!table[i].active)
			continue;
		got.push_back({i, table[i].port});
		// The slot follows from the member's name and not from its place in the file: LTE1 is slot
		// 0 and LTE2 slot 1, even when LTE2 is written first or stands alone.
		EXPECT_EQ(table[i].device, i == 0 ? "LTE1" : "LTE2");
		// Loading opens no port, so the descriptor must still be -1.
		EXPECT_EQ(table[i].fd, -1);
	}
	// Comparing the whole list also catches a slot that is active but should not be.
	EXPECT_EQ(got, c.active);
}

// A port is "/dev/" and the "at" value, cut to 31 characters: five for the directory leave 26 for
// the name. A number is taken as its text, but null or a missing "at" leaves the slot inactive.
// Member names are case-sensitive, and a text that is no valid JSON object activates nothing.
const LoadCase load_cases[] = {
	{"both",
	 "{\"LTE1\":{\"product\":\"EC2x\",\"modem\":\"ttyUSB2\",\"at\":\"ttyUSB3\",\"wwan\":\"wwan0\",\"cdc\":\"cdc-wdm0\"},"
	 "\"LTE2\":{\"product\":\"EC200T\",\"at\":\"ttyUSB7\"}}",
	 {{0, "/dev/ttyUSB3"}, {1, "/dev/ttyUSB7"}}},
	{"lte2_first_in_file", "{\"LTE2\":{\"at\":\"ttyUSB7\"},\"LTE1\":{\"at\":\"ttyUSB3\"}}",
	 {{0, "/dev/ttyUSB3"}, {1, "/dev/ttyUSB7"}}},
	{"only_lte2", "{\"LTE1\":{\"product\":\"Not Found\"},\"LTE2\":{\"product\":\"EC2x\",\"at\":\"ttyUSB3\"}}",
	 {{1, "/dev/ttyUSB3"}}},
	{"not_found", "{\"LTE1\":{\"product\":\"Not Found\"},\"LTE2\":{\"product\":\"Not Found\"}}", {}},
	{"other_members_ignored", "{\"LTE3\":{\"at\":\"ttyUSB9\"},\"lte1\":{\"at\":\"ttyUSB3\"}}", {}},
	{"port_cut_at_31", "{\"LTE1\":{\"at\":\"ttyUSB3-with-a-very-long-name-indeed\"}}",
	 {{0, "/dev/ttyUSB3-with-a-very-long-n"}}},
	{"number_as_text", "{\"LTE1\":{\"at\":3}}", {{0, "/dev/3"}}},
	{"null_names_no_port", "{\"LTE1\":{\"at\":null},\"LTE2\":{\"at\":\"ttyUSB7\"}}", {{1, "/dev/ttyUSB7"}}},
	{"bad_json", "{\"LTE1\":{\"at\":\"ttyUSB3\"}", {}},
	{"empty", "", {}},
	{"not_an_object", "[\"LTE1\"]", {}},
	{"entry_not_an_object", "{\"LTE1\":\"ttyUSB3\"}", {}},
};

// Row names end up in the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Inventory, Load, ::testing::ValuesIn(load_cases),
                         [](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

// Writes the content to a new file and returns its path; the caller removes the file. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string temp_file(const std::string &content)
{
	// This has to be a writable array: mkstemp puts the real name over the six X characters.
	char path[] = "/tmp/cellulard-test-XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
	close(fd);
	return path;
}

// The inventory is read in one block of 512 bytes: a longer one is cut.
TEST(ReadModemsFile, FirstBytesOnly)
{
	std::string body = "{\"LTE1\":{\"at\":\"ttyUSB3\"}}";
	// The text is 634 bytes long: 32 before the padding, 600 of padding and 2 to close it. The
	// first 512 therefore end after 480 x characters, inside an open string.
	std::string padded = "{\"LTE1\":{\"at\":\"ttyUSB3\"},\"pad\":\"" + std::string(600, 'x') + "\"}";
	struct {
		std::string content;
		size_t length;
		bool active;
	} cases[] = {
		{body, body.size(), true},
		{padded, 512, false}, // cut inside the padding: no longer valid JSON
	};
	for (auto &c : cases) {
		std::string path = temp_file(c.content);
		std::string text;
		ASSERT_TRUE(qelm_modems::read(text, path.c_str()));
		EXPECT_EQ(text.size(), c.length);
		modem_status table[MAX_MODEMS];
		load_modems_from_text(text, table);
		// In the cut text the LTE1 entry is still complete, yet the slot stays inactive: the
		// inventory is taken as a whole or not at all.
		EXPECT_EQ(table[0].active, c.active);
		unlink(path.c_str());
	}
}

// build_status_json also prints its result. This helper keeps that print out of the test output,
// checks that it equals the returned text, and hands the text on.
std::string build_quiet(const modem_status *table)
{
	testing::internal::CaptureStdout();
	std::string text = build_status_json(table);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "JSON is  " + text + "\n");
	return text;
}

TEST(StatusJson, NoModem)
{
	modem_status table[MAX_MODEMS];
	EXPECT_EQ(build_quiet(table), "[ ]");
}

// An active slot is listed even before its first poll, with empty texts and zeros for what is not
// known yet. The slashes of the port are written as "\/".
TEST(StatusJson, NotPolledYet)
{
	modem_status table[MAX_MODEMS];
	load_modems_from_text("{\"LTE1\":{\"at\":\"ttyUSB3\"}}", table);
	EXPECT_EQ(build_quiet(table),
	          "[ { \"imei\": \"\", \"rssi\": 0, \"net_type\": \"\", \"registration\": \"\", "
	          "\"registration_code\": 0, \"data_connectivity\": \"\", \"roaming\": \"\", "
	          "\"plmn_description\": \"\", \"plmn_code\": \"\", \"device\": \"LTE1\", "
	          "\"port\": \"\\/dev\\/ttyUSB3\", \"band\": \"\", \"sim_status\": \"\" } ]");
}

// Records come in slot order, so LTE1 is first although the inventory names LTE2 first.
TEST(StatusJson, TwoModemsWithValues)
{
	modem_status table[MAX_MODEMS];
	load_modems_from_text("{\"LTE2\":{\"at\":\"ttyUSB7\"},\"LTE1\":{\"at\":\"ttyUSB3\"}}", table);
	modem_status &m = table[0];
	m.imei = "866758041234567";
	m.rssi = -65;
	m.net_type = " \"FDD LTE\"";
	m.registration = "registered roaming";
	m.registration_code = 5;
	m.data_connectivity = "connected";
	m.roaming = "true";
	m.plmn_description = "\"A\\B\"";
	m.plmn_code = "\"22801\"";
	m.band = "\"LTE BAND 3\"";
	m.sim_status = std::string(" READY\t\x01\x1f\b\f\r\n");
	// Setting just this one value shows that nothing from the first record carries over into the
	// second.
	table[1].rssi = -113;
	EXPECT_EQ(build_quiet(table),
	          "[ { \"imei\": \"866758041234567\", \"rssi\": -65, \"net_type\": \" \\\"FDD LTE\\\"\", "
	          "\"registration\": \"registered roaming\", \"registration_code\": 5, "
	          "\"data_connectivity\": \"connected\", \"roaming\": \"true\", "
	          "\"plmn_description\": \"\\\"A\\\\B\\\"\", \"plmn_code\": \"\\\"22801\\\"\", \"device\": \"LTE1\", "
	          "\"port\": \"\\/dev\\/ttyUSB3\", \"band\": \"\\\"LTE BAND 3\\\"\", "
	          "\"sim_status\": \" READY\\t\\u0001\\u001f\\b\\f\\r\\n\" }, "
	          "{ \"imei\": \"\", \"rssi\": -113, \"net_type\": \"\", \"registration\": \"\", "
	          "\"registration_code\": 0, \"data_connectivity\": \"\", \"roaming\": \"\", "
	          "\"plmn_description\": \"\", \"plmn_code\": \"\", \"device\": \"LTE2\", "
	          "\"port\": \"\\/dev\\/ttyUSB7\", \"band\": \"\", \"sim_status\": \"\" } ]");
}

} // namespace
