// Start-up, options, exit statuses, signals and the log, with the gateway
// as a program.
#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_pty.h"

namespace {

// Runs the gateway straight through Proc::spawn instead of start_gateway(), so that one that ends
// during start-up can be examined. Call bare_terminal() before a run whose options name `tty`.
// run() leaves the exit status in `gw` and the output in two files, which out() and err() read
// afresh at each call.
class Startup : public GatewayWorld {
protected:
	sim_pty pty;

	void TearDown() override
	{
		sim_pty_close(pty, "");
		GatewayWorld::TearDown();
	}

	// A bare terminal (no device behind it) at `tty`.
	void bare_terminal()
	{
		std::string error;
		ASSERT_TRUE(sim_pty_open(pty, tty, error)) << error;
	}

	// Runs the gateway with the options to its end.
	void run(const std::vector<std::string> &args, int timeout_ms = 5000)
	{
		std::vector<std::string> argv = {MODBUS_GATEWAY};
		argv.insert(argv.end(), args.begin(), args.end());
		gw = Proc::spawn(argv, false, false, dir + "/gw.stdout", dir + "/gw.stderr");
		// A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
		ASSERT_TRUE(gw.wait(timeout_ms)) << "the gateway still runs";
	}

	std::string out() { return read_file(dir + "/gw.stdout"); }
	std::string err() { return read_file(dir + "/gw.stderr"); }
};

struct ExitCase {
	const char *name;
	std::vector<std::string> args;
	// The low 8 bits of the exit value, so an exit(-1) would show as 255. In the cases for a
	// missing device and for a file that is no terminal, it is the errno of the failed call: 2
	// (ENOENT) and 25 (ENOTTY).
	int status;
	const char *out; // a text of standard output
	const char *err; // a text of standard error
};

class StartupExit : public Startup, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StartupExit, StatusAndMessage)
{
	const ExitCase &c = GetParam();
	bare_terminal();
	// TTY and DIR stand for this test's terminal and directory.
	auto expand = [&](std::string v) {
		// Each pass searches again from the start, so the terminal's path must not contain TTY
		// itself, nor the directory's path DIR, or the loop would not end. "DIR/none" becomes the
		// directory followed by "/none".
		for (size_t p; (p = v.find("TTY")) != std::string::npos;)
			v.replace(p, 3, tty);
		for (size_t p; (p = v.find("DIR")) != std::string::npos;)
			v.replace(p, 3, dir);
		return v;
	};
	std::vector<std::string> args;
	for (const std::string &a : c.args)
		args.push_back(expand(a));
	run(args);
	EXPECT_TRUE(gw.exited_with(c.status)) << "status " << gw.status;
	// The expected texts are expanded like the arguments, because some messages quote the path
	// they were given.
	EXPECT_NE(out().find(expand(c.out)), std::string::npos) << out();
	EXPECT_NE(err().find(expand(c.err)), std::string::npos) << err();
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. In "help", the -C 7 before -h must not alter the printed default of 32, and the
// invalid -C 0 after it must not be reported. "no_terminal" names the file that run() has just
// created for standard output: it exists and opens, but terminal calls on it fail. The two host
// name cases share their arguments, since a case holds one text per stream.
INSTANTIATE_TEST_SUITE_P(
	Options, StartupExit,
	::testing::Values(
		ExitCase{"help", {"-C", "7", "-h", "-C", "0"}, 0, "  -C maxconn : set maximum number of simultaneous TCP connections\n               (1-128, default 32)\n", ""},
		ExitCase{"help_first_line", {"-h"}, 0, "modbus-rtu-to-tcp-0.4.1\n\nUsage: modbus-rtu-to-tcp [-h]", ""},
		ExitCase{"bad_maxconn", {"-C", "129"}, 255, "modbus-rtu-to-tcp: -C: invalid maxconn value (129, must be 1-128)\n", ""},
		ExitCase{"bad_level", {"-v", "10"}, 255, "modbus-rtu-to-tcp: -v: invalid loglevel value (10, must be 0-9)\n", ""},
		ExitCase{"bad_mode", {"-m", "8x1"}, 255, "-m: invalid serial port parity (X, must be N, E or O)\n", ""},
		ExitCase{"bad_speed", {"-s", "12ab"}, 255, "-s: invalid serial port speed (12ab)\n", ""},
		ExitCase{"unknown_option", {"-x"}, 255, "", "invalid option"},
		ExitCase{"missing_argument", {"-p"}, 255, "", "requires an argument"},
		ExitCase{"log_unwritable", {"-L", "DIR/no/such.log", "-p", "TTY"}, 255,
		         "modbus-rtu-to-tcp: can't open logfile 'DIR/no/such.log' (No such file or directory), exiting...\n", ""},
		ExitCase{"no_tty", {"-L", "-", "-p", "DIR/none"}, 2, "",
		         "conn_init(): can't open tty device DIR/none (No such file or directory)"},
		ExitCase{"no_terminal", {"-L", "-", "-p", "DIR/gw.stdout"}, 25, "",
		         "(Inappropriate ioctl for device)"},
		ExitCase{"unsupported_speed", {"-L", "-", "-p", "TTY", "-s", "14400"}, 255, "", "tty: unsupported speed: 14400\n"},
		ExitCase{"negative_speed", {"-L", "-", "-p", "TTY", "-s", "-9600"}, 255, "", "tty: unsupported speed: -9600\n"},
		ExitCase{"host_name", {"-L", "-", "-p", "TTY", "-A", "localhost"}, 255, "",
		         "sock_create_server(): can't parse address: localhost"},
		ExitCase{"host_name_listen", {"-L", "-", "-p", "TTY", "-A", "localhost"}, 255, "",
		         "conn_init(): can't create listen socket (failed)"}),
	[](const ::testing::TestParamInfo<ExitCase> &i) { return std::string(i.param.name); });

TEST_F(Startup, FailureLinesInTheLog)
{
	bare_terminal();
	// The device path does not exist, so the start fails after the "started..." line has already
	// gone to the log.
	run({"-L", gwlog, "-p", dir + "/none"});
	EXPECT_TRUE(gw.exited_with(2));
	std::string text = log();
	EXPECT_EQ(count_of(text, "modbus-rtu-to-tcp-0.4.1 started..."), 1u);
	EXPECT_NE(text.find("conn_init(): can't open tty device"), std::string::npos);
	EXPECT_NE(text.find("conn_init() failed, exiting..."), std::string::npos);
	// The same lines on standard error.
	EXPECT_NE(err().find("conn_init() failed, exiting..."), std::string::npos);
}

TEST_F(Startup, PortInUse)
{
	bare_terminal();
	int s = socket(AF_INET, SOCK_STREAM, 0);
	// The port stays 0, so bind() lets the kernel pick a free one, and getsockname() reads it back
	// for -P.
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(s, (struct sockaddr *)&a, sizeof(a)), 0);
	ASSERT_EQ(listen(s, 1), 0);
	socklen_t len = sizeof(a);
	getsockname(s, (struct sockaddr *)&a, &len);
	run({"-L", "-", "-p", tty, "-A", "127.0.0.1", "-P", std::to_string(ntohs(a.sin_port))});
	// Closed only after run() has seen the gateway end; closed earlier, the port would be free for
	// it to bind.
	close(s);
	EXPECT_TRUE(gw.exited_with(EADDRINUSE)) << gw.status;
	EXPECT_NE(err().find("sock_create_server(): unable to bind() socket (Address already in use)"),
	          std::string::npos);
}

TEST_F(Startup, NoLogFileWithDash)
{
	bare_terminal();
	std::vector<std::string> argv = {MODBUS_GATEWAY, "-L", "-", "-p", tty, "-A", "127.0.0.1",
	                                 "-P", std::to_string(sim_free_port()), "-v", "5"};
	// This gateway keeps running, so run(), which waits for the end, does not fit; the loop polls
	// standard error for about 3 s instead.
	gw = Proc::spawn(argv, false, false, dir + "/gw.stdout", dir + "/gw.stderr");
	for (int i = 0; i < 300 && count_of(err(), "TTY_READY") == 0; i++)
		sleep_ms(10);
	EXPECT_NE(err().find("tty: state now is TTY_READY"), std::string::npos);
	gw.stop();
	EXPECT_TRUE(gw.exited_with(0));
	EXPECT_EQ(out(), "");
}

/* Signals and exit statuses of a running gateway. */

struct SignalCase {
	// Sent in this order; the last one must end the gateway and those before it must not.
	std::vector<int> signals;
	int status;
	const char *line;
};

class Signals : public GatewayWorld, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndOfProgram)
{
	const SignalCase &c = GetParam();
	start_line();
	start_gateway();
	for (int s : c.signals) {
		kill(gw.pid, s);
		// Signals pending together may be delivered in another order; the pause lets each be
		// handled before the next.
		sleep_ms(100);
	}
	ASSERT_TRUE(gw.wait(5000));
	EXPECT_TRUE(gw.exited_with(c.status)) << gw.status;
	// One line with the common prefix and one with the full text: together they show that no
	// earlier signal was logged as the end.
	EXPECT_EQ(logged("Terminated by signal: "), 1u);
	EXPECT_EQ(logged(c.line), 1u);
}

INSTANTIATE_TEST_SUITE_P(Exit, Signals,
                         ::testing::Values(SignalCase{{SIGTERM}, 0, "Terminated by signal: SIGTERM\n"},
                                           SignalCase{{SIGINT}, 0, "Terminated by signal: SIGINT\n"},
                                           SignalCase{{SIGHUP}, 1, "Terminated by signal: SIGHUP\n"},
                                           SignalCase{{SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGTERM}, 0,
                                                      "Terminated by signal: SIGTERM\n"}));

TEST_F(GatewayWorld, IgnoredSignalsKeepServing)
{
	start_line();
	start_gateway();
	for (int s : {SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD})
		kill(gw.pid, s);
	Client c(port);
	ASSERT_TRUE(c.connected);
	uint16_t regs[4];
	EXPECT_EQ(modbus_read_registers(c.ctx, 10, 4, regs), 4);
	// The device's registers hold their own addresses here: the fourth from address 10 is 13.
	EXPECT_EQ(regs[3], 13);
	EXPECT_TRUE(gw.running());
}

TEST_F(GatewayWorld, NoTerminationLineBelowLevel2)
{
	start_line();
	// start_gateway() has already passed -v 9; this later -v has to override it.
	start_gateway({"-v", "1"});
	gw.stop(SIGINT);
	EXPECT_TRUE(gw.exited_with(0));
	EXPECT_EQ(logged("Terminated"), 0u);
	EXPECT_EQ(logged("started"), 0u);
}

TEST_F(GatewayWorld, CrashSignal)
{
	start_line();
	start_gateway();
	gw.stop(SIGSEGV);
	ASSERT_TRUE(WIFSIGNALED(gw.status));
	// The gateway catches SIGSEGV, writes its message and then aborts, so the parent sees SIGABRT.
	EXPECT_EQ(WTERMSIG(gw.status), SIGABRT);
	std::string err = read_file(dir + "/gw.stderr");
	// The message is 31 characters long and must be the very end of the output, with no newline
	// after it. Without this check, a shorter output would make substr() throw.
	ASSERT_GE(err.size(), 31u);
	EXPECT_EQ(err.substr(err.size() - 31), "caught SIGSEGV, dumping core...");
	EXPECT_EQ(logged("caught"), 0u);
}

TEST_F(GatewayWorld, PortTakenModulo65536)
{
	start_line();
	int wanted = sim_free_port();
	// Started by hand because start_gateway() passes its own -P. Only the low 16 bits count: 65536
	// + 40000 = 105536 ends up as port 40000.
	gw = Proc::spawn({MODBUS_GATEWAY, "-p", tty, "-s", "115200", "-A", "127.0.0.1", "-P",
	                  std::to_string(65536 + wanted), "-L", gwlog},
	                 false, false, dir + "/gw.stdout", dir + "/gw.stderr");
	for (int i = 0; i < 300 && !listening(wanted); i++)
		sleep_ms(10);
	ASSERT_TRUE(listening(wanted));
	Raw r(wanted);
	r.send_hex("0001 0000 0006 01 03 0000 0001");
	EXPECT_EQ(hex(r.recv(11)), "0001000000050103020000");
}

TEST_F(GatewayWorld, LogFileComesBack)
{
	start_line();
	start_gateway();
	// Removing the name does not affect a descriptor that is already open, so the line awaited
	// below can be found only if the gateway creates the file at this path again.
	ASSERT_EQ(unlink(gwlog.c_str()), 0);
	Client c(port);
	ASSERT_TRUE(c.connected);
	EXPECT_TRUE(wait_log("conn_open(): accepting connection from 127.0.0.1"));
}

} // namespace
