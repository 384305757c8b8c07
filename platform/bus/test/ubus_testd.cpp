// Test peer: serves objects with methods that echo, block, fail or exit, so
// that tests can drive the bus daemon and the `ubus` command.
//
//   ubus_testd [-s SOCKET] OBJECT...
//
// Every object gets the methods of test_objects.h.
// It prints "ready" on standard output once every object is added.
#include "bus_peer.h"
#include "test_objects.h"

#include <stdio.h>
#include <unistd.h>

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
	bus_peer::Peer peer;
	if (!peer.connect(path))
		return 255;
	for (int i = optind; i < argc; i++) {
		if (!peer.add(ubus::Object{argv[i], "", test_objects::methods(), 0}))
			return 1;
	}
	return peer.run();
}
