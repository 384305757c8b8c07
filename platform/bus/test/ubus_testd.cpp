// Test peer: serves objects with methods that echo, block, fail or exit, so
// that tests can drive the bus daemon and the `ubus` command.
//
//   ubus_testd [-s SOCKET] OBJECT...
//
// Every object gets the methods:
//   echo {...}            replies the arguments
//   message {"text":S}    replies {"message": S}
//   sleep {"ms":N,"tag":T} blocks the loop N ms, then replies {"tag": T}
//   calls                 replies {"tags": [T...]}: the tags of sleep calls served, in order
//   fail {"status":K}     replies nothing, ends with status K
//   two                   replies two tables
//   exit                  ends the process at once, without an answer
// It prints "ready" on standard output once every object is added.
#include "ubus.h"
#include "uloop.h"

#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <string>

namespace {

json_object *served_tags = nullptr;

int64_t get_int(json_object *args, const char *key, int64_t dflt)
{
	json_object *v;
	if (json_object_object_get_ex(args, key, &v) && json_object_is_type(v, json_type_int))
		return json_object_get_int64(v);
	return dflt;
}

int reply_one(ubus::Request &req, const char *key, json_object *val)
{
	json_object *t = json_object_new_object();
	json_object_object_add(t, key, val);
	int r = req.reply(t);
	json_object_put(t);
	return r == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

std::vector<ubus::Method> methods()
{
	using ubus::Context;
	using ubus::Request;
	return {
		{"echo", [](Context &, Request &req, json_object *args) {
			 return req.reply(args) == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
		 }},
		{"message", [](Context &, Request &req, json_object *args) {
			 json_object *v;
			 const char *text = "";
			 if (json_object_object_get_ex(args, "text", &v))
				 text = json_object_get_string(v);
			 return reply_one(req, "message", json_object_new_string(text));
		 }},
		{"sleep", [](Context &, Request &req, json_object *args) {
			 int64_t ms = get_int(args, "ms", 0);
			 json_object *tag = nullptr;
			 json_object_object_get_ex(args, "tag", &tag);
			 json_object_array_add(served_tags, json_object_get(tag));
			 struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
			 while (nanosleep(&ts, &ts) < 0) {
			 }
			 return reply_one(req, "tag", json_object_get(tag));
		 }},
		{"calls", [](Context &, Request &req, json_object *) {
			 return reply_one(req, "tags", json_object_get(served_tags));
		 }},
		{"fail", [](Context &, Request &, json_object *args) {
			 return int(get_int(args, "status", ubus::STATUS_UNKNOWN_ERROR));
		 }},
		{"two", [](Context &, Request &req, json_object *) {
			 reply_one(req, "n", json_object_new_int(1));
			 return reply_one(req, "n", json_object_new_int(2));
		 }},
		{"exit", [](Context &, Request &, json_object *) -> int {
			 _exit(0);
		 }},
	};
}

} // namespace

int main(int argc, char **argv)
{
	const char *path = nullptr;
	int opt;
	while ((opt = getopt(argc, argv, "s:")) != -1) {
		if (opt == 's')
			path = optarg;
		else
			return 1;
	}
	if (optind >= argc) {
		fprintf(stderr, "Usage: ubus_testd [-s SOCKET] OBJECT...\n");
		return 1;
	}
	served_tags = json_object_new_array();
	uloop::init();
	signal(SIGPIPE, SIG_IGN);
	auto ctx = ubus::Context::connect(path);
	if (!ctx) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return 255;
	}
	ctx->add_uloop();
	std::list<ubus::Object> objects;
	for (int i = optind; i < argc; i++) {
		objects.push_back(ubus::Object{argv[i], "", methods(), 0});
		int st = ctx->add_object(objects.back());
		if (st != ubus::STATUS_OK) {
			fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(st));
			return 1;
		}
	}
	printf("ready\n");
	fflush(stdout);
	uloop::run();
	ctx.reset();
	uloop::done();
	json_object_put(served_tags);
	return 0;
}
