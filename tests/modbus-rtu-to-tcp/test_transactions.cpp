// Transactions from libmodbus TCP clients to the libmodbus RTU device,
// through the fault relay: good answers, silent devices, bad CRCs, stray
// bytes, device exceptions, slow devices, broadcasts.
#include "harness.h"

#include <errno.h>

namespace {

class Transactions : public GatewayWorld {
protected:
	void SetUp() override
	{
		GatewayWorld::SetUp();
		start_line();
		start_gateway({"-R", "20", "-W", "150"});
	}
};

TEST_F(Transactions, EveryTableOfTheDevice)
{
	Client c(port);
	ASSERT_TRUE(c.connected);
	uint16_t regs[125];
	ASSERT_EQ(modbus_read_registers(c.ctx, 0, 10, regs), 10);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(regs[i], i);
	ASSERT_EQ(modbus_read_input_registers(c.ctx, 5, 3, regs), 3);
	EXPECT_EQ(regs[0], 1005);
	uint8_t bits[2000];
	ASSERT_EQ(modbus_read_bits(c.ctx, 0, 19, bits), 19);
	for (int i = 0; i < 19; i++)
		EXPECT_EQ(bits[i], i % 3 == 0) << i;
	ASSERT_EQ(modbus_read_input_bits(c.ctx, 0, 9, bits), 9);
	EXPECT_EQ(bits[1], 1);
	EXPECT_EQ(bits[2], 0);

	ASSERT_EQ(modbus_write_register(c.ctx, 100, 4711), 1);
	const uint16_t values[] = {11, 22, 33};
	ASSERT_EQ(modbus_write_registers(c.ctx, 101, 3, values), 3);
	ASSERT_EQ(modbus_read_registers(c.ctx, 100, 4, regs), 4);
	EXPECT_EQ(regs[0], 4711);
	EXPECT_EQ(regs[3], 33);
	const uint8_t coils[] = {1, 1, 0, 1, 0, 0, 0, 0, 1, 1};
	ASSERT_EQ(modbus_write_bits(c.ctx, 200, 10, coils), 10);
	ASSERT_EQ(modbus_write_bit(c.ctx, 210, 1), 1);
	ASSERT_EQ(modbus_read_bits(c.ctx, 200, 11, bits), 11);
	EXPECT_EQ(std::vector<uint8_t>(bits, bits + 11), (std::vector<uint8_t>{1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1}));

	// The largest answer: 125 registers, 255 bytes.
	ASSERT_EQ(modbus_read_registers(c.ctx, 300, 125, regs), 125);
	EXPECT_EQ(regs[124], 424);
	// Each exchange was one request on the line.
	EXPECT_EQ(events("rq").size(), 11u);
}

struct FaultCase {
	const char *name;
	std::vector<std::string> relay; // relay commands before the request
	int result;                     // registers read, or -1
	int error;                      // errno for -1
	size_t requests;                // requests on the line
	const char *logline;
};

class Faults : public Transactions, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, ReadTenRegisters)
{
	const FaultCase &c = GetParam();
	for (const std::string &cmd : c.relay)
		relay_do(cmd);
	Client client(port);
	ASSERT_TRUE(client.connected);
	uint16_t regs[10] = {};
	errno = 0;
	int r = modbus_read_registers(client.ctx, 20, 10, regs);
	EXPECT_EQ(r, c.result) << modbus_strerror(errno);
	if (c.result < 0) {
		EXPECT_EQ(errno, c.error) << modbus_strerror(errno);
	} else {
		EXPECT_EQ(regs[0], 20);
		EXPECT_EQ(regs[9], 29);
	}
	EXPECT_EQ(events("rq").size(), c.requests);
	EXPECT_TRUE(wait_log(c.logline, 2000)) << c.logline;
}

INSTANTIATE_TEST_SUITE_P(
	Outcomes, Faults,
	::testing::Values(
		FaultCase{"good", {}, 10, 0, 1, "tty: response is correct"},
		FaultCase{"silent", {"drop -1"}, -1, EMBXGTAR, 4, "tty: attempt to retry request (3 of 3)"},
		FaultCase{"dropped_once", {"drop 1"}, 10, 0, 2, "tty: attempt to retry request (1 of 3)"},
		FaultCase{"bad_crc_once", {"crc 1"}, 10, 0, 2, "tty: response is incorrect: "},
		FaultCase{"bad_crc_always", {"crc -1"}, -1, EMBXSFAIL, 4,
		          "tty: response is incorrect (25 of 25 bytes, offset 0), return error"},
		FaultCase{"stray_lead_burst", {"lead 1 fe77", "burst 1"}, 10, 0, 1, "tty: rx offset is 2"},
		// One byte at a time: the unit and function code are found at
		// offset 1 with the third byte, the length waits for the fourth.
		FaultCase{"stray_lead_trickled", {"lead 1 ff", "trickle 1 4"}, 10, 0, 1, "tty: rx offset is 1"},
		// Stray bytes that look like the answer's start: the length taken
		// from them is shorter than the bytes read, the answer so cut is
		// incorrect and the request is sent again as a retry.
		FaultCase{"stray_lead_false_start", {"lead 1 0103", "burst 1"}, 10, 0, 2, "tty: rx len changed from 25 to 6"},
		FaultCase{"stray_trail", {"trail 1 aabbcc"}, 10, 0, 1, "tty: dropped "},
		FaultCase{"stray_trail_trickled", {"trail 1 aabb", "trickle 1 3"}, 10, 0, 1, "tty: response is correct"},
		FaultCase{"slow_device", {"delay 1 100"}, 10, 0, 1, "tty: response is correct"},
		FaultCase{"too_slow_once", {"delay 1 250"}, 10, 0, 2, "tty: response timeout"},
		FaultCase{"trickled_answer", {"trickle 1 3"}, 10, 0, 1, "tty: response is correct"}),
	[](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST_F(Transactions, FullAnswerAfterStrayByte)
{
	relay_do("lead 1 00");
	Client c(port);
	ASSERT_TRUE(c.connected);
	uint16_t regs[125];
	ASSERT_EQ(modbus_read_registers(c.ctx, 0, 125, regs), 125) << modbus_strerror(errno);
	EXPECT_EQ(regs[124], 124);
	EXPECT_EQ(logged("tty: response read (total 256 bytes, offset 1 bytes)"), 1u);
}

TEST_F(Transactions, DeviceException)
{
	Client c(port);
	ASSERT_TRUE(c.connected);
	uint16_t regs[20];
	EXPECT_EQ(modbus_read_registers(c.ctx, 1990, 20, regs), -1);
	EXPECT_EQ(errno, EMBXILADD);
	EXPECT_EQ(logged("tty: rx len changed from 45 to 5"), 1u);
	EXPECT_EQ(events("rq").size(), 1u);
	// The line serves the next request.
	EXPECT_EQ(modbus_read_registers(c.ctx, 0, 2, regs), 2);
}

TEST_F(Transactions, OtherUnitIsSilent)
{
	Client c(port, 7, 10);
	ASSERT_TRUE(c.connected);
	uint16_t regs[2];
	EXPECT_EQ(modbus_read_registers(c.ctx, 0, 2, regs), -1);
	EXPECT_EQ(errno, EMBXGTAR);
	EXPECT_EQ(events("rq").size(), 4u);
}

TEST_F(Transactions, Broadcast)
{
	Raw r(port);
	ASSERT_GE(r.fd, 0);
	// Unit 0: write register 50 = 0x1234, no reply.
	r.send_hex("0042 0000 0006 00 06 0032 1234");
	ASSERT_TRUE(wait_log("broadcast request sent"));
	EXPECT_TRUE(r.recv(1, 300).empty());
	// The client may send its next request at once.
	r.send_hex("0043 0000 0006 01 03 0032 0001");
	EXPECT_EQ(hex(r.recv(11)), "00430000000501030212" "34");
	EXPECT_EQ(events("rq").size(), 2u);
	EXPECT_EQ(events("rs").size(), 1u);
}

TEST_F(GatewayWorld, NoRetries)
{
	start_line();
	start_gateway({"-N", "0", "-W", "100"});
	relay_do("drop -1");
	Client c(port);
	uint16_t regs[2];
	EXPECT_EQ(modbus_read_registers(c.ctx, 0, 2, regs), -1);
	EXPECT_EQ(errno, EMBXGTAR);
	EXPECT_EQ(events("rq").size(), 1u);
	EXPECT_EQ(logged("attempt to retry"), 0u);
}

TEST_F(GatewayWorld, EvenParityAtNineThousandSixHundred)
{
	speed = 9600;
	start_line(Device::LIBMODBUS, "8E1");
	start_gateway({"-m", "8E1", "-R", "20"});
	Client c(port);
	uint16_t regs[10];
	ASSERT_EQ(modbus_read_registers(c.ctx, 0, 10, regs), 10);
	// 8 bytes of 11 bits at 9600 bit/s, the wait, and 25 bytes.
	EXPECT_EQ(logged("tty: estimated 25 bytes, waiting 537811 usec"), 1u);
	// The answer took at least its air time on the line.
	std::vector<uint64_t> rq = event_times("rq"), rs = event_times("rs");
	ASSERT_EQ(rq.size(), 1u);
	EXPECT_GE(rs[0] - rq[0], 8u * 11 * 1000000 / 9600);
}

} // namespace
