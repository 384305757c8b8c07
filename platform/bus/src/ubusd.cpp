// ubusd: the system bus daemon.
#include "server.h"
#include "ubus.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static void usage()
{
	fprintf(stderr, "Usage: ubusd [-s <socket>]\n");
}

int main(int argc, char **argv)
{
	const char *path = ubus::DEFAULT_SOCKET;
	int opt;
	while ((opt = getopt(argc, argv, "s:h")) != -1) {
		switch (opt) {
		case 's':
			path = optarg;
			break;
		default:
			usage();
			return 1;
		}
	}
	if (optind < argc) {
		usage();
		return 1;
	}
	// Writing to a closed pipe or socket would otherwise kill the daemon. The client sends already
	// pass MSG_NOSIGNAL; this covers other writes, such as messages to standard error.
	signal(SIGPIPE, SIG_IGN);
	return ubusd::serve(path) < 0 ? 1 : 0;
}
