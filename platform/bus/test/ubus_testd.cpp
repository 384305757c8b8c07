// Test peer: serves objects with methods that echo, block, fail or exit, so
// that tests can drive the bus daemon and the `ubus` command.
//
//   ubus_testd [-s SOCKET] OBJECT...
//
// Every object gets the methods of test_objects.h.
// It prints "ready" on standard output once every object is added.
#include "ubus.h"
#include "uloop.h"

#include "test_objects.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <list>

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
		objects.push_back(ubus::Object{argv[i], "", test_objects::methods(), 0});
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
	return 0;
}
