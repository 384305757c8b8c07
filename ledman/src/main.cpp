// ledman: drives each modem's signal and network LEDs from the records of
// the cellular status daemon (`cellular` `status`, every 5 s after the end of
// the previous cycle), and puts each modem's activity LED once, at start, on
// the netdev trigger of the modem's network device.
#include "bindings.h"
#include "options.h"
#include "qelm_modems.h"
#include "rules.h"

#include <json-c/json.h>
#include <ubus.h>
#include <uloop.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char *const BOARD_NAME_FILE = "/var/sysinfo/board_name";
const size_t BOARD_NAME_MAX = 47;
const int FIRST_POLL_MS = 1000;
const int POLL_INTERVAL_MS = 5000;
const int STATUS_TIMEOUT_MS = 5000;

led_config leds;
std::unique_ptr<ubus::Context> ctx;

void poll_timer(uloop::Timeout &t)
{
	uint32_t id;
	if (ctx->lookup_id("cellular", &id) != ubus::STATUS_OK) {
		fprintf(stderr, "Failed to look up cellular object\n");
	} else {
		// A time-out or an error of the call is not reported; a reply
		// that comes after the time-out is dropped by the bus library.
		ctx->invoke(id, "status", nullptr, [](int, json_object *reply) {
			if (reply)
				status_cb(leds, reply);
		}, STATUS_TIMEOUT_MS);
	}
	t.set(POLL_INTERVAL_MS);
}

} // namespace

int main(int argc, char **argv)
{
	// Under the service manager standard output is a pipe to the log.
	setvbuf(stdout, nullptr, _IOLBF, 0);

	ledman_options opts;
	int status = parse_options(argc, argv, opts, stdout, stderr);
	if (status >= 0)
		return status;
	if (opts.have_path)
		printf("path: %s\n", opts.path.c_str());

	std::string board;
	qelm_modems::read_text(BOARD_NAME_FILE, BOARD_NAME_MAX, board);
	load_config(leds, opts.have_path ? opts.path.c_str() : nullptr, package_for_board(board));

	std::string inventory;
	if (qelm_modems::read(inventory))
		bind_activity_leds(leds, inventory);

	uloop::init();
	signal(SIGPIPE, SIG_IGN);
	ctx = ubus::Context::connect();
	if (!ctx) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return 255;
	}
	int st = ctx->add_uloop();
	if (st != ubus::STATUS_OK) {
		fprintf(stderr, "Failed to add the bus connection to the event loop: %s\n", ubus::strerror(st));
		return 1;
	}

	uloop::Timeout timer(poll_timer);
	timer.set(FIRST_POLL_MS);
	int r = uloop::run();
	if (r < 0)
		fprintf(stderr, "Event loop failed: %s\n", strerror(errno));

	timer.cancel();
	ctx.reset();
	uloop::done();
	return r < 0 ? 1 : 0;
}
