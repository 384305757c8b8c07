// procd: the service manager. Serves the bus object `service`:
//   set {name, script?, instances?, triggers?}  the service's instances and
//       triggers as they are now: new instances start, changed ones restart,
//       unlisted ones stop
//   add {name, ...}            the same, keeping the instances it does not list
//   delete {name, instance?}   stops the service's instances (or one) and
//       forgets them; the service's triggers go with it
//   list {name?}               services, instances and their state
//   event {type, data?}        fires the triggers that match the event
// and the object `system` (board, info: see system.h).
// The network daemon's bus events "network.interface" fire the triggers of
// the event "interface.<name>.<up|down|...>".
#include "config.h"
#include "log.h"
#include "supervisor.h"
#include "system.h"
#include "ubus.h"
#include "uloop.h"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace procd;

namespace {

Supervisor *g_sup;
std::unique_ptr<ubus::Context> g_ctx;
std::vector<std::unique_ptr<ubus::Context>> g_lost;
ubus::Object g_object;
ubus::Object g_system;
uloop::Timeout g_reconnect;

int reply_status(ubus::Request &req, int status, const std::string &err)
{
	if (!err.empty()) {
		log_msg(LOG_ERR_DAEMON, "service %s: %s", req.method().c_str(), err.c_str());
		json_object *r = json_object_new_object();
		json_object_object_add(r, "error", json_object_new_string(err.c_str()));
		req.reply(r);
		json_object_put(r);
	}
	return status;
}

int handle_set(ubus::Context &, ubus::Request &req, json_object *args)
{
	std::string err;
	int st = g_sup->set(args, false, err);
	return reply_status(req, st, err);
}

int handle_add(ubus::Context &, ubus::Request &req, json_object *args)
{
	std::string err;
	int st = g_sup->set(args, true, err);
	return reply_status(req, st, err);
}

int handle_delete(ubus::Context &, ubus::Request &req, json_object *args)
{
	std::string err;
	int st = g_sup->remove(args, err);
	return reply_status(req, st, err);
}

int handle_list(ubus::Context &, ubus::Request &req, json_object *args)
{
	json_object *r = g_sup->list(args);
	req.reply(r);
	json_object_put(r);
	return ubus::STATUS_OK;
}

int handle_event(ubus::Context &, ubus::Request &req, json_object *args)
{
	json_object *type = nullptr, *data = nullptr;
	if (!json_object_object_get_ex(args, "type", &type) || !json_object_is_type(type, json_type_string) ||
	    !*json_object_get_string(type))
		return reply_status(req, ubus::STATUS_INVALID_ARGUMENT, "an event needs a type");
	if (json_object_object_get_ex(args, "data", &data) && !json_object_is_type(data, json_type_object))
		return reply_status(req, ubus::STATUS_INVALID_ARGUMENT, "an event's data must be an object");
	json_object *empty = nullptr;
	if (!data)
		data = empty = json_object_new_object();
	int st = g_sup->event(json_object_get_string(type), data);
	if (empty)
		json_object_put(empty);
	return st;
}

void on_interface_event(ubus::Context &, const std::string &, json_object *data)
{
	std::string type = interface_event(data);
	if (!type.empty())
		g_sup->event(type, data);
}

void bus_lost(ubus::Context &ctx)
{
	log_msg(LOG_ERR_DAEMON, "lost the connection to the bus, connecting again");
	if (g_ctx.get() == &ctx)
		g_lost.push_back(std::move(g_ctx));
	g_reconnect.set(1000);
}

bool bus_connect()
{
	std::unique_ptr<ubus::Context> ctx = ubus::Context::connect();
	if (!ctx)
		return false;
	ctx->connection_lost = bus_lost;
	int st = ctx->add_uloop();
	if (st == ubus::STATUS_OK)
		st = ctx->add_object(g_object);
	if (st == ubus::STATUS_OK)
		st = ctx->add_object(g_system);
	if (st != ubus::STATUS_OK) {
		fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(st));
		log_msg(LOG_ERR_DAEMON, "Failed to add object: %s", ubus::strerror(st));
		return false;
	}
	st = ctx->register_event_handler("network.interface", on_interface_event);
	if (st != ubus::STATUS_OK)
		log_msg(LOG_ERR_DAEMON, "cannot listen to interface events: %s", ubus::strerror(st));
	g_ctx = std::move(ctx);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1) {
		fprintf(stderr, "usage: %s\n", argv[0]);
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	signal(SIGHUP, SIG_IGN);
	setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 0);

	if (uloop::init() != 0) {
		fprintf(stderr, "procd: cannot set up the event loop\n");
		return 1;
	}
	Supervisor sup;
	g_sup = &sup;
	g_object.name = "service";
	g_object.methods = {
		{"set", handle_set},
		{"add", handle_add},
		{"delete", handle_delete},
		{"list", handle_list},
		{"event", handle_event},
	};
	g_system.name = "system";
	g_system.methods = system_methods();
	g_reconnect.set_handler([](uloop::Timeout &t) {
		g_lost.clear();
		if (!bus_connect())
			t.set(1000);
	});
	if (!bus_connect()) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return 1;
	}

	int r = uloop::run();
	if (r < 0) {
		fprintf(stderr, "procd: event loop failed: %s\n", strerror(errno));
		log_msg(LOG_ERR_DAEMON, "event loop failed");
	}

	sup.shutdown();
	g_ctx.reset();
	g_lost.clear();
	uloop::done();
	return r < 0 ? 1 : 0;
}
