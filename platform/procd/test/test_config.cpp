// Instance and trigger descriptions, restart and respawn decisions, trigger
// matching and the line splitting of instance output.
#include "config.h"

#include <gtest/gtest.h>

#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace procd;

namespace {

// Feeds literal JSON to the parsers and compares the filled structs, decisions and error texts
// with tables of expected results. Json holds a parsed tree for one scope and drops its reference
// at the end, so copying a Json would drop the same reference twice. parse_ok turns a text into an
// InstanceConfig for the restart tests to compare, while the trigger tests also use the tree
// directly as event data. The respawn and output tests need no JSON and pass plain values.
struct Json {
	explicit Json(const char *text) : obj(json_tokener_parse(text)) {}
	~Json() { json_object_put(obj); }
	json_object *obj;
};

// The config is returned after j has released the tree, so nothing in it may point into the JSON.
// A failed parse is recorded without stopping, since the ASSERT macros of gtest need a void
// function.
InstanceConfig parse_ok(const char *text)
{
	Json j(text);
	InstanceConfig c;
	std::string err;
	EXPECT_TRUE(parse_instance(j.obj, c, err)) << text << ": " << err;
	return c;
}

} // namespace

TEST(ParseInstance, FullDescription)
{
	// The J delimiter is needed because one env value ends in a parenthesis and a quote, which
	// would close a plain raw string early.
	InstanceConfig c = parse_ok(R"J({"command": ["/usr/bin/x", "-c", "/etc/config/"],
		"env": {"A": "1", "B_2": "$(touch /tmp/x)"}, "file": ["/etc/config/x"],
		"netdev": ["eth0"], "respawn": [3600, 5, 5], "stdout": true, "stderr": false,
		"pidfile": "/var/run/x.pid", "user": "nobody", "term_timeout": 2})J");
	EXPECT_EQ(c.command, (std::vector<std::string>{"/usr/bin/x", "-c", "/etc/config/"}));
	// Shell syntax in a value stays literal text; parsing expands nothing.
	EXPECT_EQ(c.env.at("B_2"), "$(touch /tmp/x)");
	EXPECT_EQ(c.files, std::vector<std::string>{"/etc/config/x"});
	EXPECT_TRUE(c.respawn.enabled);
	EXPECT_TRUE(c.log_stdout);
	EXPECT_FALSE(c.log_stderr);
	EXPECT_EQ(c.pidfile, "/var/run/x.pid");
	EXPECT_EQ(c.user, "nobody");
	EXPECT_EQ(c.term_timeout, 2);
}

TEST(ParseInstance, Defaults)
{
	// The respawn array is positional: threshold, timeout, retry. [60] replaces only the threshold
	// and leaves 5 and 5, an empty array switches respawning on with the defaults, and numbers may
	// come as strings. Without the key the same numbers are set but respawning is off.
	struct Case {
		const char *json;
		bool respawn;
		int threshold, timeout, retry;
	} cases[] = {
		{R"J({"command": ["/bin/true"]})J", false, 3600, 5, 5},
		{R"J({"command": ["/bin/true"], "respawn": []})J", true, 3600, 5, 5},
		{R"J({"command": ["/bin/true"], "respawn": [60]})J", true, 60, 5, 5},
		{R"J({"command": ["/bin/true"], "respawn": ["10", "0", "2"]})J", true, 10, 0, 2},
	};
	for (auto &c : cases) {
		InstanceConfig i = parse_ok(c.json);
		EXPECT_EQ(i.respawn.enabled, c.respawn) << c.json;
		EXPECT_EQ(i.respawn.threshold, c.threshold) << c.json;
		EXPECT_EQ(i.respawn.timeout, c.timeout) << c.json;
		EXPECT_EQ(i.respawn.retry, c.retry) << c.json;
		// No row sets term_timeout or stdout, so these two defaults hold for the whole table.
		EXPECT_EQ(i.term_timeout, DEFAULT_TERM_TIMEOUT);
		EXPECT_FALSE(i.log_stdout);
	}
}

TEST(ParseInstance, Refused)
{
	// From the first env row on, the command is valid, so only the other key can cause the
	// refusal. An unknown key fails the whole description instead of being skipped.
	const char *cases[] = {
		"[]",
		"{}",
		R"J({"command": []})J",
		R"J({"command": [""]})J",
		R"J({"command": "/bin/true"})J",
		R"J({"command": ["/bin/true", 1]})J",
		R"J({"command": ["/bin/true"], "env": {"1A": "x"}})J",
		R"J({"command": ["/bin/true"], "env": {"A-B": "x"}})J",
		R"J({"command": ["/bin/true"], "env": {"A": 1}})J",
		R"J({"command": ["/bin/true"], "respawn": [1, 2, 3, 4]})J",
		R"J({"command": ["/bin/true"], "respawn": [-1]})J",
		R"J({"command": ["/bin/true"], "respawn": ["5s"]})J",
		R"J({"command": ["/bin/true"], "stdout": "yes"})J",
		R"J({"command": ["/bin/true"], "pidfile": "x.pid"})J",
		R"J({"command": ["/bin/true"], "term_timeout": -1})J",
		R"J({"command": ["/bin/true"], "bogus": 1})J",
	};
	for (const char *text : cases) {
		Json j(text);
		// A fresh err for each text keeps an earlier message from satisfying the check below.
		InstanceConfig c;
		std::string err;
		EXPECT_FALSE(parse_instance(j.obj, c, err)) << text;
		EXPECT_FALSE(err.empty()) << text;
	}
}

TEST(NeedsRestart, OnlyWhatTheProcessSees)
{
	const char *base = R"J({"command": ["/bin/x", "-a"], "env": {"A": "1"}, "file": ["/f"],
		"respawn": [3600, 5, 5], "stdout": true})J";
	// The second row changes only respawn and term_timeout, which the running process does not
	// see. Each later row changes one thing it does depend on; the last leaves out stdout, which
	// then parses as false.
	struct Case {
		const char *json;
		bool restart;
	} cases[] = {
		{base, false},
		{R"J({"command": ["/bin/x", "-a"], "env": {"A": "1"}, "file": ["/f"],
			"respawn": [60, 1, 1], "stdout": true, "term_timeout": 9})J", false},
		{R"J({"command": ["/bin/x", "-b"], "env": {"A": "1"}, "file": ["/f"],
			"respawn": [3600, 5, 5], "stdout": true})J", true},
		{R"J({"command": ["/bin/x", "-a"], "env": {"A": "2"}, "file": ["/f"],
			"respawn": [3600, 5, 5], "stdout": true})J", true},
		{R"J({"command": ["/bin/x", "-a"], "env": {"A": "1"}, "file": ["/g"],
			"respawn": [3600, 5, 5], "stdout": true})J", true},
		{R"J({"command": ["/bin/x", "-a"], "env": {"A": "1"}, "file": ["/f"],
			"respawn": [3600, 5, 5]})J", true},
	};
	InstanceConfig cur = parse_ok(base);
	for (auto &c : cases)
		EXPECT_EQ(needs_restart(cur, parse_ok(c.json)), c.restart) << c.json;
}

TEST(NeedsRestart, WatchedFileContent)
{
	// mkstemp writes the chosen name over the X characters, so this must be a writable array.
	char path[] = "/tmp/procd-test-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "a\n", 2), 2);
	InstanceConfig a;
	a.command = {"/bin/x"};
	a.files = {path};
	sum_files(a);
	// From here only b is summed again; a stays the record of the first content.
	InstanceConfig b = a;
	sum_files(b);
	EXPECT_FALSE(needs_restart(a, b)); // same content
	// The descriptor stands behind the first write, so this appends and the file grows from two
	// bytes to four.
	ASSERT_EQ(write(fd, "b\n", 2), 2);
	sum_files(b);
	EXPECT_TRUE(needs_restart(a, b)); // content changed
	close(fd);
	unlink(path);
	// A removed file gets the marker "-" as its sum, so its disappearance counts as a change.
	sum_files(b);
	EXPECT_EQ(b.file_sums[0], "-");
	EXPECT_TRUE(needs_restart(a, b)); // file gone
}

TEST(Respawn, LimitsWithinThreshold)
{
	// The threshold is in seconds but the last argument of on_exit is in milliseconds, so 1000 is
	// far below the limit. The row of quick ends lives in the caller's count, which on_exit
	// updates.
	Respawn r;
	r.enabled = true;
	r.threshold = 3600;
	r.timeout = 5;
	r.retry = 5;
	int count = 0;
	// Five quick ends respawn; the sixth in a row gives up.
	for (int i = 1; i <= 5; i++)
		EXPECT_EQ(on_exit(r, count, 1000), Exit::respawn) << i;
	EXPECT_EQ(on_exit(r, count, 1000), Exit::give_up);

	// An end after the threshold starts the row again.
	count = 0;
	for (int i = 1; i <= 5; i++)
		EXPECT_EQ(on_exit(r, count, 1000), Exit::respawn);
	// count is 5 here, so another quick end would give up. 3600 * 1000 ms just equals the
	// threshold and already counts as long: count goes to 0, not 1.
	EXPECT_EQ(on_exit(r, count, 3600 * 1000), Exit::respawn);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(on_exit(r, count, 1000), Exit::respawn);
	EXPECT_EQ(count, 1);
}

TEST(Respawn, NoLimitAndNoRespawn)
{
	Respawn r;
	r.enabled = true;
	// A retry of 0 lifts the limit instead of forbidding respawns.
	r.retry = 0;
	int count = 0;
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(on_exit(r, count, 0), Exit::respawn);
	// A default Respawn is disabled, which gives stay; give_up is for a used-up row.
	Respawn off;
	count = 0;
	EXPECT_EQ(on_exit(off, count, 0), Exit::stay);
}

TEST(Triggers, Matching)
{
	Json t1(R"J({"type": "config.change", "match": {"package": "ipsec"}, "command": ["/etc/init.d/ipsec", "reload"]})J");
	Json t2(R"J({"type": "interface.*", "match": {"interface": "wan"}, "command": ["/etc/init.d/ipsec", "reload"]})J");
	Json t3(R"J({"type": "interface.*.up", "match": {"interface": "lan"}, "command": ["/etc/init.d/ipsec", "reload"]})J");
	Json t4(R"J({"type": "custom.event", "command": ["/bin/true"], "delay": 500})J");
	Trigger cfg, any, up, raw;
	std::string err;
	ASSERT_TRUE(parse_trigger(t1.obj, cfg, err)) << err;
	ASSERT_TRUE(parse_trigger(t2.obj, any, err)) << err;
	ASSERT_TRUE(parse_trigger(t3.obj, up, err)) << err;
	ASSERT_TRUE(parse_trigger(t4.obj, raw, err)) << err;
	EXPECT_EQ(raw.delay_ms, 500);

	// A star spans dots, so interface.* takes interface.wan.up, while interface.*.up also needs
	// the ending. Without a star the whole type must be equal. Match values are compared whole
	// too: ipsec does not take ipsec-status, and a missing field is no match. A trigger without
	// match fires on empty data.
	struct Case {
		const Trigger *t;
		const char *type;
		const char *data;
		bool fires;
	} cases[] = {
		{&cfg, "config.change", R"J({"package": "ipsec"})J", true},
		{&cfg, "config.change", R"J({"package": "ipsec-status"})J", false},
		{&cfg, "config.change", R"J({})J", false},
		{&cfg, "config.changed", R"J({"package": "ipsec"})J", false},
		{&any, "interface.wan.up", R"J({"interface": "wan", "action": "ifup"})J", true},
		{&any, "interface.wan.down", R"J({"interface": "wan", "action": "ifdown"})J", true},
		{&any, "interface.lan.up", R"J({"interface": "lan", "action": "ifup"})J", false},
		{&up, "interface.lan.up", R"J({"interface": "lan", "action": "ifup"})J", true},
		{&up, "interface.lan.down", R"J({"interface": "lan", "action": "ifdown"})J", false},
		{&raw, "custom.event", R"J({})J", true},
		{&raw, "custom.event.x", R"J({})J", false},
	};
	for (auto &c : cases) {
		Json d(c.data);
		EXPECT_EQ(trigger_matches(*c.t, c.type, d.obj), c.fires) << c.type << " " << c.data;
	}
}

TEST(Triggers, Refused)
{
	const char *cases[] = {
		R"J({"command": ["/bin/true"]})J",
		R"J({"type": "x"})J",
		R"J({"type": "", "command": ["/bin/true"]})J",
		R"J({"type": "x", "command": []})J",
		R"J({"type": "x", "command": ["/bin/true"], "match": {"package": 1}})J",
		R"J({"type": "x", "command": ["/bin/true"], "delay": -5})J",
		R"J({"type": "x", "command": ["/bin/true"], "when": 1})J",
	};
	for (const char *text : cases) {
		Json j(text);
		Trigger t;
		std::string err;
		EXPECT_FALSE(parse_trigger(j.obj, t, err)) << text;
	}
}

TEST(Triggers, InterfaceEventNames)
{
	// A missing action counts as an update, but a missing or non-string interface gives "", as no
	// name can be built.
	struct Case {
		const char *data;
		const char *type;
	} cases[] = {
		{R"J({"action": "ifup", "interface": "wan"})J", "interface.wan.up"},
		{R"J({"action": "ifdown", "interface": "LTE1"})J", "interface.LTE1.down"},
		{R"J({"action": "ifupdate", "interface": "lan"})J", "interface.lan.update"},
		{R"J({"interface": "lan"})J", "interface.lan.update"},
		{R"J({"action": "ifup"})J", ""},
		{R"J({"action": "ifup", "interface": 3})J", ""},
	};
	for (auto &c : cases) {
		Json d(c.data);
		EXPECT_EQ(interface_event(d.obj), c.type) << c.data;
	}
}

TEST(Output, Lines)
{
	struct Case {
		std::vector<std::string> chunks;
		bool flush;
		std::vector<std::string> lines;
	} cases[] = {
		{{"one\ntwo\n"}, false, {"one", "two"}},
		{{"pa", "rt\n", "rest"}, false, {"part"}},
		{{"pa", "rt\n", "rest"}, true, {"part", "rest"}},
		{{"\n\n\nx\r\n"}, false, {"x"}},
		{{"0123456789ab"}, true, {"01234", "56789", "ab"}},
	};
	for (auto &c : cases) {
		// The limit of 5 cuts the twelve characters into 01234, 56789 and ab. Empty lines and the
		// carriage return are dropped, and an unfinished tail such as "rest" comes out only on
		// flush.
		LineBuffer b(5);
		std::vector<std::string> got;
		auto emit = [&](const std::string &l) { got.push_back(l); };
		for (auto &ch : c.chunks)
			b.feed(ch.data(), ch.size(), emit);
		if (c.flush)
			b.flush(emit);
		EXPECT_EQ(got, c.lines);
	}
}

TEST(Output, ProgramTag)
{
	EXPECT_EQ(program_tag("/usr/bin/cellulard"), "cellulard");
	EXPECT_EQ(program_tag("modbus-rtu-to-tcp"), "modbus-rtu-to-tcp");
	EXPECT_EQ(program_tag("/usr/lib/ipsec/starter"), "starter");
}

TEST(Names, Valid)
{
	for (const char *n : {"cellulard", "ipsec-status", "modbus-rtu-to-tcp", "instance1", "a.b_c"})
		EXPECT_TRUE(valid_name(n)) << n;
	for (const char *n : {"", "a b", "a/b", "a\"b", "$(x)J"})
		EXPECT_FALSE(valid_name(n)) << n;
}
