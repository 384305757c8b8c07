// uhttpd-ubus: the bus gateway, a CGI program served at /ubus. It takes a
// JSON-RPC 2.0 request body by POST (see jsonrpc.h) and answers with
// application/json.
#include "access.h"
#include "cgi.h"
#include "jsonrpc.h"
#include "ubus.h"

#include <signal.h>

#include <cstring>
#include <memory>

namespace {

constexpr size_t MAX_BODY = 256 * 1024;
constexpr int CALL_TIMEOUT_MS = 50000; // below the web server's script time limit

// Carries the gateway's questions to a ubus::Context. It holds a reference, so the context must
// outlive it.
class BusLink : public gateway::Bus {
public:
	explicit BusLink(ubus::Context &ctx) : ctx_(ctx) {}

	bool allowed(const std::string &sid, const std::string &object, const std::string &method) override
	{
		return gateway::session_allows(ctx_, sid, "ubus", object, method);
	}

	int call(const std::string &object, const std::string &method, json_object *args,
	         json_object **reply) override
	{
		*reply = nullptr;
		uint32_t id;
		// The name is resolved anew for each call, and a failed lookup is returned like a status
		// of the call itself.
		int st = ctx_.lookup_id(object, &id);
		if (st != ubus::STATUS_OK)
			return st;
		// Keeps the first reply and ignores later ones. The reference taken here is the one the
		// caller must release.
		return ctx_.invoke(id, method, args, [reply](int, json_object *t) {
			if (t && !*reply)
				*reply = json_object_get(t);
		}, CALL_TIMEOUT_MS);
	}

	bool list(const std::string &pattern, std::vector<Object> &out) override
	{
		std::vector<ubus::ObjectInfo> found;
		out.clear();
		int st = ctx_.lookup(pattern, &found);
		// No match is an answer, not a failure: do_call() needs true with an empty list to report
		// a missing object.
		if (st == ubus::STATUS_NOT_FOUND)
			return true;
		if (st != ubus::STATUS_OK)
			return false;
		// Keeps exact names alone, so a wildcard in the pattern does not widen the list.
		for (const ubus::ObjectInfo &o : found)
			if (pattern.empty() || o.path == pattern)
				out.push_back({o.path, o.methods});
		return true;
	}

private:
	ubus::Context &ctx_;
};

void json_reply(int code, const char *text, const std::string &body)
{
	cgi::head(code, text, "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
	                          "\r\nCache-Control: no-cache");
	cgi::write_out(body.data(), body.size());
}

// The message is inserted without escaping, so it must hold no quote, backslash or control
// character.
std::string error_body(int code, const char *message)
{
	return std::string("{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":") + std::to_string(code) +
	       ",\"message\":\"" + message + "\"}}";
}

} // namespace

int main()
{
	// With the signal ignored, writing to a closed pipe returns an error instead of ending the
	// process.
	signal(SIGPIPE, SIG_IGN);
	long long len = cgi::post_length();
	if (len < 0)
		return 0;
	// The negative case has to be gone before the cast, which would turn it into a huge size.
	if (size_t(len) > MAX_BODY) {
		json_reply(413, "Payload Too Large", error_body(gateway::INVALID_REQUEST, "Request too large"));
		return 0;
	}
	std::string body;
	if (!cgi::read_body(body, size_t(len))) {
		cgi::plain(400, "Bad Request", "The request body ended early.");
		return 0;
	}
	// Connects after the body is complete, so an oversized or truncated request opens no bus
	// connection.
	std::unique_ptr<ubus::Context> ctx = ubus::Context::connect();
	if (!ctx) {
		json_reply(502, "Bad Gateway", error_body(gateway::INTERNAL_ERROR, "Failed to connect to ubus"));
		return 0;
	}
	BusLink bus(*ctx);
	std::string out = gateway::handle(body, bus);
	// An empty text means there was nothing to answer, so the reply has no body.
	if (out.empty()) {
		cgi::head(204, "No Content");
		return 0;
	}
	json_reply(200, "OK", out);
	return 0;
}
