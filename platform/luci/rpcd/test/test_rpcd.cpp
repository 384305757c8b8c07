// Units of the RPC daemon: access lists and their matching, password
// checks, path canonicalisation and the exec plug-in protocol.
#include "acl.h"
#include "login.h"
#include "paths.h"
#include "plugin.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace {

using namespace rpcd;

// Returns a reference the caller owns and drops with json_object_put. EXPECT_NE does not stop the
// test, so bad text is reported with its contents and null is handed on.
json_object *parse(const char *text)
{
	json_object *o = json_tokener_parse(text);
	EXPECT_NE(o, nullptr) << text;
	return o;
}

// A directory under /tmp that is removed with everything in it.
struct TempDir {
	std::string path;
	TempDir()
	{
		// mkdtemp fills in the six X characters in place, so the template has to be a writable
		// array and not a pointer to a literal.
		char t[] = "/tmp/rpcd-unit-XXXXXX";
		path = mkdtemp(t);
	}
	~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
	std::string write(const std::string &name, const std::string &text) const
	{
		std::string p = path + "/" + name;
		// The stream is a temporary and closes at the end of this statement, so the text is on
		// disk before the path is returned. A name with a slash, such as "private/secret", needs
		// its directory made first.
		std::ofstream(p) << text;
		return p;
	}
};

// ---- access lists

TEST(Acl, ReadsBothShapesOfScopes)
{
	// Scopes come in two shapes. An object maps each name to its functions, so "ubus": {"uci":
	// ["get"]} becomes {ubus, uci, get}. A plain array lists names only, and the function is taken
	// from the section it stands in, so "uci": ["network"] gives function "read" under read and
	// "write" under write.
	json_object *f = parse(R"({"g": {"description": "d",
		"read": {"ubus": {"uci": ["get", "changes"]}, "uci": ["network", "fire*"], "cgi-io": ["download"]},
		"write": {"file": {"/tmp/*": ["write"]}, "uci": ["network"]}}})");
	std::vector<AclGroup> out;
	std::string err;
	ASSERT_TRUE(parse_acl(f, out, err)) << err;
	json_object_put(f);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].description, "d");
	// Comparing whole vectors also fixes the order: grants follow the order of the text.
	std::vector<Grant> read = {{"ubus", "uci", "get"}, {"ubus", "uci", "changes"}, {"uci", "network", "read"},
	                           {"uci", "fire*", "read"}, {"cgi-io", "download", "read"}};
	std::vector<Grant> write = {{"file", "/tmp/*", "write"}, {"uci", "network", "write"}};
	EXPECT_EQ(out[0].read, read);
	EXPECT_EQ(out[0].write, write);
}

TEST(Acl, RefusesWrongShapes)
{
	// The wrong type is placed one level deeper from case to case: the whole document, a group,
	// its read part, a scope, an entry of a list. Each one must leave the output empty and give an
	// error text.
	for (const char *text : {R"([1])", R"({"g": 1})", R"({"g": {"read": []}})", R"({"g": {"read": {"uci": 1}}})",
	                         R"({"g": {"read": {"uci": [1]}}})", R"({"g": {"write": {"ubus": {"x": "y"}}}})",
	                         R"({"g": {"write": {"ubus": {"x": [true]}}}})"}) {
		json_object *f = parse(text);
		std::vector<AclGroup> out;
		std::string err;
		EXPECT_FALSE(parse_acl(f, out, err)) << text;
		EXPECT_TRUE(out.empty()) << text;
		EXPECT_FALSE(err.empty()) << text;
		json_object_put(f);
	}
}

TEST(Acl, LoadsFilesInOrderMergingGroupsAndPassingOverFaultyOnes)
{
	TempDir d;
	// b.json is written before a.json, yet the group g must start with a.json's description and
	// grant. That shows files are taken by name and not by creation. The second g adds its grants
	// to the first one and makes no new group.
	d.write("b.json", R"({"g": {"read": {"ubus": {"b": ["x"]}}}, "h": {"read": {"uci": ["h"]}}})");
	d.write("a.json", R"({"g": {"description": "first", "read": {"ubus": {"a": ["x"]}}}})");
	// Neither the broken c.json nor d.txt, which lacks the .json ending, may add a group or stop
	// the others from loading; the count of two below depends on both.
	d.write("c.json", "{ broken");
	d.write("d.txt", R"({"ignored": {}})");
	std::vector<AclGroup> groups = load_acls(d.path);
	ASSERT_EQ(groups.size(), 2u);
	EXPECT_EQ(groups[0].name, "g");
	EXPECT_EQ(groups[0].description, "first");
	EXPECT_EQ(groups[0].read, (std::vector<Grant>{{"ubus", "a", "x"}, {"ubus", "b", "x"}}));
	EXPECT_EQ(groups[1].name, "h");
}

TEST(Acl, MatchesPatternsWithinAScope)
{
	// The group mixes a pattern in the function ("get*"), patterns in the object and a bare "*",
	// so that each position is matched on its own.
	AclGroup g{"g", "", {{"ubus", "luci", "get*"}, {"file", "/dev/mtdblock*", "read"}, {"file", "/*", "list"},
	                     {"uci", "*", "read"}},
	           {{"uci", "network", "write"}}};
	// The same group is added twice with different flags: only_read takes just its read grants,
	// both takes read and write.
	Grants only_read, both;
	only_read.add(g, true, false);
	both.add(g, true, true);
	// The last two columns are the expected answers of only_read and both. uci network write is
	// false, true because that grant sits in the write part. The access-group rows have no grant
	// in g itself; adding the group creates them from its name.
	struct Case {
		const char *scope, *object, *function;
		bool read, both;
	} cases[] = {
		{"ubus", "luci", "getFeatures", true, true},
		{"ubus", "luci", "setPassword", false, false},
		{"ubus", "luci2", "getFeatures", false, false},
		{"file", "/dev/mtdblock2", "read", true, true},
		{"file", "/dev/mtdblock2", "write", false, false},
		{"file", "/dev/mtd2", "read", false, false},
		{"file", "/etc/config/network", "list", true, true}, // "*" crosses "/"
		{"uci", "network", "read", true, true},
		{"uci", "network", "write", false, true},
		{"uci", "firewall", "write", false, false},
		{"ubus", "network", "write", false, false}, // the scope counts
		{"access-group", "g", "read", true, true},
		{"access-group", "g", "write", false, true},
		{"access-group", "*", "read", false, false},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(only_read.allows(c.scope, c.object, c.function), c.read) << c.scope << " " << c.object << " " << c.function;
		EXPECT_EQ(both.allows(c.scope, c.object, c.function), c.both) << c.scope << " " << c.object << " " << c.function;
	}
	json_object *j = both.to_json();
	// The text is compared exactly, so scopes, objects and functions must keep the order in which
	// they were added. json-c writes "/" as "\/" unless told otherwise, hence the escapes in the
	// expected text.
	EXPECT_STREQ(json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN),
	             R"({"access-group":{"g":["read","write"]},"ubus":{"luci":["get*"]},)"
	             R"("file":{"\/dev\/mtdblock*":["read"],"\/*":["list"]},"uci":{"*":["read"],"network":["write"]}})");
	json_object_put(j);
}

// ---- passwords

std::string hash(const std::string &password, const std::string &salt)
{
	// The crypt_data structure is large, so it lives on the heap, and the trailing parentheses
	// zero it, which crypt_r requires before its first use.
	std::unique_ptr<struct crypt_data> data(new struct crypt_data());
	const char *h = crypt_r(password.c_str(), salt.c_str(), data.get());
	// A null result becomes an empty string, because a std::string must not be built from null.
	return h ? h : "";
}

TEST(Password, CryptHashesOfTheThreeKinds)
{
	for (const char *salt : {"$1$abcdefgh", "$5$abcdefghijklmnop", "$6$abcdefghijklmnop"}) {
		std::string h = hash("s3cret pass", salt);
		// Makes sure the library really produced the requested kind of hash; otherwise the checks
		// below would say nothing about it.
		ASSERT_EQ(h.compare(0, 3, std::string(salt, 3)), 0) << h;
		EXPECT_TRUE(password_matches(h, "s3cret pass")) << salt;
		EXPECT_FALSE(password_matches(h, "s3cret pas")) << salt;
		EXPECT_FALSE(password_matches(h, "")) << salt;
		EXPECT_FALSE(password_matches("!" + h, "s3cret pass")) << salt; // locked
		EXPECT_FALSE(password_matches("*" + h, "s3cret pass")) << salt;
		// A hash short by its last character must fail, so comparing only a common prefix would
		// not be enough.
		EXPECT_FALSE(password_matches(h.substr(0, h.size() - 1), "s3cret pass")) << salt;
	}
	// An empty hash means no password is set: the empty password matches it and nothing else does.
	EXPECT_TRUE(password_matches("", ""));
	EXPECT_FALSE(password_matches("", "x"));
	for (const char *locked : {"!", "*", "x", "!!", "*LK*"})
		EXPECT_FALSE(password_matches(locked, "")) << locked;
	// Other kinds of hash are not taken.
	std::string des = hash("pw", "ab");
	EXPECT_FALSE(password_matches(des, "pw"));
	EXPECT_FALSE(password_matches("$2b$05$abcdefghijklmnopqrstuu", "pw"));
	EXPECT_FALSE(password_matches("$y$j9T$abc$def", "pw"));
	// The explicit length 7 keeps the NUL and the four characters after it. crypt_r stops at a NUL
	// and would see just "pw", so the password must be refused before it is hashed.
	EXPECT_FALSE(password_matches(hash("pw", "$6$salt"), std::string("pw\0more", 7)));
}

TEST(Password, AccountsAndLogins)
{
	TempDir d;
	std::string h6 = hash("rootpw", "$6$0123456789abcdef");
	// The shadow file holds a normal account, one with an empty hash, one locked by a leading "!"
	// in front of root's valid hash, and one with "x" as its hash.
	std::string shadow = d.write("shadow", "root:" + h6 + ":0:0:99999:7:::\nempty::0::::::\nlocked:!" + h6 +
	                                           ":0::::::\nroot2:x:0::::::\n");
	std::string passwd = d.write("passwd", "root:x:0:0::/root:/bin/sh\nonlypw:" + hash("pw", "$5$abc") +
	                                           ":5:5::/:/bin/false\n");
	std::string h;
	EXPECT_TRUE(account_hash("root", h, shadow, passwd));
	EXPECT_EQ(h, h6);
	EXPECT_TRUE(account_hash("onlypw", h, shadow, passwd)); // not in shadow: passwd's
	// Names must match as a whole: "ro" is a prefix of "root", and "root:x" would match the start
	// of the passwd line if the text were compared without splitting it into fields.
	EXPECT_FALSE(account_hash("ro", h, shadow, passwd));
	EXPECT_FALSE(account_hash("root:x", h, shadow, passwd));
	EXPECT_FALSE(account_hash("", h, shadow, passwd));

	// A password of the form "$p$NAME" refers to the system account NAME, while web carries its
	// hash directly. nopw has an empty password in the configuration and ghost points to an
	// account in neither file.
	std::vector<Login> logins = {
		{"root", "$p$root", {"*"}, {"*"}},
		{"web", hash("webpw", "$1$salt1234"), {"a"}, {}},
		{"empty", "$p$empty", {}, {}},
		{"locked", "$p$locked", {}, {}},
		{"nopw", "", {}, {}},
		{"ghost", "$p$ghost", {}, {}},
	};
	// empty with "" succeeds because its shadow field is empty, but nopw with "" fails although
	// password_matches("", "") is true. So authenticate has to treat an empty configured password
	// as no login at all.
	struct Case {
		const char *user, *password;
		bool ok;
	} cases[] = {
		{"root", "rootpw", true}, {"root", "rootpw ", false}, {"web", "webpw", true}, {"web", "", false},
		{"empty", "", true},      {"empty", "x", false},      {"locked", "rootpw", false},
		{"nopw", "", false},      {"ghost", "", false},       {"nobody", "", false},
	};
	for (const Case &c : cases) {
		const Login *l = authenticate(logins, c.user, c.password, shadow, passwd);
		EXPECT_EQ(l != nullptr, c.ok) << c.user << " / " << c.password;
		if (l) {
			EXPECT_EQ(l->username, c.user);
		}
	}
}

TEST(Password, LoginsOfTheConfiguration)
{
	TempDir d;
	// Three login sections but two results: the one without a username is left out, and the rpcd
	// section is of another type.
	d.write("rpcd", "config rpcd\n\toption socket /x\n\nconfig login\n\toption username 'root'\n"
	                "\toption password '$p$root'\n\tlist read '*'\n\tlist write '*'\n\n"
	                "config login\n\toption password 'nameless'\n\n"
	                "config login\n\toption username 'view'\n\toption password '$p$view'\n\tlist read 'status'\n");
	std::vector<Login> l = load_logins(d.path);
	ASSERT_EQ(l.size(), 2u);
	EXPECT_EQ(l[0].username, "root");
	EXPECT_EQ(l[0].read, std::vector<std::string>{"*"});
	EXPECT_EQ(l[1].username, "view");
	EXPECT_TRUE(l[1].write.empty());
}

// ---- paths

TEST(Paths, LexicalForm)
{
	// These paths are worked out from the text alone. ".." at the root stays at the root, so
	// "/../../etc" gives "/etc", while "..." is an ordinary name and is kept.
	struct Case {
		const char *in, *out;
	} cases[] = {
		{"/", "/"},           {"//", "/"},           {"/a//b///c", "/a/b/c"}, {"/a/./b/.", "/a/b"},
		{"/a/b/../c", "/a/c"}, {"/../../etc", "/etc"}, {"/a/..", "/"},        {"/a/b/", "/a/b"},
		{"/a/...", "/a/..."},
	};
	for (const Case &c : cases) {
		std::string out;
		EXPECT_TRUE(normalise(c.in, out)) << c.in;
		EXPECT_EQ(out, c.out) << c.in;
	}
	std::string out;
	for (const std::string &bad : {std::string(""), std::string("a/b"), std::string("./a"), std::string("/a\0b", 4)})
		EXPECT_FALSE(normalise(bad, out)) << bad;
}

// canonical follows every link, the last component included, while canonical_target resolves the
// directory and keeps the last name. For pub/link they give private/secret and pub/link.
TEST(Paths, CanonicalResolvesLinksBeforeDots)
{
	TempDir d;
	std::string t = d.path;
	mkdir((t + "/pub").c_str(), 0755);
	mkdir((t + "/private").c_str(), 0755);
	d.write("private/secret", "s");
	d.write("pub/file", "f");
	ASSERT_EQ(symlink((t + "/private/secret").c_str(), (t + "/pub/link").c_str()), 0);
	ASSERT_EQ(symlink("../private", (t + "/pub/dirlink").c_str()), 0);
	ASSERT_EQ(symlink("/nonexistent/target", (t + "/pub/dangling").c_str()), 0);
	// Expected paths start from the resolved directory, as /tmp may itself be a link. The last
	// case uses the unresolved one: its parent directory does not exist, so the path comes back as
	// it was given.
	char *real = realpath(t.c_str(), nullptr);
	std::string r = real;
	free(real);
	struct Case {
		std::string in, canon, target;
	} cases[] = {
		{t + "/pub/file", r + "/pub/file", r + "/pub/file"},
		{t + "//pub/./file", r + "/pub/file", r + "/pub/file"},
		{t + "/pub/link", r + "/private/secret", r + "/pub/link"}, // a rename replaces the link
		{t + "/pub/dirlink/secret", r + "/private/secret", r + "/private/secret"},
		{t + "/pub/dirlink/../pub/file", r + "/pub/file", r + "/pub/file"}, // ".." after the link's target
		{t + "/pub/dirlink/new", r + "/private/new", r + "/private/new"},
		{t + "/pub/new", r + "/pub/new", r + "/pub/new"},
		{t + "/pub/dangling", r + "/pub/dangling", r + "/pub/dangling"},
		{t + "/none/deeper/x", t + "/none/deeper/x", t + "/none/deeper/x"},
	};
	for (const Case &c : cases) {
		std::string out;
		EXPECT_TRUE(canonical(c.in, out)) << c.in;
		EXPECT_EQ(out, c.canon) << c.in;
		EXPECT_TRUE(canonical_target(c.in, out)) << c.in;
		EXPECT_EQ(out, c.target) << c.in;
	}
	std::string out;
	// A target needs a last name to keep; "/" has none, and ".." is not a name that can be created
	// or replaced.
	EXPECT_FALSE(canonical_target("/", out));
	EXPECT_FALSE(canonical_target(t + "/pub/..", out));
	EXPECT_FALSE(canonical("relative", out));
}

// ---- plug-ins

TEST(Plugin, Signatures)
{
	std::vector<PluginMethod> m;
	std::string err;
	// Argument types are taken from sample values: 1 means int, 1.5 double, null the null type. A
	// newline after the object is accepted, while a second object after it is refused below.
	ASSERT_TRUE(parse_signature(R"({"a": {}, "b": {"s": "str", "n": 1, "f": 1.5, "on": true, "x": null}})"
	                            "\n",
	                            m, err))
		<< err;
	ASSERT_EQ(m.size(), 2u);
	EXPECT_EQ(m[0].name, "a");
	EXPECT_TRUE(m[0].args.empty());
	std::vector<std::pair<std::string, json_type>> b = {{"s", json_type_string}, {"n", json_type_int},
	                                                   {"f", json_type_double}, {"on", json_type_boolean},
	                                                   {"x", json_type_null}};
	EXPECT_EQ(m[1].args, b);
	for (const char *bad : {"", "[]", "{\"a\": 1}", "{\"a\": {}} {}", "{\"a\": {}", "junk"})
		EXPECT_FALSE(parse_signature(bad, m, err)) << bad;
}

TEST(Plugin, ArgumentsAgainstTheSignature)
{
	// A double argument accepts the integer 2, but an int argument refuses 2.5. An argument
	// declared with null accepts a value of another type, here an array, and arguments may be left
	// out.
	PluginMethod m{"m", {{"s", json_type_string}, {"f", json_type_double}, {"n", json_type_int}, {"x", json_type_null}}};
	PluginMethod none{"none", {}};
	// ubus_rpc_session is dropped silently for a method that does not declare it and passed on for
	// one that does; other undeclared arguments are refused with 2.
	PluginMethod with_sid{"w", {{"ubus_rpc_session", json_type_string}}};
	struct Case {
		const PluginMethod *m;
		const char *args;
		int status;
		const char *input;
	} cases[] = {
		{&none, "{}", 0, "{}"},
		{&none, R"({"ubus_rpc_session": "abc"})", 0, "{}"},
		{&none, R"({"a": 1})", 2, nullptr},
		{&m, R"({"s": "t", "f": 2, "n": 3, "x": [1]})", 0, R"({"s":"t","f":2,"n":3,"x":[1]})"},
		{&m, R"({"f": 2.5})", 0, R"({"f":2.5})"},
		{&m, R"({"n": 2.5})", 2, nullptr},
		{&m, R"({"s": 1})", 2, nullptr},
		{&m, R"({"s": null})", 2, nullptr},
		{&with_sid, R"({"ubus_rpc_session": "abc"})", 0, R"({"ubus_rpc_session":"abc"})"},
	};
	for (const Case &c : cases) {
		json_object *a = parse(c.args);
		std::string in;
		EXPECT_EQ(plugin_input(*c.m, a, in), c.status) << c.args;
		// Refused cases carry a null input, since the text is of interest only when the status is
		// 0.
		if (c.input) {
			EXPECT_EQ(in, c.input) << c.args;
		}
		json_object_put(a);
	}
}

TEST(Plugin, Results)
{
	// status is the raw wait status: 1 << 8 is an exit with code 1, and a bare signal number is a
	// death by that signal. The SIGKILL row gives 7 and not 9 because timed_out is looked at
	// before the status.
	struct Case {
		int status;
		bool timed_out, overflow;
		const char *out;
		int expect;
	} cases[] = {
		{0, false, false, "{\"a\": 1}\n", 0},
		{0, false, false, "  {}  ", 0},
		{1 << 8, false, false, "{\"a\": 1}", 9},
		{SIGKILL, true, false, "", 7},
		{SIGSEGV, false, false, "{}", 9},
		{0, false, false, "", 9},
		{0, false, false, "[1]", 9},
		{0, false, false, "{} {}", 9},
		{0, false, true, "{}", 9},
	};
	for (const Case &c : cases) {
		JobResult r;
		r.status = c.status;
		r.timed_out = c.timed_out;
		r.overflow = c.overflow;
		r.out = c.out;
		json_object *reply = nullptr;
		EXPECT_EQ(plugin_result(r, &reply), c.expect) << c.out;
		// A reply is handed out exactly when the result is 0. On failure the pointer stays null,
		// which json_object_put accepts.
		EXPECT_EQ(reply != nullptr, c.expect == 0) << c.out;
		json_object_put(reply);
	}
}

} // namespace
