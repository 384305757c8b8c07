// What devices answer, through the gateway: another unit's answer, byte
// counts at the end of a frame, exceptions, functions whose answer carries
// a byte count. The response wait is 5 s and the clients give up after 2 s,
// so an answer that waits for the timer fails its case.
#include "harness.h"

#include <errno.h>
#include <string.h>

#include <functional>
#include <utility>

namespace {

const int CLIENT_TIMEOUT_S = 2;

class Answers : public GatewayWorld {
protected:
	void SetUp() override
	{
		GatewayWorld::SetUp();
		start_line();
		start_gateway({"-R", "20", "-W", "5000"});
	}
};

// The reply to a raw request: its header, then as many bytes as it says.
std::string raw_exchange(Raw &r, const std::string &request)
{
	r.send_hex(request);
	std::vector<uint8_t> head = r.recv(6, CLIENT_TIMEOUT_S * 1000);
	if (head.size() < 6)
		return hex(head);
	std::vector<uint8_t> rest = r.recv((size_t)(head[4] << 8 | head[5]), CLIENT_TIMEOUT_S * 1000);
	return hex(head) + hex(rest);
}

// A device exception reaches the client as soon as the device sent it,
// whatever length the answer to the request would have had.
TEST_F(Answers, ExceptionsAtOnce)
{
	Client c(port, 1, CLIENT_TIMEOUT_S);
	ASSERT_TRUE(c.connected);
	uint16_t regs[20] = {};
	uint8_t bits[16] = {};
	const std::vector<std::pair<const char *, std::function<int()>>> cases = {
		{"read registers", [&] { return modbus_read_registers(c.ctx, 1990, 20, regs); }},
		{"read coils", [&] { return modbus_read_bits(c.ctx, 1995, 10, bits); }},
		{"write register", [&] { return modbus_write_register(c.ctx, 5000, 1); }},
		{"write registers", [&] { return modbus_write_registers(c.ctx, 1999, 2, regs); }},
	};
	for (const auto &k : cases) {
		errno = 0;
		EXPECT_EQ(k.second(), -1) << k.first;
		EXPECT_EQ(errno, EMBXILADD) << k.first << ": " << modbus_strerror(errno);
	}
	EXPECT_EQ(logged("tty: response is correct"), 4u);
	EXPECT_EQ(logged("tty: response timeout"), 0u);
	EXPECT_EQ(events("rq").size(), 4u);
}

// Answers on the line that are not the device's answer to this request.
struct StrangerCase {
	const char *name;
	int count;           // answers swapped (-1: every one)
	const char *answer;  // what comes instead, without CRC
	int result;          // registers read, or -1
	int error;           // errno for -1
	size_t requests;     // requests on the line
};

class Strangers : public Answers, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(Strangers, ReadTenRegisters)
{
	const StrangerCase &k = GetParam();
	relay_do("swap " + std::to_string(k.count) + " " + rtu_hex(k.answer));
	Client c(port, 1, CLIENT_TIMEOUT_S);
	ASSERT_TRUE(c.connected);
	uint16_t regs[10] = {};
	errno = 0;
	EXPECT_EQ(modbus_read_registers(c.ctx, 20, 10, regs), k.result) << modbus_strerror(errno);
	if (k.result < 0) {
		EXPECT_EQ(errno, k.error) << modbus_strerror(errno);
		EXPECT_TRUE(wait_log("), return error")) << "the level-3 line";
	} else {
		EXPECT_EQ(regs[0], 20);
		EXPECT_EQ(regs[9], 29);
	}
	EXPECT_EQ(events("rq").size(), k.requests);
	EXPECT_EQ(logged("tty: response is incorrect: "), k.requests - (k.result < 0 ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(
	Answers, Strangers,
	::testing::Values(
		// Unit 2 on a shared line, or a late answer: a retry gets the right one.
		StrangerCase{"other_unit_once", 1, "0204020001", 10, 0, 2},
		StrangerCase{"other_unit_always", -1, "0204020001", -1, EMBXSFAIL, 4},
		StrangerCase{"other_function", 1, "0104020001", 10, 0, 2},
		StrangerCase{"other_unit_exception", -1, "028302", -1, EMBXSFAIL, 4}),
	[](const ::testing::TestParamInfo<StrangerCase> &i) { return std::string(i.param.name); });

// A device's answer to 125 registers with byte counts 250 to 255: the
// answer is as long as its byte count says, up to the 256 bytes of a frame;
// one that does not fit is incorrect. Without retries, each request goes on
// the line once.
TEST_F(GatewayWorld, ByteCountsAtTheEndOfAFrame)
{
	start_line();
	start_gateway({"-N", "0", "-R", "200", "-W", "5000"});
	Raw r(port);
	ASSERT_GE(r.fd, 0);
	size_t requests = 0;
	for (int count = 250; count <= 255; count++) {
		SCOPED_TRACE(count);
		char b[3];
		snprintf(b, sizeof(b), "%02x", count);
		std::string answer = std::string("0103") + b;
		for (int i = 0; i < count; i++) {
			snprintf(b, sizeof(b), "%02x", i & 0xFF);
			answer += b;
		}
		relay_do("swap 1 " + rtu_hex(answer));
		std::string reply = raw_exchange(r, "0001 0000 0006 01 03 0000 007d");
		if (count <= 251) {
			// The whole answer, CRC removed: 253 and 254 bytes.
			char head[32];
			snprintf(head, sizeof(head), "00010000%04x", count + 3);
			EXPECT_EQ(reply, head + answer);
		} else {
			EXPECT_EQ(reply, "000100000003018304");
		}
		EXPECT_EQ(events("rq").size(), ++requests);
	}
	EXPECT_EQ(logged("tty: response read (total 256 bytes, offset 0 bytes)"), 5u);
}

// Functions whose answers carry a byte count: report server id and
// read/write multiple registers from the libmodbus device.
TEST_F(Answers, FunctionsWithByteCounts)
{
	Client c(port, 1, CLIENT_TIMEOUT_S);
	ASSERT_TRUE(c.connected);
	uint8_t id[64] = {};
	int n = modbus_report_slave_id(c.ctx, sizeof(id), id);
	ASSERT_GT(n, 2) << modbus_strerror(errno);
	EXPECT_EQ(id[1], 0xFF); // run indicator
	EXPECT_EQ(std::string((const char *)id + 2, 3), "LMB");

	const uint16_t values[] = {7, 8, 9};
	uint16_t regs[6] = {};
	ASSERT_EQ(modbus_write_and_read_registers(c.ctx, 100, 3, values, 99, 6, regs), 6) << modbus_strerror(errno);
	EXPECT_EQ(std::vector<uint16_t>(regs, regs + 6), (std::vector<uint16_t>{99, 7, 8, 9, 103, 104}));
	EXPECT_EQ(logged("tty: estimated 17 bytes"), 1u) << "twice the read quantity and 5";

	EXPECT_EQ(logged("tty: response is correct"), 2u);
	EXPECT_EQ(logged("tty: response timeout"), 0u);
	EXPECT_EQ(events("rq").size(), 2u);
}

// Read file record from the scripted device, and its exceptions.
TEST_F(GatewayWorld, ReadFileRecord)
{
	start_line(Device::SCRIPT);
	start_gateway({"-R", "20", "-W", "5000"});
	Raw r(port);
	ASSERT_GE(r.fd, 0);
	// File 4, record 1, 2 registers; file 3, record 9, 1 register.
	EXPECT_EQ(raw_exchange(r, "0001 0000 0011 01 14 0e 06 0004 0001 0002 06 0003 0009 0001"),
	          "0001000000" "0d" "01140a" "05060fa10fa2" "03060bc1");
	// Reference type 7: illegal data address.
	EXPECT_EQ(raw_exchange(r, "0002 0000 000a 01 14 07 07 0004 0001 0002"), "000200000003019402");
	// Report server id is not known to this device.
	Client c(port, 1, CLIENT_TIMEOUT_S);
	ASSERT_TRUE(c.connected);
	uint8_t id[64];
	errno = 0;
	EXPECT_EQ(modbus_report_slave_id(c.ctx, sizeof(id), id), -1);
	EXPECT_EQ(errno, EMBXILFUN) << modbus_strerror(errno);
	EXPECT_EQ(logged("tty: response is correct"), 3u);
	EXPECT_EQ(logged("tty: response timeout"), 0u);
}

} // namespace
