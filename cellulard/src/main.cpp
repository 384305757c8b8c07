// cellulard: keeps one status record per cellular modem by polling its AT
// port, and serves the records on the system bus as object `cellular`,
// method `status`.
#include "modem.h"
#include "status.h"
#include "update.h"

#include <json-c/json.h>
#include <ubus.h>
#include <uloop.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

modem_status modems[MAX_MODEMS];

void status_poll_cb(uloop::Timeout &t)
{
	char now[16];
	time_t tt = time(nullptr);
	struct tm tm;
	localtime_r(&tt, &tm);
	strftime(now, sizeof now, "%H:%M:%S", &tm);
	for (modem_status &m : modems) {
		if (!m.active)
			continue;
		if (uloop::cancelled())
			break; // stopping: do not start another modem's exchanges
		printf("Updating status for device %s at %s\n", m.device.c_str(), now);
		update_modem(m, uloop::cancelled);
	}
	t.set(5000);
}

int handle_status(ubus::Context &, ubus::Request &req, json_object *)
{
	std::string text = build_status_json(modems);
	json_object *reply = json_object_new_object();
	json_object_object_add(reply, "message", json_object_new_string_len(text.data(), (int)text.size()));
	req.reply(reply);
	json_object_put(reply);
	return ubus::STATUS_OK;
}

} // namespace

int main()
{
	// Under the service manager standard output is a pipe to the log.
	setvbuf(stdout, nullptr, _IOLBF, 0);

	load_modems(modems);
	uloop::init();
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
	obj.name = "cellular";
	obj.type = "cellular";
	obj.methods.push_back({"status", handle_status});
	int ret = ctx->add_object(obj);
	if (ret != ubus::STATUS_OK)
		fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(ret));

	uloop::Timeout poll_timer(status_poll_cb);
	poll_timer.set(1000);
	// The loop ends with the service manager's signal or a lost bus
	// connection (status 0: respawned); a failed loop is an error.
	int r = uloop::run();
	if (r < 0)
		fprintf(stderr, "Event loop failed: %s\n", strerror(errno));

	ctx.reset();
	uloop::done();
	return r < 0 ? 1 : 0;
}
