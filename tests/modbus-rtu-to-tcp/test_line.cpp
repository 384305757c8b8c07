// The serial side: RS-485 direction control (order and timing, seen by
// strace), loss of the port and its re-opening, the package read with -c.
#include "harness.h"
#include "sim_pty.h"

#include <errno.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

struct Call {
	double t;
	std::string text;
};

// The calls strace recorded ("-ttt": seconds with microseconds).
std::vector<Call> calls(const std::string &path)
{
	std::vector<Call> out;
	std::istringstream in(read_file(path));
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream l(line);
		Call c;
		l >> c.t;
		std::getline(l, c.text);
		out.push_back(c);
	}
	return out;
}

class Direction : public GatewayWorld {
protected:
	std::string trace;

	void SetUp() override
	{
		GatewayWorld::SetUp();
		// A sanitized build's leak check cannot run under strace.
		setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
		speed = 9600;
		trace = dir + "/strace";
		start_line();
	}

	Proc tracer;

	void TearDown() override
	{
		gw.stop();
		tracer.stop();
		unsetenv("ASAN_OPTIONS");
		GatewayWorld::TearDown();
	}

	// The gateway with strace attached to it.
	void start_traced(const std::vector<std::string> &extra)
	{
		start_gateway(extra);
		std::string err = dir + "/strace.stderr";
		unlink(err.c_str());
		tracer = Proc::spawn({STRACE, "-ttt", "-e", "trace=ioctl,write,openat", "-o", trace, "-p",
		                      std::to_string(gw.pid)},
		                     false, false, "", err);
		for (int i = 0; i < 500 && count_of(read_file(err), "attached") == 0; i++)
			sleep_ms(10);
		ASSERT_NE(count_of(read_file(err), "attached"), 0u) << read_file(err);
	}

	// Stops the gateway; strace ends with it.
	void stop_traced()
	{
		gw.stop();
		tracer.wait(5000);
	}

	// The index of the first call at or after `from` that holds the text.
	static size_t find(const std::vector<Call> &c, size_t from, const std::string &text)
	{
		for (size_t i = from; i < c.size(); i++)
			if (c[i].text.find(text) != std::string::npos)
				return i;
		return c.size();
	}

	// The index of the last call before `before` that holds the text.
	static size_t find_back(const std::vector<Call> &c, size_t before, const std::string &text)
	{
		for (size_t i = before; i-- > 0;)
			if (c[i].text.find(text) != std::string::npos)
				return i;
		return c.size();
	}
};

// The request of 10 registers from address 0 as strace shows its write.
const char *const REQUEST = R"(, "\1\3\0\0\0\n\305\315", 8))";

TEST_F(Direction, ByRts)
{
	start_traced({"-t", "-R", "20"});
	Client c(port);
	uint16_t regs[10];
	ASSERT_EQ(modbus_read_registers(c.ctx, 0, 10, regs), 10);
	stop_traced();
	std::vector<Call> k = calls(trace);
	size_t w = find(k, 0, REQUEST);
	ASSERT_LT(w, k.size()) << read_file(trace);
	size_t up = find_back(k, w, "TIOCMBIS, [TIOCM_RTS]"), down = find(k, w, "TIOCMBIC, [TIOCM_RTS]");
	ASSERT_LT(up, k.size()) << read_file(trace);
	ASSERT_LT(down, k.size()) << read_file(trace);
	// RTS rises, 3.5 characters (3645 us) pass, the 8 bytes go out, their
	// air time (8333 us) passes, RTS drops. Loose bounds: the trace itself
	// takes time.
	EXPECT_GE(k[w].t - k[up].t, 0.9 * 0.003645);
	EXPECT_GE(k[down].t - k[w].t, 0.9 * 0.008333);
	EXPECT_LT(k[down].t - k[up].t, 0.5);
}

TEST_F(Direction, BySysfsFile)
{
	for (std::string opt : {"-y", "-Y"}) {
		std::string file = dir + "/gpio-value";
		std::ofstream(file) << "x";
		start_traced({opt, file, "-R", "20"});
		{
			Client c(port);
			uint16_t regs[10];
			ASSERT_EQ(modbus_read_registers(c.ctx, 0, 10, regs), 10);
		}
		stop_traced();
		const char *on = opt == "-y" ? "1" : "0", *off = opt == "-y" ? "0" : "1";
		std::vector<Call> k = calls(trace);
		size_t w = find(k, 0, REQUEST);
		ASSERT_LT(w, k.size());
		// The last write of the transmit value before the request, and the
		// first write of the receive value after it.
		size_t set = find_back(k, w, std::string(", \"") + on + "\", 1)");
		size_t clr = find(k, w, std::string(", \"") + off + "\", 1)");
		ASSERT_LT(set, k.size()) << read_file(trace);
		ASSERT_LT(clr, k.size()) << read_file(trace);
		EXPECT_GE(k[w].t - k[set].t, 0.9 * 0.003645);
		EXPECT_GE(k[clr].t - k[w].t, 0.9 * 0.008333);
		EXPECT_EQ(read_file(file), off);
		EXPECT_GE(logged(std::string("tty: sysfs_gpio_set(") + file + "," + on + ")\n\n"), 1u);
		unlink(trace.c_str());
		unlink(gwlog.c_str());
	}
}

TEST_F(Direction, NoneWithoutOption)
{
	start_traced({"-R", "20"});
	Client c(port);
	uint16_t regs[10];
	ASSERT_EQ(modbus_read_registers(c.ctx, 0, 10, regs), 10);
	stop_traced();
	std::string t = read_file(trace);
	EXPECT_NE(t.find("write("), std::string::npos);
	EXPECT_EQ(count_of(t, "TIOCMBIS"), 0u);
	EXPECT_EQ(count_of(t, "TIOCMBIC"), 0u);
}

/* Loss of the port. */

class PortLoss : public GatewayWorld {
protected:
	void SetUp() override
	{
		GatewayWorld::SetUp();
		start_line();
		start_gateway({"-R", "20", "-W", "200"});
	}
};

TEST_F(PortLoss, ReopensWithBackOff)
{
	relay_do("vanish 2500");
	ASSERT_TRUE(wait_log("trying to re-open tty..."));
	ASSERT_TRUE(wait_log("tty re-opened.", 6000));
	EXPECT_TRUE(logged("tty: error in read() (") == 1u);
	// Attempts after 0, 0.1, 0.3, 0.7, 1.5 and 3.1 s: five fail in 2.5 s.
	size_t failed = logged("tty_reopen(): can't open tty device");
	EXPECT_GE(failed, 4u);
	EXPECT_LE(failed, 6u);
	Client c(port);
	uint16_t regs[3];
	EXPECT_EQ(modbus_read_registers(c.ctx, 7, 3, regs), 3);
	EXPECT_EQ(regs[0], 7);
}

TEST_F(PortLoss, ExchangeIsServedAgain)
{
	// The port goes while an answer is awaited; the waiting client is
	// served once it is back.
	relay_do("delay 1 300");
	Client c(port, 1, 20);
	std::string err;
	relay_do("vanish 1000");
	uint16_t regs[3];
	EXPECT_EQ(modbus_read_registers(c.ctx, 7, 3, regs), 3) << modbus_strerror(errno);
	EXPECT_GE(logged("tty re-opened."), 1u);
}

TEST_F(PortLoss, SignalEndsTheReopenLoop)
{
	relay_do("vanish 60000");
	ASSERT_TRUE(wait_log("tty_reopen(): can't open tty device", 3000, 5));
	gw.stop(SIGTERM, 4000);
	EXPECT_TRUE(gw.exited_with(0));
	EXPECT_EQ(logged("Terminated by signal: SIGTERM"), 1u);
}

/* The package, read with -c. */

TEST_F(GatewayWorld, PackageSettings)
{
	start_line();
	std::string confdir = dir + "/config/";
	mkdir(confdir.c_str(), 0755);
	int p = sim_free_port();
	std::ofstream(confdir + "modbus-rtu-to-tcp")
		<< "config global 'global'\n\toption enabled '1'\n\n"
		<< "config modbus_rtu_to_tcp\n\toption dbglvl '5'\n\toption logname '" << gwlog << "'\n"
		<< "\toption ttyport '" << tty << "'\n\toption ttyspeed '115200'\n\toption ttymode '8N1'\n"
		<< "\toption trxcntl '0'\n\toption serveraddr '127.0.0.1'\n\toption serverport '" << p << "'\n"
		<< "\toption maxconn '0'\n\toption maxtry '2'\n\toption conntimeout '60'\n"
		<< "\toption rqstpause '20'\n\toption respwait '150'\n";
	gw = Proc::spawn({MODBUS_GATEWAY, "-c", confdir}, false, false, dir + "/gw.stdout", dir + "/gw.stderr");
	for (int i = 0; i < 300 && !listening(p); i++)
		sleep_ms(10);
	ASSERT_TRUE(listening(p));
	relay_do("drop -1");
	Client c(p);
	uint16_t regs[2];
	EXPECT_EQ(modbus_read_registers(c.ctx, 0, 2, regs), -1);
	// maxtry 2 from the package: three sends.
	EXPECT_EQ(events("rq").size(), 3u);
	gw.stop();
	std::string out = read_file(dir + "/gw.stdout");
	EXPECT_NE(out.find("New modbus_conf section 'cfg"), std::string::npos) << out;
	EXPECT_NE(out.find("\tttyport_: " + tty + "\n"), std::string::npos);
	EXPECT_NE(out.find("\ttrxcntl_file_: (null)\n"), std::string::npos);
	EXPECT_NE(out.find("invalid maxconn value (0, must be 1-128), keeping 32"), std::string::npos);
	// Level 5 from the package, not 2.
	EXPECT_GE(logged("tty: state now is TTY_PAUSE"), 1u);
	EXPECT_EQ(logged("conn_loop(): select()"), 0u);
}

} // namespace
