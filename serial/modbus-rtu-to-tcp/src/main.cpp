// modbus-rtu-to-tcp: lets Modbus TCP clients reach Modbus RTU devices on one
// serial line.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfg.h"
#include "conn.h"
#include "engine.h"
#include "log.h"

// Starts the gateway in a fixed order: signals, settings, options, log, connections, then the loop
// that never returns. Errors before the log is open go to standard output, because the log's name
// is known only after the options are read.
int main(int argc, char **argv)
{
	sig_init();
	cfg_init();

	const char *slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
	exename = argc > 0 ? (slash ? slash + 1 : argv[0]) : PROGNAME;

	int opt;
	char err[2 * CFG_TEXT_SIZE];
	while ((opt = getopt(argc, argv, CFG_OPTSTRING)) != -1) {
		if (opt == '?' || opt == ':')
			exit(-1);
		int r = cfg_option(opt, optarg, err, sizeof(err));
		if (r == CFG_OPT_USAGE)
			usage(exename);
		if (r == CFG_OPT_ERROR) {
			printf("%s\n", err);
			exit(-1);
		}
	}

	if (log_init(cfg.logname) != 0) {
		printf("%s: can't open logfile '%s' (%s), exiting...\n", exename, logfullname, strerror(errno));
		exit(-1);
	}
	logw(2, "%s-%s started...", PROGNAME, VERSION);

	if (conn_init() != 0) {
		int status = errno;
		logw(2, "conn_init() failed, exiting...");
		// Exit status 0 would signal success, so -1 stands in when errno is 0.
		exit(status != 0 ? status : -1);
	}
	conn_loop();
}
