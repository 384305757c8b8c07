// ipsec-status: the state of the IPsec tunnels on the system bus. Object
// `ipsec-status`, methods `status` and `statusall`: each runs strongSwan's
// "ipsec status" / "ipsec statusall" and replies its output in `message`.
#include "status_reader.h"

#include "ubus.h"
#include "uloop.h"

#include <json-c/json.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Kept outside the handlers and reused for each call; read_output zeroes the buffer first, so a
// shorter output shows nothing of the previous one.
char status_text[ipsec_status::STATUS_SIZE];
char statusall_text[ipsec_status::STATUSALL_SIZE];

// Runs the command to its end inside the bus callback, so the event loop serves nothing else until
// the command closes its output.
int reply_command(ubus::Request &req, const char *command, char *text, size_t size)
{
	FILE *in = popen(command, "r");
	if (!in) {
		fprintf(stderr, "popen: %s\n", strerror(errno));
		exit(1);
	}
	// Draining the pipe before pclose lets the command finish its writing, even when text is
	// already full.
	ipsec_status::read_output(in, text, size);
	pclose(in);

	json_object *msg = json_object_new_object();
	json_object_object_add(msg, "message", json_object_new_string(text));
	req.reply(msg);
	// Drops this function's reference after the reply; the message string goes with msg, which
	// owns it.
	json_object_put(msg);
	return ubus::STATUS_OK;
}

int handle_ipsec_status(ubus::Context &, ubus::Request &req, json_object *)
{
	return reply_command(req, "ipsec status", status_text, sizeof(status_text));
}

int handle_ipsec_statusall(ubus::Context &, ubus::Request &req, json_object *)
{
	return reply_command(req, "ipsec statusall", statusall_text, sizeof(statusall_text));
}

} // namespace

int main()
{
	uloop::init();
	// A write to a closed connection then fails with EPIPE instead of ending the process.
	signal(SIGPIPE, SIG_IGN);

	std::unique_ptr<ubus::Context> ctx = ubus::Context::connect();
	if (!ctx) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return -1;
	}
	int st = ctx->add_uloop();
	if (st != ubus::STATUS_OK) {
		fprintf(stderr, "Failed to add the bus connection to the event loop: %s\n", ubus::strerror(st));
		return 1;
	}

	ubus::Object obj;
	obj.name = "ipsec-status";
	obj.type = "ipsec-status";
	obj.methods = {
		{"status", handle_ipsec_status},
		{"statusall", handle_ipsec_statusall},
	};
	int ret = ctx->add_object(obj);
	if (ret != ubus::STATUS_OK)
		fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(ret));

	int r = uloop::run();
	if (r < 0)
		fprintf(stderr, "Event loop failed: %s\n", strerror(errno));
	// The connection is registered with the loop, so it is released before the loop is shut down.
	ctx.reset();
	uloop::done();
	return r < 0 ? 1 : 0;
}
