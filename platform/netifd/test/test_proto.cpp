// Handler declarations, the options a handler is given, and notify_proto
// messages.
#include "proto.h"

#include <gtest/gtest.h>

using namespace netifd;

namespace {

// Parses text as the package "network" and returns a copy of its first section. EXPECT_TRUE
// records a parse failure but does not stop the test; if nothing was parsed, at(0) throws and the
// test ends there.
uci::Section section(const std::string &text)
{
	std::vector<uci::Package> pk;
	std::string err;
	EXPECT_TRUE(uci::parse(text, "network", pk, err)) << err;
	return pk.at(0).sections.at(0);
}

// Takes over the caller's reference, so o must not be used afterwards. The text is copied into s
// before the put, because the buffer json-c returns belongs to the object and goes with it.
std::string json(json_object *o)
{
	// Without NOSLASHESCAPE json-c writes "\/dev\/ttyUSB2", and the whole-string comparisons below
	// would fail.
	std::string s = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	json_object_put(o);
	return s;
}

// One valid declaration with an option of each type. It ends in a newline, so a test can put
// further lines before or after it.
const char *const DUMP =
	"{ \"name\": \"cellular\", \"config\": [ [ \"device\", \"string\" ], [ \"delay\", \"int\" ], "
	"[ \"persist\", \"boolean\" ] ], \"no-device\": true, \"available\": true }\n";

} // namespace

TEST(Dump, Declarations)
{
	std::vector<std::string> errors;
	// DUMP already ends its line, so the extra newline leaves an empty line between the two
	// declarations. It must be passed over without an error.
	auto hs = parse_dump("/lib/netifd/proto/cellular.sh",
		std::string(DUMP) + "\n{\"name\":\"other\",\"config\":[]}\n", errors);
	EXPECT_TRUE(errors.empty());
	ASSERT_EQ(hs.size(), 2u);
	EXPECT_EQ(hs[0].name, "cellular");
	EXPECT_EQ(hs[0].script, "/lib/netifd/proto/cellular.sh");
	ASSERT_EQ(hs[0].options.size(), 3u);
	EXPECT_EQ(hs[0].options[0].name, "device");
	EXPECT_EQ(hs[0].options[1].type, OptionType::INT);
	EXPECT_EQ(hs[0].options[2].type, OptionType::BOOLEAN);
	EXPECT_TRUE(hs[0].no_device);
	EXPECT_TRUE(hs[0].available);
	EXPECT_EQ(hs[1].name, "other");
	// The second declaration leaves both flags out, so they must read as false.
	EXPECT_FALSE(hs[1].no_device);
	EXPECT_FALSE(hs[1].available);
}

TEST(Dump, BadLinesAreSkipped)
{
	// One fault per line: no JSON, no object, no name, a space in the name, an unknown type, a
	// space in an option name, an option that is not a pair, and a flag that is not a boolean.
	const char *bad[] = {
		"not json",
		"[1, 2]",
		"{\"config\": []}",
		"{\"name\": \"a b\"}",
		"{\"name\": \"x\", \"config\": [[\"device\", \"float\"]]}",
		"{\"name\": \"x\", \"config\": [[\"dev ice\", \"string\"]]}",
		"{\"name\": \"x\", \"config\": [\"device\"]}",
		"{\"name\": \"x\", \"available\": \"yes\"}",
	};
	for (const char *line : bad) {
		std::vector<std::string> errors;
		// The good declaration comes after the bad line. One handler and one error together show
		// that the bad line is dropped whole and that reading goes on behind it.
		auto hs = parse_dump("s.sh", std::string(line) + "\n" + DUMP, errors);
		EXPECT_EQ(hs.size(), 1u) << line;
		EXPECT_EQ(errors.size(), 1u) << line;
	}
}

TEST(Options, OnlyDeclaredOptionsTyped)
{
	std::vector<std::string> errors;
	auto hs = parse_dump("s.sh", DUMP, errors);
	// proto, metric and apn are set here but not declared in DUMP, so they must be missing from
	// the result without counting as errors.
	uci::Section s = section(
		"config interface 'LTE1'\n"
		"\toption proto 'cellular'\n"
		"\toption device '/dev/ttyUSB2'\n"
		"\toption delay '10'\n"
		"\toption persist 'yes'\n"
		"\toption metric '5'\n"
		"\toption apn 'x'\n");
	EXPECT_EQ(json(handler_options(hs[0], s, errors)),
		"{\"device\":\"/dev/ttyUSB2\",\"delay\":10,\"persist\":true}");
	EXPECT_TRUE(errors.empty());
}

TEST(Options, ValuesThatDoNotConvertAreLeftOut)
{
	std::vector<std::string> errors;
	auto hs = parse_dump("s.sh", DUMP, errors);
	// Three values fail for different reasons: device is a list, even though its single item would
	// do as a string; delay ends in the letter O, not a zero; persist is no boolean word. Each
	// costs its key and adds one error.
	uci::Section s = section(
		"config interface 'LTE1'\n"
		"\tlist device '/dev/ttyUSB2'\n"
		"\toption delay '1O'\n"
		"\toption persist 'maybe'\n");
	EXPECT_EQ(json(handler_options(hs[0], s, errors)), "{}");
	EXPECT_EQ(errors.size(), 3u);
}

TEST(Options, TextIsKeptAsItIs)
{
	std::vector<std::string> errors;
	auto hs = parse_dump("s.sh", DUMP, errors);
	// Once the C++ escapes are resolved, the section holds two backslashes before the d, and the
	// expected text holds the same two. Quotes, $( ) and backslashes must therefore pass through
	// unchanged.
	uci::Section s = section("config interface 'LTE1'\n\toption device 'a \"b\" $(c); \\\\d'\n");
	json_object *o = handler_options(hs[0], s, errors);
	// v is borrowed from o and is valid only until the put at the end, so the object cannot go
	// through json() here.
	json_object *v;
	ASSERT_TRUE(json_object_object_get_ex(o, "device", &v));
	EXPECT_STREQ(json_object_get_string(v), "a \"b\" $(c); \\\\d");
	json_object_put(o);
}

TEST(Values, IntAndBool)
{
	// The value of a refused text is not compared. The last entry has twenty digits, beyond the
	// int64_t range of about 9.2e18, and must be refused, not clamped.
	struct {
		const char *text;
		bool ok;
		int64_t value;
	} ints[] = {{"0", true, 0}, {"-5", true, -5}, {"921600", true, 921600}, {"", false, 0},
	            {"-", false, 0}, {"1.5", false, 0}, {"12a", false, 0}, {"99999999999999999999", false, 0}};
	for (auto &c : ints) {
		int64_t v = 0;
		EXPECT_EQ(parse_int(c.text, v), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(v, c.value) << c.text;
		}
	}
	for (const char *t : {"1", "on", "true", "yes", "enabled"}) {
		// b starts as the opposite of the expected value, so a parse that returns true without
		// writing b fails the test. The loop below does the same the other way round.
		bool b = false;
		EXPECT_TRUE(parse_bool(t, b) && b) << t;
	}
	for (const char *t : {"0", "off", "false", "no", "disabled"}) {
		bool b = true;
		EXPECT_TRUE(parse_bool(t, b) && !b) << t;
	}
	bool b;
	EXPECT_FALSE(parse_bool("2", b));
	EXPECT_FALSE(parse_bool("", b));
}

namespace {

// The JSON object is released before the caller looks at n, so parse_notify has to leave its own
// copies of the strings there.
bool notify(const char *text, Notify &n, std::string &err)
{
	json_object *o = json_tokener_parse(text);
	bool ok = parse_notify(o, n, err);
	json_object_put(o);
	return ok;
}

} // namespace

TEST(Notify, Messages)
{
	Notify n;
	std::string err;
	// The second '=' belongs to the value: "A=b=c" is accepted and kept whole.
	ASSERT_TRUE(notify("{\"action\":1,\"command\":[\"/usr/sbin/pppd\",\"nodetach\"],\"env\":[\"A=b=c\"]}", n, err));
	EXPECT_EQ(n.command, (std::vector<std::string>{"/usr/sbin/pppd", "nodetach"}));
	EXPECT_EQ(n.env, (std::vector<std::string>{"A=b=c"}));
	// Without a signal field the default of 15, SIGTERM, applies.
	ASSERT_TRUE(notify("{\"action\":2}", n, err));
	EXPECT_EQ(n.signal, 15);
	ASSERT_TRUE(notify("{\"action\":2,\"signal\":9}", n, err));
	EXPECT_EQ(n.signal, 9);
	ASSERT_TRUE(notify("{\"action\":3,\"error\":[\"PIN_FAILED\"]}", n, err));
	EXPECT_EQ(n.errors, (std::vector<std::string>{"PIN_FAILED"}));
	ASSERT_TRUE(notify("{\"action\":4}", n, err));
	EXPECT_EQ(n.action, Notify::BLOCK);
	ASSERT_TRUE(notify("{\"action\":5,\"available\":false}", n, err));
	EXPECT_FALSE(n.available);
	ASSERT_TRUE(notify("{\"action\":0,\"ifname\":\"cellular-LTE1\",\"link-up\":true,"
		"\"ipaddr\":[{\"ipaddr\":\"192.0.2.2\",\"mask\":\"32\",\"ptp\":\"192.0.2.1\"}],"
		"\"routes\":[{\"target\":\"0.0.0.0\",\"netmask\":\"0\",\"gateway\":\"192.0.2.1\"}],"
		"\"dns\":[\"198.51.100.1\"]}", n, err)) << err;
	EXPECT_TRUE(n.link_up);
	ASSERT_EQ(n.addresses.size(), 1u);
	EXPECT_EQ(n.addresses[0].address, "192.0.2.2");
	EXPECT_EQ(n.addresses[0].mask, 32);
	EXPECT_EQ(n.addresses[0].peer, "192.0.2.1");
	ASSERT_EQ(n.routes.size(), 1u);
	EXPECT_EQ(n.routes[0].mask, 0);
	EXPECT_EQ(n.routes[0].gateway, "192.0.2.1");
	EXPECT_EQ(n.dns, (std::vector<std::string>{"198.51.100.1"}));
}

TEST(Notify, Refused)
{
	// These include near misses: an action given as a string, an empty program name, an env entry
	// with an empty name or without '=', available as 1 instead of a boolean, a mask of 33 and a
	// route without a target.
	const char *bad[] = {
		"{}",
		"{\"action\":\"1\"}",
		"{\"action\":7}",
		"{\"action\":1}",
		"{\"action\":1,\"command\":[]}",
		"{\"action\":1,\"command\":[\"\"]}",
		"{\"action\":1,\"command\":[1]}",
		"{\"action\":1,\"command\":[\"x\"],\"env\":[\"=x\"]}",
		"{\"action\":1,\"command\":[\"x\"],\"env\":[\"NOVALUE\"]}",
		"{\"action\":2,\"signal\":0}",
		"{\"action\":3}",
		"{\"action\":3,\"error\":[]}",
		"{\"action\":5}",
		"{\"action\":5,\"available\":1}",
		"{\"action\":0,\"ipaddr\":[{\"ipaddr\":\"1.2.3.4\",\"mask\":\"33\"}]}",
		"{\"action\":0,\"routes\":[{\"netmask\":\"0\"}]}",
		"{\"action\":0,\"link-up\":\"yes\"}",
	};
	for (const char *text : bad) {
		Notify n;
		std::string err;
		EXPECT_FALSE(notify(text, n, err)) << text;
		// A refusal must also give its reason.
		EXPECT_FALSE(err.empty()) << text;
	}
}

TEST(Log, PasswordMasked)
{
	// The mask has eight characters while the secret has six, so the log does not show the length
	// either.
	EXPECT_EQ(masked_command({"pppd", "user", "u", "password", "s3cret", "lock"}),
		(std::vector<std::string>{"pppd", "user", "u", "password", "********", "lock"}));
	// With "password" as the last word there is nothing to mask, and the list must come back
	// unchanged.
	EXPECT_EQ(masked_command({"pppd", "password"}), (std::vector<std::string>{"pppd", "password"}));
}

TEST(Sections, Compared)
{
	uci::Section a = section("config interface 'x'\n\toption proto 'cellular'\n\toption apn 'a'\n");
	uci::Section b = section("config interface 'x'\n\toption proto 'cellular'\n\toption apn 'a'\n");
	uci::Section c = section("config interface 'x'\n\toption proto 'cellular'\n\toption apn 'b'\n");
	// The value is the same as in a, but it is set as a list, which counts as a difference.
	uci::Section d = section("config interface 'x'\n\toption proto 'cellular'\n\tlist apn 'a'\n");
	EXPECT_TRUE(same_section(a, b));
	EXPECT_FALSE(same_section(a, c));
	EXPECT_FALSE(same_section(a, d));
}

TEST(Static, AddressesDeviceAndRoute)
{
	struct Case {
		const char *options;
		const char *ifname;
		std::vector<std::string> addresses; // address/mask
		// nullptr when no route is expected.
		const char *gateway;
		size_t errors;
	} cases[] = {
		{"\toption type 'bridge'\n\toption ifname 'eth0.1'\n\toption ipaddr '192.168.1.1'\n\toption netmask '255.255.255.0'\n",
		 "br-x", {"192.168.1.1/24"}, nullptr, 0},
		{"\toption ifname 'eth1 eth2'\n\toption ipaddr '10.0.0.2/8'\n\toption gateway '10.0.0.1'\n",
		 "eth1", {"10.0.0.2/8"}, "10.0.0.1", 0},
		{"\tlist ipaddr '10.1.0.1/255.255.0.0'\n\tlist ipaddr '10.2.0.1'\n\toption netmask '28'\n",
		 "", {"10.1.0.1/16", "10.2.0.1/28"}, nullptr, 0},
		{"\toption ipaddr '10.0.0.300 x 10.0.0.1/33 10.0.0.4'\n\toption netmask '255.0.255.0'\n\toption gateway 'gw'\n",
		 "", {"10.0.0.4/32"}, nullptr, 5},
	};
	for (auto &c : cases) {
		uci::Section s = section(std::string("config interface 'x'\n\toption proto 'static'\n") + c.options);
		std::string ifname;
		std::vector<Address> addrs;
		std::vector<Route> routes;
		std::vector<std::string> errors;
		static_config(s, ifname, addrs, routes, errors);
		EXPECT_EQ(ifname, c.ifname) << c.options;
		std::vector<std::string> got;
		for (auto &a : addrs)
			got.push_back(a.address + "/" + std::to_string(a.mask));
		EXPECT_EQ(got, c.addresses) << c.options;
		// ASSERT, because routes[0] is read next and must exist.
		ASSERT_EQ(routes.size(), c.gateway ? 1u : 0u) << c.options;
		if (c.gateway) {
			EXPECT_EQ(routes[0].gateway, c.gateway);
			EXPECT_EQ(routes[0].mask, 0);
		}
		EXPECT_EQ(errors.size(), c.errors) << c.options;
	}
}

TEST(Builtin, Protocols)
{
	auto hs = builtin_handlers();
	// The names are checked by position, so the order of the list is fixed here too.
	ASSERT_EQ(hs.size(), 3u);
	EXPECT_EQ(hs[0].name, "static");
	EXPECT_EQ(hs[1].name, "dhcp");
	EXPECT_EQ(hs[2].name, "dhcpv6");
	for (auto &h : hs) {
		EXPECT_TRUE(h.builtin);
		EXPECT_TRUE(h.available);
		EXPECT_TRUE(h.script.empty());
	}
}
