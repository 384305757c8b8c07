// rpcd: the bus objects of the web interface. `session` (logins, access
// grants, session values), `uci` (the configuration store with staging per
// session, apply with rollback), `file` (files and programs under file
// grants) and one object per exec plug-in in /usr/libexec/rpcd.
//
//   rpcd [-s SOCKET] [-t SECONDS]   (-t: time limit of plug-ins and
//                                     `file` `exec`, default 30 s)
#include "file_object.h"
#include "jobs.h"
#include "plugin.h"
#include "session.h"
#include "uci_object.h"
#include "ubus.h"
#include "uloop.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace rpcd;

namespace {

constexpr int EVENT_TIMEOUT_MS = 5000;
constexpr int DEFAULT_EXEC_TIMEOUT_S = 30;

// Global so that announce(), installed as a plain function, can reach it. It is empty before the
// connection and after the reset in main().
std::unique_ptr<ubus::Context> g_ctx;

// Calls "event" on the bus object "service" with the type config.change and the package name. A
// failure is only logged; the caller does not learn of it.
void announce(const std::string &package)
{
	uint32_t id;
	int st = g_ctx ? g_ctx->lookup_id("service", &id) : ubus::STATUS_CONNECTION_FAILED;
	if (st == ubus::STATUS_OK) {
		jsonc::Ref args(json_object_new_object());
		json_object *data = json_object_new_object();
		json_object_object_add(data, "package", json_object_new_string(package.c_str()));
		json_object_object_add(args.o, "type", json_object_new_string("config.change"));
		// The add takes over the reference to data, so releasing args frees both.
		json_object_object_add(args.o, "data", data);
		st = g_ctx->invoke(id, "event", args.o, {}, EVENT_TIMEOUT_MS);
	}
	if (st != ubus::STATUS_OK)
		fprintf(stderr, "rpcd: cannot announce the change of %s to the service manager: %s\n",
		        package.c_str(), ubus::strerror(st));
}

} // namespace

int main(int argc, char **argv)
{
	const char *socket = nullptr;
	int timeout_s = DEFAULT_EXEC_TIMEOUT_S;
	int opt;
	while ((opt = getopt(argc, argv, "s:t:")) != -1) {
		char *end = nullptr;
		if (opt == 's') {
			socket = optarg;
			continue;
		}
		if (opt == 't') {
			long v = strtol(optarg, &end, 10);
			// "90" is accepted; "90s", an empty value, 0 and 3601 end in the usage message. The
			// upper bound also keeps the later multiplication by 1000 within int.
			if (end != optarg && !*end && v >= 1 && v <= 3600) {
				timeout_s = int(v);
				continue;
			}
		}
		fprintf(stderr, "usage: %s [-s SOCKET] [-t SECONDS]\n", argv[0]);
		return 1;
	}
	// Writing to a program that has closed its standard input must come back as an error to the
	// job, not end the daemon.
	signal(SIGPIPE, SIG_IGN);
	signal(SIGHUP, SIG_IGN);
	umask(022);
	if (uloop::init() != 0) {
		fprintf(stderr, "rpcd: cannot set up the event loop\n");
		return 1;
	}
	g_ctx = ubus::Context::connect(socket);
	if (!g_ctx) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return -1;
	}
	int st = g_ctx->add_uloop();
	if (st != ubus::STATUS_OK) {
		fprintf(stderr, "rpcd: cannot watch the bus connection: %s\n", ubus::strerror(st));
		return 1;
	}

	// Jobs and sessions come first because the objects below hold references to them; destruction
	// runs in the reverse order.
	Jobs jobs;
	Sessions sessions;
	UciObject uci(sessions);
	FileObject file(sessions, jobs, timeout_s * 1000);
	Plugins plugins(jobs, timeout_s * 1000);
	// The hooks are set and the stale data removed before any object is on the bus, so no call can
	// arrive in between.
	uci.notify = announce;
	uci.remove_stale();
	sessions.ended = [&uci](const std::string &id) { uci.session_ended(id); };

	ubus::Object objects[] = {
		{"session", "", sessions.methods(), 0},
		{"uci", "", uci.methods(), 0},
		{"file", "", file.methods(), 0},
	};
	// A built-in object that cannot be served ends the daemon, whereas a failing plug-in is only
	// passed over.
	for (ubus::Object &o : objects) {
		st = g_ctx->add_object(o);
		if (st != ubus::STATUS_OK) {
			fprintf(stderr, "rpcd: cannot serve %s: %s\n", o.name.c_str(), ubus::strerror(st));
			return 1;
		}
	}
	// This only launches the "list" runs. Their answers are handled inside uloop::run(), so the
	// built-in objects are registered first.
	plugins.start(*g_ctx);

	int r = uloop::run();
	if (r < 0)
		fprintf(stderr, "rpcd: event loop failed: %s\n", strerror(errno));
	// Released by hand before the loop is shut down; as a global it would otherwise outlive both
	// the loop and the objects declared in main().
	g_ctx.reset();
	uloop::done();
	return r < 0 ? 1 : 0;
}
