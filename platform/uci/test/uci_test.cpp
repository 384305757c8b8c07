// Units of the configuration store: the file format, generated names,
// section references, staging, commit and revert.
#include "internal.h"
#include "uci.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the first package of the text, or an empty one of the given name when the text holds no
// sections. It uses EXPECT and not ASSERT because a fatal assertion cannot be used in a function
// that returns a value.
uci::Package parse_one(const std::string &text, const std::string &name = "test")
{
	std::vector<uci::Package> out;
	std::string error;
	EXPECT_TRUE(uci::parse(text, name, out, error)) << error;
	if (out.empty()) {
		uci::Package p;
		p.name = name;
		return p;
	}
	return out[0];
}

// Values that must survive every writer and reader of the store unchanged.
const char *const hostile_values[] = {
	"",
	"plain",
	"two words",
	"it's",
	"'",
	"''\\''",
	"\"double\"",
	"back\\slash\\",
	"$(touch /tmp/x)'\"",
	"`id`; rm -rf / &",
	"#not a comment",
	"tab\there",
	"line one\nline two\n",
	"\\\n",
	"trailing blank ",
	"=a.b.c=",
};

struct ValueCase {
	const char *text; // one option line in the file
	const char *value;
};

// Adjacent pieces make one word, so 'a'"b"c reads as abc. A newline stays within single quotes but
// vanishes after a backslash in double quotes. A '#' is data inside a word and starts a comment
// after a blank.
const ValueCase value_cases[] = {
	{"option v 'x y'", "x y"},
	{"option v \"x y\"", "x y"},
	{"option v x\\ y", "x y"},
	{"option v 'it'\\''s'", "it's"},
	{"option v \"say \\\"hi\\\" \\\\ ok\"", "say \"hi\" \\ ok"},
	{"option v 'a'\"b\"c", "abc"},
	{"option v ''", ""},
	{"option v 'one\ntwo'", "one\ntwo"},
	{"option v \"one\\\ntwo\"", "onetwo"},
	{"option v val # a comment", "val"},
	{"option v 'a#b'", "a#b"},
	{"option v a#b", "a#b"},
	{"option\tv\t'tabs'", "tabs"},
	{"option v '$(touch /tmp/x)'", "$(touch /tmp/x)"},
};

TEST(Format, ReadsQuotingForms)
{
	for (const ValueCase &c : value_cases) {
		// The leading comment line checks on the way that text before the first section is
		// skipped.
		uci::Package p = parse_one(std::string("# head\nconfig t 's'\n\t") + c.text + "\n");
		ASSERT_EQ(p.sections.size(), 1u) << c.text;
		const std::string *v = p.sections[0].get("v");
		ASSERT_NE(v, nullptr) << c.text;
		EXPECT_EQ(*v, c.value) << c.text;
	}
}

// The same values are stored twice, as single options in a named section and as items of one list
// in an anonymous section, so both branches of the writer are put to the test.
TEST(Format, RoundTripsHostileValues)
{
	uci::Package p;
	p.name = "round";
	uci::Section named;
	named.type = "thing";
	named.name = "named";
	uci::Section anon;
	anon.type = "thing";
	anon.anonymous = true;
	uci::Option list;
	list.name = "items";
	list.type = uci::Option::LIST;
	int i = 0;
	for (const char *v : hostile_values) {
		uci::Option o;
		// Options are called o0, o1 and so on in table order. The reading loop below counts the
		// same way to find them again.
		o.name = "o" + std::to_string(i++);
		o.value = v;
		named.options.push_back(o);
		list.values.push_back(v);
	}
	anon.options.push_back(list);
	p.sections = {named, anon};

	for (bool package_line : {false, true}) {
		std::string text = uci::format(p, package_line);
		// The name is passed in because the text carries it only when package_line is set.
		uci::Package back = parse_one(text, "round");
		ASSERT_EQ(back.sections.size(), 2u);
		EXPECT_EQ(back.sections[0].name, "named");
		EXPECT_FALSE(back.sections[0].anonymous);
		i = 0;
		for (const char *v : hostile_values) {
			const std::string *got = back.sections[0].get("o" + std::to_string(i++));
			ASSERT_NE(got, nullptr);
			EXPECT_EQ(*got, v);
		}
		EXPECT_EQ(back.sections[1].list("items"), list.values);
		// Written again, the text is the same.
		EXPECT_EQ(uci::format(back, package_line), text);
		// With the generated name written out, the section comes back as a named one. Its name is
		// then fixed, and a further round gives the same text.
		std::string named_text = uci::format(back, package_line, true);
		EXPECT_NE(named_text.find("config thing '" + back.sections[1].name + "'\n"), std::string::npos);
		EXPECT_EQ(uci::format(parse_one(named_text, "round"), package_line, true), named_text);
	}
}

TEST(Format, WritesTheFileForm)
{
	// The input uses single spaces and bare values on purpose: the writer settles on tabs and
	// quotes, and leaves b without a name.
	uci::Package p = parse_one("config a 'x'\n option s 'v'\n list l 1\n list l '2'\nconfig b\n");
	EXPECT_EQ(uci::format(p), "\nconfig a 'x'\n\toption s 'v'\n\tlist l '1'\n\tlist l '2'\n\nconfig b\n\n");
	// "package test" and its newline are 13 characters.
	EXPECT_EQ(uci::format(p, true).substr(0, 13), "package test\n");
}

TEST(Format, ListsAndRepeatedSections)
{
	// x starts as a string and becomes a list of 1 and 2, y is overwritten with 2, and the second
	// config line reopens a so that z lands in the same section.
	uci::Package p = parse_one("config t 'a'\n option x 1\n list x 2\n option y 1\n option y 2\n"
	                           "config t 'a'\n option z 3\n");
	ASSERT_EQ(p.sections.size(), 1u);
	EXPECT_EQ(p.sections[0].list("x"), (std::vector<std::string>{"1", "2"}));
	EXPECT_EQ(p.sections[0].option("x")->type, uci::Option::LIST);
	EXPECT_EQ(*p.sections[0].get("y"), "2");
	EXPECT_EQ(*p.sections[0].get("z"), "3");
	// A list has no single value, so get answers null although the option exists.
	EXPECT_EQ(p.sections[0].get("x"), nullptr);
}

TEST(Format, PackageLines)
{
	std::vector<uci::Package> out;
	std::string error;
	// The empty default name is never used, since a package line comes before the first section.
	ASSERT_TRUE(uci::parse("package one\nconfig t\npackage 'two-b'\nconfig u 'n'\n", "", out, error));
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0].name, "one");
	EXPECT_EQ(out[1].name, "two-b");
	EXPECT_EQ(out[1].sections[0].name, "n");
}

struct FaultCase {
	const char *text;
	const char *error;
};

// Columns count bytes from 1 and a tab is one byte. In the line with 1 2, option starts at 2, x at
// 9, the first value at 11 and the surplus one at 13. An open quote is reported where it opens,
// even if the text runs on for more lines.
const FaultCase fault_cases[] = {
	{"config t\n  bogus x y\n", "Parse error (invalid command) at line 2, byte 3"},
	{"option x y\n", "Parse error (option/list command found before the first section) at line 1, byte 1"},
	{"config t 'bad-name'\n", "Parse error (invalid section name) at line 1, byte 10"},
	{"config 'a.b'\n", "Parse error (invalid section type) at line 1, byte 8"},
	{"config t\n\toption 'o-x' 1\n", "Parse error (invalid option name) at line 2, byte 9"},
	{"config t\n\toption x 1 2\n", "Parse error (too many arguments) at line 2, byte 13"},
	{"config t\n\toption x\n", "Parse error (value expected) at line 2, byte 9"},
	{"config t\n\toption x 'open\n\n", "Parse error (unterminated ') at line 2, byte 11"},
	{"config t\n\toption x \"open\n", "Parse error (unterminated \") at line 2, byte 11"},
	{"package 'a b'\n", "Parse error (invalid package name) at line 1, byte 9"},
};

TEST(Format, ReportsFaultsWithPosition)
{
	for (const FaultCase &c : fault_cases) {
		std::vector<uci::Package> out;
		std::string error;
		EXPECT_FALSE(uci::parse(c.text, "t", out, error)) << c.text;
		EXPECT_EQ(error, c.error) << c.text;
	}
}

TEST(Names, Validity)
{
	EXPECT_TRUE(uci::valid_name("lan_1"));
	// Letters outside ASCII are refused too, as the last entry shows.
	for (const char *bad : {"", "a-b", "a.b", "a b", "a$", "@x", "é"})
		EXPECT_FALSE(uci::valid_name(bad)) << bad;
	// A dash is fine in a package name but not in a section or option name.
	EXPECT_TRUE(uci::valid_package_name("modbus-rtu-to-tcp"));
	EXPECT_FALSE(uci::valid_package_name("../x"));
	EXPECT_FALSE(uci::valid_package_name(".x"));
}

// The order matters, as the tests below use indices: zones are at 1, 2 and 4, and the named rule
// is at 3. Zones 1 and 4 have the same contents, so their generated names can differ only by
// position.
const char firewall[] = "config defaults\n\toption input 'ACCEPT'\n\n"
                        "config zone\n\toption name 'lan'\n\n"
                        "config zone\n\toption name 'wan'\n\tlist network 'wan'\n\n"
                        "config rule 'named'\n\n"
                        "config zone\n\toption name 'lan'\n";

TEST(Names, AnonymousNamesAreStableAndDistinct)
{
	// Two separate parses of one text must give the same names, since staged changes refer to
	// sections by them.
	uci::Package a = parse_one(firewall);
	uci::Package b = parse_one(firewall);
	ASSERT_EQ(a.sections.size(), 5u);
	for (size_t i = 0; i < a.sections.size(); i++)
		EXPECT_EQ(a.sections[i].name, b.sections[i].name);
	// "cfg", the position in two hex digits, four hex digits of hash.
	for (size_t i : {0u, 1u, 2u, 4u}) {
		const std::string &n = a.sections[i].name;
		EXPECT_TRUE(a.sections[i].anonymous);
		ASSERT_EQ(n.size(), 9u) << n;
		// Positions count from 1 and include named sections, so the zone at index 4 is cfg05
		// although only three anonymous ones come before it.
		EXPECT_EQ(n.substr(0, 5), "cfg0" + std::to_string(i + 1)) << n;
		EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 3), std::string::npos) << n;
	}
	EXPECT_EQ(a.sections[3].name, "named");
	// Same contents at another position: another name.
	EXPECT_NE(a.sections[1].name, a.sections[4].name);
	// From offset 5 on only the hash is left, and equal contents give equal hashes.
	EXPECT_EQ(a.sections[1].name.substr(5), a.sections[4].name.substr(5));
	// Other contents at the same position: another hash.
	uci::Package c = parse_one(std::string(firewall).replace(std::string(firewall).find("'wan'"), 5, "'wan2'"));
	// The replacement changes only the name option of the second zone, so its hash moves while the
	// zone before it keeps its name.
	EXPECT_NE(c.sections[2].name, a.sections[2].name);
	EXPECT_EQ(c.sections[1].name, a.sections[1].name);
}

// A reference can fail in two ways: well formed but matching nothing, or malformed. Only the
// second sets invalid.
struct RefCase {
	const char *ref;
	int index; // -1: none
	bool invalid;
};

// Indices count among sections of one type, and negative ones count from the end. With zones at 1,
// 2 and 4, -1 is section 4, -3 is section 1, and -4 finds nothing without being invalid. A named
// section can be reached by its type as well.
const RefCase ref_cases[] = {
	{"@zone[0]", 1, false}, {"@zone[1]", 2, false}, {"@zone[2]", 4, false}, {"@zone[-1]", 4, false},
	{"@zone[-3]", 1, false}, {"@zone[3]", -1, false}, {"@zone[-4]", -1, false}, {"@defaults[0]", 0, false},
	{"@rule[0]", 3, false}, {"named", 3, false}, {"@none[0]", -1, false}, {"missing", -1, false},
	{"@zone", -1, true}, {"@zone[]", -1, true}, {"@zone[x]", -1, true}, {"@zo-ne[0]", -1, true},
	{"@zone[1", -1, true}, {"bad-name", -1, true},
};

TEST(Names, SectionReferences)
{
	uci::Package p = parse_one(firewall);
	for (const RefCase &c : ref_cases) {
		bool invalid = false;
		const uci::Section *s = uci::detail::find_section(p, c.ref, &invalid);
		EXPECT_EQ(invalid, c.invalid) << c.ref;
		const uci::Section *want = c.index < 0 ? nullptr : &p.sections[size_t(c.index)];
		// The pointers are compared, so the result must be the very element inside p and not a
		// copy.
		EXPECT_EQ(s, want) << c.ref;
		EXPECT_EQ(p.section(c.ref), s) << c.ref;
	}
	EXPECT_EQ(p.section(p.sections[2].name), &p.sections[2]);
	EXPECT_EQ(p.sections_of("zone").size(), 3u);
	// An empty type selects sections of every type.
	EXPECT_EQ(p.sections_of("").size(), 5u);
	// An anonymous section is shown by type and index, which a user can type back as a reference.
	EXPECT_EQ(uci::detail::display_name(p, p.sections[4]), "@zone[2]");
	EXPECT_EQ(uci::detail::display_name(p, p.sections[3]), "named");
}

// A configuration and a save directory of their own.
class Store : public ::testing::Test {
protected:
	// Only the configuration directory is made here. The save directory is left missing, so that
	// tests can see it being created by the first staged change.
	void SetUp() override
	{
		const char *tmp = getenv("TMPDIR");
		std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/uci-test-XXXXXX";
		// mkdtemp writes the final name over the X characters, so it needs the string's own
		// buffer.
		ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
		root = tmpl;
		conf = root + "/config";
		save = root + "/save/.uci";
		ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
	}
	void TearDown() override
	{
		std::string cmd = "rm -rf '" + root + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}
	void write(const std::string &name, const std::string &text, mode_t mode = 0644)
	{
		std::string path = conf + "/" + name;
		std::ofstream(path) << text;
		// The mode is set after the file exists because the umask would otherwise narrow it. The
		// stream is a temporary and is closed by the end of its statement.
		chmod(path.c_str(), mode);
	}
	// A file that cannot be opened reads as an empty string.
	std::string read(const std::string &path)
	{
		std::ifstream f(path);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}
	static mode_t mode_of(const std::string &path)
	{
		struct stat st;
		// The fallback has all mode bits set, so a missing file fails the comparison with any mode
		// expected here.
		if (stat(path.c_str(), &st) < 0)
			return 07777;
		return st.st_mode & 07777;
	}
	std::string root, conf, save;
};

TEST_F(Store, StagesUntilCommit)
{
	write("net", "config interface 'lan'\n\toption proto 'static'\n");
	uci::Context ctx(conf, save);
	ASSERT_TRUE(ctx.set("net", "lan", "ipaddr", "192.168.1.1"));
	ASSERT_TRUE(ctx.add_list("net", "lan", "dns", "1.1.1.1"));
	ASSERT_TRUE(ctx.add_list("net", "lan", "dns", "it's"));
	// Staging must leave the configuration file byte for byte as it was.
	std::string before = read(conf + "/net");
	EXPECT_EQ(before, "config interface 'lan'\n\toption proto 'static'\n");

	const uci::Package *p = ctx.load("net");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(*p->section("lan")->get("ipaddr"), "192.168.1.1");
	EXPECT_EQ(p->section("lan")->list("dns"), (std::vector<std::string>{"1.1.1.1", "it's"}));
	// Each call is one entry, in the order made, with the value quoted for the shell.
	EXPECT_EQ(ctx.changes("net"), (std::vector<std::string>{"net.lan.ipaddr='192.168.1.1'",
	                                                         "net.lan.dns+='1.1.1.1'",
	                                                         "net.lan.dns+='it'\\''s'"}));
	EXPECT_EQ(ctx.changed_packages(), std::vector<std::string>{"net"});
	// Staged values may be private, so the directory and its files are open to their owner only.
	EXPECT_EQ(mode_of(save), 0700u);
	EXPECT_EQ(mode_of(save + "/net"), 0600u);

	// Another context sees the staged state too.
	uci::Context other(conf, save);
	EXPECT_EQ(*other.load("net")->section("lan")->get("ipaddr"), "192.168.1.1");

	ASSERT_TRUE(ctx.commit("net"));
	// The commit rewrites the whole file in the writer's form, hence the blank line in front. New
	// options follow the existing ones.
	EXPECT_EQ(read(conf + "/net"), "\nconfig interface 'lan'\n\toption proto 'static'\n"
	                               "\toption ipaddr '192.168.1.1'\n\tlist dns '1.1.1.1'\n"
	                               "\tlist dns 'it'\\''s'\n\n");
	// Once committed, the staged file is gone and not merely emptied.
	EXPECT_EQ(access((save + "/net").c_str(), F_OK), -1);
	EXPECT_TRUE(ctx.changes("net").empty());
	EXPECT_EQ(mode_of(conf + "/net"), 0644u);
}

TEST_F(Store, StagedChangesOneByOne)
{
	write("net", "config interface 'lan'\n\toption proto 'static'\n\toption mtu '1500'\n"
	             "config interface 'wan'\n");
	uci::Context ctx(conf, save);
	ASSERT_TRUE(ctx.set("net", "lan", "ipaddr", "10.0.0.1"));
	ASSERT_TRUE(ctx.set_section("net", "guest", "interface"));
	std::string anon = ctx.add("net", "route");
	ASSERT_FALSE(anon.empty());
	ASSERT_TRUE(ctx.remove("net", "lan", "mtu"));
	ASSERT_TRUE(ctx.add_list("net", "lan", "dns", "1.1.1.1"));
	// Adding an item and deleting it again leaves both entries, since staged changes are kept as a
	// record and not folded together.
	ASSERT_TRUE(ctx.del_list("net", "lan", "dns", "1.1.1.1"));
	ASSERT_TRUE(ctx.rename("net", "wan", "uplink"));
	// The section is found under its new name because the staged rename is already in effect.
	ASSERT_TRUE(ctx.reorder("net", "uplink", 0));
	using C = uci::Change;
	std::vector<C> staged = ctx.staged("net");
	std::vector<std::vector<std::string>> got;
	// Changes are flattened to strings so that one comparison covers them all and a failure prints
	// readable values.
	for (const C &c : staged)
		got.push_back({std::to_string(c.kind), c.section, c.option, c.value});
	std::vector<std::vector<std::string>> want = {
		{std::to_string(C::SET), "lan", "ipaddr", "10.0.0.1"},
		{std::to_string(C::SET), "guest", "", "interface"},
		{std::to_string(C::ADD), anon, "", "route"},
		{std::to_string(C::REMOVE), "lan", "mtu", ""},
		{std::to_string(C::LIST_ADD), "lan", "dns", "1.1.1.1"},
		{std::to_string(C::LIST_DEL), "lan", "dns", "1.1.1.1"},
		{std::to_string(C::RENAME), "wan", "", "uplink"},
		{std::to_string(C::REORDER), "uplink", "", "0"},
	};
	EXPECT_EQ(got, want);
	EXPECT_TRUE(ctx.staged("other").empty());
	// A bad package name also gives an empty list, so only the error code tells it from a package
	// without changes.
	EXPECT_TRUE(ctx.staged("../x").empty());
	EXPECT_EQ(ctx.error_code(), uci::ERR_INVAL);
}

TEST_F(Store, CommitKeepsModeAndLeavesNoTemporaryFile)
{
	// A file with a key in it starts out private, and the commit must not widen its mode when it
	// writes the file anew.
	write("ipsec", "config remote 'vpn1'\n\toption pre_shared_key 'secret'\n", 0600);
	uci::Context ctx(conf, save);
	ASSERT_TRUE(ctx.set("ipsec", "vpn1", "pre_shared_key", "other"));
	ASSERT_TRUE(ctx.commit("ipsec"));
	EXPECT_EQ(mode_of(conf + "/ipsec"), 0600u);
	EXPECT_EQ(*ctx.load("ipsec")->section("vpn1")->get("pre_shared_key"), "other");
	EXPECT_EQ(ctx.packages(), std::vector<std::string>{"ipsec"});
	// The listing goes outside the configuration directory so that it does not list itself. With
	// -A hidden files would show up too.
	std::string ls = root + "/ls";
	ASSERT_EQ(system(("ls -A '" + conf + "' > '" + ls + "'").c_str()), 0);
	EXPECT_EQ(read(ls), "ipsec\n");
}

TEST_F(Store, AnonymousSectionsThroughStaging)
{
	write("system", "config system\n\toption hostname 'r'\n\nconfig led\n\toption name 'a'\n");
	uci::Context ctx(conf, save);
	std::string name = ctx.add("system", "led");
	// The file has two sections, so the added one is third and its name starts with cfg03.
	ASSERT_EQ(name.substr(0, 5), "cfg03");
	ASSERT_TRUE(ctx.set("system", name, "name", "lte_act_1"));
	// The negative index resolves against the staged state and so means the led just added. After
	// the second add the same reference means the newer one.
	ASSERT_TRUE(ctx.set_list("system", "@led[-1]", "mode", {"tx", "rx"}));
	std::string second = ctx.add("system", "led");
	EXPECT_NE(second, name);
	ASSERT_TRUE(ctx.set("system", "@led[-1]", "name", "lte_act_2"));

	const uci::Package *p = ctx.load("system");
	auto leds = p->sections_of("led");
	ASSERT_EQ(leds.size(), 3u);
	EXPECT_EQ(leds[1]->name, name);
	EXPECT_TRUE(leds[1]->anonymous);
	EXPECT_EQ(leds[1]->list("mode"), (std::vector<std::string>{"tx", "rx"}));
	EXPECT_EQ(*leds[2]->get("name"), "lte_act_2");
	// The file's own anonymous sections keep their names while staged.
	std::string first = parse_one(read(conf + "/system"), "system").sections[1].name;
	EXPECT_EQ(leds[0]->name, first);

	ASSERT_TRUE(ctx.commit("system"));
	std::string text = read(conf + "/system");
	EXPECT_NE(text.find("\nconfig led\n\toption name 'lte_act_1'\n\tlist mode 'tx'\n\tlist mode 'rx'\n"),
	          std::string::npos)
		<< text;
	// Generated names serve only while changes are staged and must not reach the file.
	EXPECT_EQ(text.find("cfg"), std::string::npos);
}

TEST_F(Store, EditsAndTheirErrors)
{
	write("p", "config a 'one'\n\toption x '1'\n\tlist l 'a'\n\tlist l 'b'\n\tlist l 'a'\n"
	           "config b 'two'\n\nconfig c 'three'\n");
	uci::Context ctx(conf, save);
	// The call must succeed exactly when OK is expected. The error code is looked at only after a
	// failure.
	auto check = [&](bool got, int code, const char *what) {
		EXPECT_EQ(got, code == uci::OK) << what;
		if (!got) {
			EXPECT_EQ(ctx.error_code(), code) << what;
		}
	};
	check(ctx.set("p", "none", "x", "1"), uci::ERR_NOTFOUND, "set in missing section");
	check(ctx.set("p", "one", "bad-name", "1"), uci::ERR_INVAL, "set bad option");
	check(ctx.set("nopkg", "one", "x", "1"), uci::ERR_NOTFOUND, "set in missing package");
	check(ctx.set("../p", "one", "x", "1"), uci::ERR_INVAL, "bad package");
	check(ctx.set_section("p", "bad-name", "t"), uci::ERR_INVAL, "bad section");
	check(ctx.remove("p", "one", "none"), uci::ERR_NOTFOUND, "delete missing option");
	check(ctx.remove("p", "@c[1]"), uci::ERR_NOTFOUND, "delete missing section");
	check(ctx.rename("p", "one", "two"), uci::ERR_DUPLICATE, "rename onto another");
	check(ctx.reorder("p", "three", -1), uci::ERR_INVAL, "reorder negative");
	EXPECT_EQ(ctx.error(), "Invalid argument");
	// None of the refused edits above may leave a staged line behind.
	EXPECT_TRUE(ctx.changes("p").empty());

	check(ctx.del_list("p", "one", "l", "a"), uci::OK, "del_list");
	// Deleting an item that is not in the list succeeds, whereas deleting a missing option is an
	// error.
	check(ctx.del_list("p", "one", "l", "zz"), uci::OK, "del_list of a missing item");
	check(ctx.set("p", "one", "x", ""), uci::OK, "empty value deletes");
	check(ctx.rename("p", "one", "uno"), uci::OK, "rename section");
	// From here on the section answers to uno only, as the rename before is staged.
	check(ctx.rename("p", "uno", "l", "list2"), uci::OK, "rename option");
	check(ctx.reorder("p", "three", 0), uci::OK, "reorder");
	check(ctx.set_section("p", "four", "d"), uci::OK, "new section");
	check(ctx.remove("p", "two"), uci::OK, "delete section");
	const uci::Package *p = ctx.load("p");
	ASSERT_NE(p, nullptr);
	// The reorder gives three, uno, two. Then four is appended and two deleted, which leaves
	// three, uno, four.
	ASSERT_EQ(p->sections.size(), 3u);
	EXPECT_EQ(p->sections[0].name, "three");
	EXPECT_EQ(p->sections[1].name, "uno");
	EXPECT_EQ(p->sections[2].name, "four");
	EXPECT_EQ(p->sections[2].type, "d");
	EXPECT_EQ(p->sections[1].option("x"), nullptr);
	// Both a items went with one del_list, and the remaining list followed the rename of its
	// option.
	EXPECT_EQ(p->sections[1].list("list2"), std::vector<std::string>{"b"});

	// Revert of one section keeps the rest.
	ASSERT_TRUE(ctx.revert("p", "four"));
	// The package is loaded again because an earlier result does not show the revert.
	p = ctx.load("p");
	EXPECT_EQ(p->section("four"), nullptr);
	EXPECT_NE(p->section("uno"), nullptr);
	ASSERT_TRUE(ctx.revert("p"));
	p = ctx.load("p");
	EXPECT_NE(p->section("one"), nullptr);
	EXPECT_NE(p->section("two"), nullptr);
	EXPECT_TRUE(ctx.changes("p").empty());
}

TEST_F(Store, LoadedPackagesStayValidWhileChanged)
{
	write("firewall", firewall);
	uci::Context ctx(conf, save);
	const uci::Package *p = ctx.load("firewall");
	ASSERT_NE(p, nullptr);
	int changed = 0;
	// The loop holds pointers into the loaded package while each round stages changes to it. They
	// stay usable only because a load is a snapshot that later calls leave alone.
	for (const uci::Section *s : p->sections_of("zone")) {
		ASSERT_TRUE(ctx.set("firewall", s->name, "network", "wan wan6 LTE1 LTE2"));
		ASSERT_NE(ctx.add("firewall", "rule"), "");
		changed++;
	}
	EXPECT_EQ(changed, 3);
	EXPECT_EQ(ctx.load("nothing"), nullptr);
	EXPECT_EQ(ctx.error(), "Entry not found");
	EXPECT_EQ(p->sections.size(), 5u); // the first load, unchanged
	const uci::Package *q = ctx.load("firewall");
	// Five sections from the file and one rule added for each of the three zones.
	EXPECT_EQ(q->sections.size(), 8u);
	EXPECT_EQ(*q->section("@zone[-1]")->get("network"), "wan wan6 LTE1 LTE2");
}

TEST_F(Store, BrokenFileAndBrokenStaging)
{
	write("bad", "config t\n\tfoo\n");
	uci::Context ctx(conf, save);
	EXPECT_EQ(ctx.load("bad"), nullptr);
	EXPECT_EQ(ctx.error_code(), uci::ERR_PARSE);
	// The tab is byte 1, so foo starts at byte 2.
	EXPECT_EQ(ctx.error(), "Parse error (invalid command) at line 2, byte 2");

	// Lines of the save directory that make no sense are passed over.
	write("good", "config t 's'\n");
	// No change has been staged, so both levels of the save directory are made by hand.
	ASSERT_EQ(mkdir((root + "/save").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
	// Only the first line takes effect. The second has no key, the third is for another package,
	// the fourth removes a section that does not exist, and the last has an unterminated quote.
	std::ofstream(save + "/good") << "good.s.a='1'\nnonsense\nother.s.b='2'\n-good.zz\ngood.s.c='3\n";
	const uci::Package *p = ctx.load("good");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(*p->section("s")->get("a"), "1");
	EXPECT_EQ(p->section("s")->options.size(), 1u);
}

// A file of two package blocks, each with a section of the same name and
// an anonymous section of the same contents (found by fuzzing the store).
const char two_blocks[] = "package net\n"
                          "config interface 'lan'\n\toption proto 'static'\n"
                          "\toption ipaddr '10.0.0.1'\n\tlist dns '1.1.1.1'\n"
                          "config route\n\toption target '10.1.0.0'\n"
                          "package net\n"
                          "config interface 'lan'\n\toption ipaddr '192.168.1.1'\n\tlist dns '8.8.8.8'\n"
                          "config route\n\toption target '10.1.0.0'\n";

TEST_F(Store, PackageBlocksLoadAsTheyCommit)
{
	write("net", two_blocks);
	uci::Context ctx(conf, save);
	const uci::Package *p = ctx.load("net");
	ASSERT_NE(p, nullptr);
	// One section lan, later options winning, as a commit writes it back.
	ASSERT_EQ(p->sections_of("interface").size(), 1u);
	const uci::Section *lan = p->section("lan");
	EXPECT_EQ(*lan->get("proto"), "static");
	EXPECT_EQ(*lan->get("ipaddr"), "192.168.1.1");
	// Items of both blocks add up, while for a plain option the later block wins.
	EXPECT_EQ(lan->list("dns"), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
	auto routes = p->sections_of("route");
	ASSERT_EQ(routes.size(), 2u);
	// The two routes have equal contents, so it is their different positions that keep the names
	// apart.
	EXPECT_NE(routes[0]->name, routes[1]->name);

	// An unrelated change: the commit writes what was read plus the change
	// (the changed anonymous section is named anew from its contents).
	ASSERT_TRUE(ctx.set("net", "@route[1]", "target", "10.2.0.0"));
	// The view is taken before the commit: what a reader sees with changes staged must be what the
	// file then holds.
	std::string view = uci::format(*ctx.load("net"));
	ASSERT_TRUE(ctx.commit("net"));
	EXPECT_EQ(read(conf + "/net"), view);
	EXPECT_EQ(uci::format(*ctx.load("net")), view);
	EXPECT_EQ(*ctx.load("net")->section("@route[0]")->get("target"), "10.1.0.0");

	// Merging into such a file reads it the same way.
	write("net", two_blocks);
	ASSERT_TRUE(ctx.import(parse_one("config interface 'lan'\n\toption mtu '1400'\n", "net"), true));
	p = ctx.load("net");
	// The merge adds mtu to the existing lan, so there are still one interface and two routes.
	ASSERT_EQ(p->sections.size(), 3u);
	EXPECT_EQ(*p->section("lan")->get("ipaddr"), "192.168.1.1");
	EXPECT_EQ(*p->section("lan")->get("mtu"), "1400");
}

TEST_F(Store, ImportAndDeltaPaths)
{
	uci::Context ctx(conf, save);
	uci::Package in = parse_one("config t 'a'\n\toption x '1'\nconfig t\n", "new");
	// There is no file of this name yet, so the import creates it.
	ASSERT_TRUE(ctx.import(in));
	EXPECT_EQ(mode_of(conf + "/new"), 0644u);
	uci::Package more = parse_one("config t 'a'\n\toption y '2'\nconfig u 'b'\n", "new");
	ASSERT_TRUE(ctx.import(more, true));
	const uci::Package *p = ctx.load("new");
	// Section a is continued and b is new. Together with the anonymous t from the first import
	// that makes three.
	ASSERT_EQ(p->sections.size(), 3u);
	EXPECT_EQ(*p->section("a")->get("x"), "1");
	EXPECT_EQ(*p->section("a")->get("y"), "2");

	// -P: the old save directory is still read, the new one takes changes.
	ASSERT_TRUE(ctx.set("new", "a", "x", "staged"));
	std::string state = root + "/state";
	ctx.set_savedir(state);
	ASSERT_TRUE(ctx.set("new", "a", "z", "state"));
	p = ctx.load("new");
	EXPECT_EQ(*p->section("a")->get("x"), "staged");
	EXPECT_EQ(*p->section("a")->get("z"), "state");
	uci::Context plain(conf, save);
	// A context that knows only the first save directory must not see changes staged in the
	// second.
	EXPECT_EQ(plain.load("new")->section("a")->get("z"), nullptr);
	// A commit takes only its own save directory's changes.
	ASSERT_TRUE(plain.commit("new"));
	// The committed x is "staged", which does not contain "state", so the search can match only
	// the value left in the other directory.
	EXPECT_EQ(read(conf + "/new").find("state"), std::string::npos);
}

} // namespace
