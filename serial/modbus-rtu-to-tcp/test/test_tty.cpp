// The serial line layer: character length, speeds, delays, direction control.
#include "gw_test.h"

#include <sys/stat.h>

namespace {

TEST(BitsPerChar, Modes)
{
	struct {
		const char *mode;
		int bits;
	} cases[] = {{"8N1", 10}, {"8E1", 11}, {"8O2", 12}, {"8n1", 10}, {"7E1", 11},
	             {"8N2", 11}, {"8e2", 12}, {"8", 11},   {"", 11}};
	for (auto &c : cases)
		EXPECT_EQ(tty_bits_per_char(c.mode), c.bits) << c.mode;
}

TEST_F(GatewayTest, Speeds)
{
	EXPECT_EQ(tty_transpeed(9600), (int)B9600);
	EXPECT_EQ(tty_transpeed(4000000), (int)B4000000);
	EXPECT_EQ(tty_transpeed(50), (int)B50);
	EXPECT_EQ(tty_transpeed(576000), (int)B576000);
}

TEST_F(GatewayTest, InitFromSettings)
{
	cfg.ttyspeed = 57600;
	cfg_copy_text(cfg.ttymode, "8O2");
	tty_init(&tty);
	EXPECT_EQ(tty.fd, -1);
	EXPECT_EQ(tty.line_speed, 57600);
	EXPECT_EQ(tty.dev_path, cfg.ttyport);
	EXPECT_EQ(tty.bits_per_char, 12);
}

TEST_F(GatewayTest, DelayEndsOnAbort)
{
	uint64_t t0 = mono_usec();
	tty_delay(20000);
	EXPECT_GE(mono_usec() - t0, 20000u);
	delay_abort = 1;
	t0 = mono_usec();
	tty_delay(5000000);
	EXPECT_LT(mono_usec() - t0, 1000000u);
}

TEST_F(GatewayTest, OpenFailures)
{
	tty.fd = 5;
	EXPECT_EQ(tty_open(&tty), -4);
	tty.fd = -1;
	std::string missing = dir + "/ttyNone";
	tty.dev_path = missing.c_str();
	delay_abort = 1;
	EXPECT_EQ(tty_open(&tty), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(delay_abort, 0);
	// A file that is no terminal fails at its attributes.
	std::string plain = dir + "/plain";
	std::ofstream(plain) << "x";
	tty.dev_path = plain.c_str();
	tty.fd = -1;
	EXPECT_EQ(tty_open(&tty), -1);
	EXPECT_EQ(errno, ENOTTY);
	EXPECT_EQ(tty_close(&tty), 0);
	tty.fd = -1;
	EXPECT_EQ(tty_close(&tty), -5);
}

// The direction file and the port are one FIFO here, so its reader sees the
// order: the transmit value, the frame, the receive value.
TEST_F(GatewayTest, DirectionFileOrder)
{
	struct {
		int trxcntl;
		const char *seen;
	} cases[] = {{2, "1" "\x01\x03\x00\x00\x00\x0a\xc5\xcd" "0"}, {3, "0" "\x01\x03\x00\x00\x00\x0a\xc5\xcd" "1"}};
	std::string fifo = dir + "/gpio";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	int port = open(fifo.c_str(), O_WRONLY);
	ASSERT_GE(rd, 0);
	ASSERT_GE(port, 0);
	cfg_copy_text(cfg.trxcntl_file, fifo.c_str());
	cfg.ttyspeed = 9600;
	tty.bits_per_char = 10;
	for (auto &c : cases) {
		cfg.trxcntl = c.trxcntl;
		uint64_t t0 = mono_usec();
		EXPECT_EQ(conn_write(port, "\x01\x03\x00\x00\x00\x0a\xc5\xcd", 8, 1), 8);
		uint64_t took = mono_usec() - t0;
		char buf[32];
		ssize_t n = read(rd, buf, sizeof(buf));
		EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), std::string(c.seen, 10)) << c.trxcntl;
		// 3.5 characters before the frame, its 8 characters' air time after.
		EXPECT_GE(took, 3645u + 8333u);
	}
	close(port);
	close(rd);
	EXPECT_TRUE(logged("tty: sysfs_gpio_set(" + fifo + ",1)\n\n"));
}

TEST_F(GatewayTest, NoDirectionControlNoDelay)
{
	cfg.trxcntl = 2;
	cfg.trxcntl_file[0] = '\0';
	cfg.ttyspeed = 9600;
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	// A missing file: the frame is still written.
	EXPECT_EQ(conn_write(sv[0], "ab", 2, 1), 2);
	EXPECT_TRUE(logged("tty: sysfs_gpio_set(,1)"));
	cfg.trxcntl = 0;
	std::ofstream(logpath, std::ios::trunc).close();
	EXPECT_EQ(conn_write(sv[0], "ab", 2, 1), 2);
	EXPECT_FALSE(logged("sysfs_gpio_set"));
	close(sv[0]);
	close(sv[1]);
}

} // namespace
