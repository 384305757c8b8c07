// Test peer of the LED manager's system tests: serves the object `cellular`
// with the method `status`, answering as a script file says. The file is read
// again at every call, so a test may rewrite it at any time.
//
//   cellular_responder SCRIPT
//
// SCRIPT holds one step, or an array of steps of which call N takes the N-th
// (the last one repeats):
//   {"delay_ms": 7000, "status": 0, "reply": {"message": "[ ... ]"}}
// The responder waits delay_ms (blocking its loop, as a daemon busy with its
// modems does), then sends `reply` as the reply table when there is one and
// ends the call with `status` (default 0). It prints "ready" once the object
// is on the bus, and "call N T" when a call arrives and "replied N T" when
// it has been answered (T: wall-clock seconds).
#include "bus_peer.h"

#include <json-c/json.h>

#include <time.h>

#include <cstdio>
#include <string>

namespace {

const char *script_path;
int calls;

double now()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int handle_status(ubus::Context &, ubus::Request &req, json_object *)
{
	int n = ++calls;
	printf("call %d %.3f\n", n, now());
	fflush(stdout);
	json_object *script = json_object_from_file(script_path);
	json_object *step = script;
	if (script && json_object_is_type(script, json_type_array)) {
		size_t len = json_object_array_length(script);
		step = len ? json_object_array_get_idx(script, size_t(n) <= len ? n - 1 : len - 1) : nullptr;
	}
	if (!step || !json_object_is_type(step, json_type_object)) {
		fprintf(stderr, "cellular_responder: no step for call %d in %s\n", n, script_path);
		json_object_put(script);
		return ubus::STATUS_UNKNOWN_ERROR;
	}
	json_object *v;
	if (json_object_object_get_ex(step, "delay_ms", &v)) {
		int ms = json_object_get_int(v);
		struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
		while (nanosleep(&ts, &ts) != 0) {
		}
	}
	int status = ubus::STATUS_OK;
	if (json_object_object_get_ex(step, "status", &v))
		status = json_object_get_int(v);
	if (json_object_object_get_ex(step, "reply", &v))
		req.reply(v);
	json_object_put(script);
	printf("replied %d %.3f\n", n, now());
	fflush(stdout);
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "Usage: cellular_responder SCRIPT\n");
		return 1;
	}
	script_path = argv[1];
	bus_peer::Peer peer;
	if (!peer.connect())
		return 255;
	if (!peer.add(ubus::Object{"cellular", "cellular", {{"status", handle_status}}, 0}))
		return 1;
	return peer.run();
}
