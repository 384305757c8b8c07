// Units of the gateways: the JSON-RPC protocol over a fake bus, forms,
// multipart bodies fed in every split, download header texts, digests.
#include "cgi.h"
#include "hash.h"
#include "jsonrpc.h"
#include "multipart.h"
#include "names.h"
#include "ubus.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// ---- JSON-RPC

class FakeBus : public gateway::Bus {
public:
	std::set<std::string> grants = {"s1 obj get", "s1 obj put"}; // "session object method"
	std::vector<std::string> calls;                             // "object method args"

	bool allowed(const std::string &sid, const std::string &object, const std::string &method) override
	{
		// The three parts are joined by blanks into the form in which grants holds them.
		return grants.count(sid + " " + object + " " + method) > 0;
	}
	int call(const std::string &object, const std::string &method, json_object *args, json_object **reply) override
	{
		// Recorded before the object is looked at, so calls shows whatever got past the access
		// check, even if it fails below.
		calls.push_back(object + " " + method + " " + json_object_to_json_string_ext(args, JSON_C_TO_STRING_PLAIN));
		*reply = nullptr;
		if (object != "obj")
			return ubus::STATUS_NOT_FOUND;
		// A failure status without a reply, for which the response must hold the bare status.
		if (method == "put")
			return ubus::STATUS_INVALID_ARGUMENT;
		*reply = json_object_new_object();
		json_object_object_add(*reply, "v", json_object_new_int(1));
		return ubus::STATUS_OK;
	}
	bool list(const std::string &pattern, std::vector<Object> &out) override
	{
		out.clear();
		// An unknown name leaves out empty and the call still succeeds, as Bus::list() promises.
		if (pattern.empty() || pattern == "obj")
			out.push_back({"obj", {"get", "put"}});
		return true;
	}
};

// Responses are compared as whole texts, so member order and the compact form count as well. The
// batch has three entries but two responses: the notification is silent and the 7 is not an
// object. In the list case "other" matches nothing and adds nothing. The last body is a valid
// request followed by a NUL, which must make it a parse error.
TEST(JsonRpc, Calls)
{
	struct Case {
		std::string body, response;
	} cases[] = {
		{R"({"jsonrpc":"2.0","id":1,"method":"call","params":["s1","obj","get",{"a":1}]})",
		 R"({"jsonrpc":"2.0","id":1,"result":[0,{"v":1}]})"},
		{R"({"jsonrpc":"2.0","id":"x","method":"call","params":["s1","obj","put",{}]})",
		 R"({"jsonrpc":"2.0","id":"x","result":[2]})"},
		{R"({"jsonrpc":"2.0","id":2,"method":"call","params":["s2","obj","get",{}]})",
		 R"({"jsonrpc":"2.0","id":2,"error":{"code":-32002,"message":"Access denied"}})"},
		{R"({"jsonrpc":"2.0","id":3,"method":"call","params":["s1","obj","get"]})",
		 R"({"jsonrpc":"2.0","id":3,"result":[0,{"v":1}]})"},
		{R"({"jsonrpc":"2.0","id":4,"method":"list","params":["obj","other"]})",
		 R"({"jsonrpc":"2.0","id":4,"result":{"obj":{"get":{},"put":{}}}})"},
		{R"([{"jsonrpc":"2.0","id":5,"method":"nope"},{"jsonrpc":"2.0","method":"list"},7])",
		 R"([{"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found"}},)"
		 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}}])"},
		{R"({"jsonrpc":"2.0","method":"call","params":["s1","obj","get",{}]})", ""},
		{std::string(R"({"jsonrpc":"2.0","id":1,"method":"list"})") + std::string(1, '\0'),
		 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
	};
	for (const Case &c : cases) {
		// A new bus for each case keeps recorded calls from carrying over.
		FakeBus bus;
		EXPECT_EQ(gateway::handle(c.body, bus), c.response) << c.body;
	}
}

// The session id a caller puts into the arguments must not reach the object; the one the access
// check was made with must.
TEST(JsonRpc, TheSessionArgumentIsTheCallers)
{
	FakeBus bus;
	gateway::handle(R"({"jsonrpc":"2.0","id":1,"method":"call","params":["s1","obj","get",)"
	                R"({"ubus_rpc_session":"admin-session","x":"y"}]})",
	                bus);
	// The copied member x comes first and the session last, because do_call() adds it after the
	// loop.
	EXPECT_EQ(bus.calls, std::vector<std::string>{R"(obj get {"x":"y","ubus_rpc_session":"s1"})"});
	// Cleared so that the check below sees nothing but the denied call.
	bus.calls.clear();
	// A denied call never reaches the bus.
	gateway::handle(R"({"jsonrpc":"2.0","id":1,"method":"call","params":["s1","obj","delete",{}]})", bus);
	EXPECT_TRUE(bus.calls.empty());
}

// ---- forms

TEST(Form, UrlEncoded)
{
	// One text covers the decoding rules: %2F and + are decoded, a repeated key keeps its last
	// value, and a key without "=" is still present.
	auto f = cgi::parse_form("sessionid=abc&path=%2Fdev%2Fmtdblock2&filename=a+b%22c&empty=&flag&x=1&x=2&bad=%zz%4");
	EXPECT_EQ(f["sessionid"], "abc");
	EXPECT_EQ(f["path"], "/dev/mtdblock2");
	EXPECT_EQ(f["filename"], "a b\"c");
	EXPECT_EQ(f["empty"], "");
	// Asked through count(), since f["flag"] would read as empty whether or not the key was
	// parsed.
	EXPECT_EQ(f.count("flag"), 1u);
	EXPECT_EQ(f["x"], "2");
	// %zz has no hex digits and %4 ends too early, so both stay as they were written.
	EXPECT_EQ(f["bad"], "%zz%4");
	EXPECT_EQ(cgi::url_decode("%0d%0A"), "\r\n");
}

TEST(Form, HeaderParameters)
{
	// Holds a quoted value with escaped quotes, a bare value with a blank before its semicolon,
	// and a name in capitals that is looked up in lower case.
	const std::string v = R"(form-data; name="filedata"; filename="a \"q\".bin"; x=plain ; Other=1)";
	EXPECT_EQ(cgi::header_param(v, "name"), "filedata");
	EXPECT_EQ(cgi::header_param(v, "filename"), "a \"q\".bin");
	EXPECT_EQ(cgi::header_param(v, "x"), "plain");
	EXPECT_EQ(cgi::header_param(v, "other"), "1");
	EXPECT_EQ(cgi::header_param(v, "missing"), "");
	// The dashes belong to the boundary itself; the parser puts two more in front when it builds
	// its delimiter.
	EXPECT_EQ(cgi::Multipart::boundary_of("multipart/form-data; boundary=----abc"), "----abc");
	// The type matches in any case, and the quotes are removed while the blank between them stays.
	EXPECT_EQ(cgi::Multipart::boundary_of("Multipart/Form-Data; boundary=\"q b\""), "q b");
	EXPECT_EQ(cgi::Multipart::boundary_of("multipart/mixed; boundary=x"), "");
	EXPECT_EQ(cgi::Multipart::boundary_of("multipart/form-data"), "");
}

// ---- multipart

struct Parsed {
	// ok means that feed() took every piece, done that the closing boundary was seen. A truncated
	// body gives ok without done.
	bool ok = false, done = false;
	std::vector<std::string> parts; // "name|filename|data"
};

// Parses body in pieces of split bytes, the last one possibly shorter, and stops at the first
// refusal. split must not be 0, or the loop would not advance.
Parsed run(const std::string &body, size_t split)
{
	Parsed p;
	std::string cur;
	cgi::Multipart mp("XyZ");
	mp.on_begin = [&](const cgi::Part &part) {
		// "-" stands for no filename, so that it differs from an empty one.
		cur = part.name + "|" + (part.has_filename ? part.filename : "-") + "|";
		return true;
	};
	mp.on_data = [&](const char *d, size_t n) {
		cur.append(d, n);
		return true;
	};
	mp.on_end = [&]() {
		// A part is recorded when it ends, so an unfinished one leaves nothing in parts.
		p.parts.push_back(cur);
		return true;
	};
	p.ok = true;
	for (size_t i = 0; i < body.size() && p.ok; i += split)
		p.ok = mp.feed(body.data() + i, std::min(split, body.size() - i));
	p.done = mp.done();
	return p;
}

TEST(Multipart, BodiesInEverySplit)
{
	// Pieces of the delimiter that are not one are data.
	const std::string data("line\r\n--XyNot\r\n--Xy\0end\r\n-", 26);
	// The first two bodies are complete; the second has a preamble, a lower-case header name, an
	// unquoted field name and an empty part. The third ends inside its data, which is no error but
	// not done. The others must fail: a disposition other than form-data, none at all, a header
	// line without a colon, and text directly after the boundary.
	struct Case {
		std::string body;
		bool ok, done;
		std::vector<std::string> parts;
	} cases[] = {
		{"--XyZ\r\nContent-Disposition: form-data; name=\"sessionid\"\r\n\r\nabc\r\n"
		 "--XyZ\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"f.bin\"\r\n"
		 "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n",
		 true, true, {"sessionid|-|abc", "filedata|f.bin|" + data}},
		{"preamble\r\n--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n\r\n--XyZ--", true, true, {"a|-|"}},
		{"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunfinished", true, false, {}},
		{"--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--", false, false, {}},
		{"--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", false, false, {}},
		{"--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--", false, false, {}},
		{"--XyZjunk\r\n", false, false, {}},
	};
	for (const Case &c : cases) {
		// Pieces of one byte put a cut after every byte, so each delimiter and blank line is met
		// half read; the largest split feeds the body whole.
		for (size_t split = 1; split <= c.body.size(); split++) {
			Parsed p = run(c.body, split);
			ASSERT_EQ(p.ok, c.ok) << c.body << " in pieces of " << split;
			ASSERT_EQ(p.done, c.done) << c.body << " in pieces of " << split;
			// The failing cases list no expected parts, so these are compared for accepted bodies
			// alone.
			if (c.ok) {
				ASSERT_EQ(p.parts, c.parts) << c.body << " in pieces of " << split;
			}
		}
	}
}

TEST(Multipart, OverlongHeadersFail)
{
	// The blank line never comes. After two pieces 8185 header bytes are buffered, still within
	// the limit of 8192; the third raises them to 10038 and feed() refuses.
	Parsed p = run("--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(10000, 'a'), 4096);
	EXPECT_FALSE(p.ok);
}

// ---- download names

TEST(Names, AttachmentNames)
{
	// ".." is a requested name, so the path is not consulted and the fallback is "download" rather
	// than "p". An empty request takes the last part of the path, which for "/" is empty too. The
	// line end in the second case becomes two underscores.
	struct Case {
		const char *requested, *path, *name;
	} cases[] = {
		{"Qelm.mtd2.bin", "/dev/mtdblock2", "Qelm.mtd2.bin"},
		{"a\"b\r\nSet-Cookie: x=1", "", "a_b__Set-Cookie__x_1"},
		{"../x/y", "", "_x_y"},
		{"..", "/p", "download"},
		{"", "/dev/mtdblock2", "mtdblock2"},
		{"", "/", "download"},
		{"na;me=\\x", "", "na_me__x"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(names::attachment_name(c.requested, c.path), c.name) << c.requested;
	EXPECT_EQ(names::attachment_name(std::string(300, 'a'), "").size(), 128u);
	// The explicit length keeps the NUL in the string; it has to become "_" and not cut the name
	// short.
	EXPECT_EQ(names::attachment_name(std::string("a\0b", 3), ""), "a_b");
}

TEST(Names, MimeTypes)
{
	for (const char *ok : {"text/plain", "application/x-targz", "application/vnd.a+json"})
		EXPECT_TRUE(names::valid_mime(ok)) << ok;
	// std::string rather than plain literals, because the last entry holds a NUL that must not end
	// it. A parameter after the subtype is refused as well: neither ";" nor a blank is a token
	// character.
	for (const std::string &bad : std::vector<std::string>{"", "text", "/x", "x/", "text/html\r\nX: 1",
	                                                       "text/plain; charset=utf-8", "a/b/c",
	                                                       std::string("a/b\0c", 5)})
		EXPECT_FALSE(names::valid_mime(bad)) << bad;
}

// ---- digests

TEST(Digest, KnownValues)
{
	// The 56-byte text is a boundary case: with the padding byte and the 8-byte length it no
	// longer fits one 64-byte block, so a second is needed.
	struct Case {
		std::string data;
		const char *md5, *sha256;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72",
		 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
		 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
		{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
		 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	for (const Case &c : cases) {
		rpcd::Md5 m;
		rpcd::Sha256 s;
		// In uneven pieces, as a stream delivers them.
		for (size_t i = 0; i < c.data.size(); i += 997) {
			// 997 is no multiple of the 64-byte block of both digests, so blocks are put together
			// across calls. The million bytes end with a piece of 9, and the empty text gets no
			// update at all.
			m.update(c.data.data() + i, std::min<size_t>(997, c.data.size() - i));
			s.update(c.data.data() + i, std::min<size_t>(997, c.data.size() - i));
		}
		// A failure prints the size, as the data itself may be a million bytes long.
		EXPECT_EQ(m.hex(), c.md5) << c.data.size();
		EXPECT_EQ(s.hex(), c.sha256) << c.data.size();
	}
}

} // namespace
