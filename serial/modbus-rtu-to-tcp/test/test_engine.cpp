// The transaction engine, with a socket pair standing in for the serial
// line: requests, answers, resynchronisation, retries, exceptions.
#include "gw_test.h"

#include <poll.h>

namespace {

TEST(Crc, Modbus)
{
	const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(crc16(digits, 9), 0x4B37);
	EXPECT_EQ(crc16(digits, 0), 0xFFFF);
	EXPECT_EQ(crc_16_tab[1], 0xC0C1);
	EXPECT_EQ(crc_16_tab[255], 0x4040);
	uint8_t f[8] = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
	modbus_crc_write(f, 6);
	EXPECT_EQ(f[6], 0x76);
	EXPECT_EQ(f[7], 0x87);
	EXPECT_TRUE(modbus_crc_correct(f, 8));
	f[3] ^= 1;
	EXPECT_FALSE(modbus_crc_correct(f, 8));
}

TEST(ExceptionReply, Layout)
{
	std::vector<uint8_t> f = unhex("1234 0000 0006 05 03 0000 000a");
	f.resize(CONN_FRAME_SIZE);
	modbus_ex_write(f.data(), 0x0B);
	EXPECT_EQ(tohex(f.data(), 9), "12340000000305830b");
}

class EngineTest : public GatewayTest {
protected:
	int line = -1; // the device's end of the serial line
	int peer = -1; // the client's end of its socket
	conn_rec *client = nullptr;

	void SetUp() override
	{
		GatewayTest::SetUp();
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		fcntl(sv[0], F_SETFL, O_NONBLOCK);
		fcntl(sv[1], F_SETFL, O_NONBLOCK);
		tty.fd = sv[0];
		line = sv[1];
		state_tty_set(&tty, TTY_PAUSE);
	}

	void TearDown() override
	{
		close(line);
		if (peer >= 0)
			close(peer);
		GatewayTest::TearDown();
	}

	static bool readable(int fd)
	{
		struct pollfd p = {fd, POLLIN, 0};
		return poll(&p, 1, 0) == 1;
	}

	// A client whose request (MBAP header and PDU in hexadecimal) waits
	// for the line, and the line taking it.
	void start(const std::string &request)
	{
		client = new_client(peer);
		send_bytes(peer, unhex(request));
		while (client->state <= CONN_RQST_TAIL && readable(client->sd))
			ASSERT_EQ(conn_read_request(client), 0);
		ASSERT_EQ(client->state, CONN_TTY);
		conn_tty_start(&tty, client);
	}

	// Writes the request on the line; returns what the device receives.
	std::string on_line()
	{
		EXPECT_EQ(tty.state, TTY_RQST);
		tty_write_request();
		std::vector<uint8_t> b = recv_bytes(line);
		return tohex(b.data(), b.size());
	}

	// The device answers; the engine reads while the port has bytes.
	void answer(const std::vector<uint8_t> &bytes)
	{
		send_bytes(line, bytes);
		while (tty.state == TTY_RESP && readable(tty.fd))
			tty_read_answer();
	}

	std::string reply()
	{
		EXPECT_EQ(client->state, CONN_RESP);
		return tohex(client->frame, (size_t)client->frame[5] + 6);
	}

	// The client goes and the line pauses: the next case of a table starts
	// afresh.
	void end_client()
	{
		close(peer);
		peer = -1;
		conn_close(client);
		state_tty_set(&tty, TTY_PAUSE);
	}
};

const char *const READ10 = "0001 0000 0006 01 03 0000 000a";

std::vector<uint8_t> regs_answer(int n, const std::string &lead = "")
{
	std::string hex = "0103" + tohex((const uint8_t *)std::string(1, (char)(2 * n)).data(), 1);
	for (int i = 0; i < n; i++) {
		char b[5];
		snprintf(b, sizeof(b), "%04x", i);
		hex += b;
	}
	std::vector<uint8_t> a = rtu(hex);
	std::vector<uint8_t> out = unhex(lead);
	out.insert(out.end(), a.begin(), a.end());
	return out;
}

TEST_F(EngineTest, ReadHoldingRegisters)
{
	start(READ10);
	EXPECT_EQ(on_line(), "01030000000ac5cd");
	EXPECT_EQ(tty.state, TTY_RESP);
	EXPECT_EQ(tty.expected_len, 25u);
	EXPECT_TRUE(logged("tty: estimated 25 bytes, waiting 534374 usec")) << log_text();
	answer(regs_answer(10));
	EXPECT_EQ(tty.state, TTY_PAUSE);
	EXPECT_EQ(tty.timer_us, 100000u);
	EXPECT_EQ(reply(), "0001000000170103140000000100020003000400050006000700080009");
	EXPECT_TRUE(logged("tty: response is correct"));
	EXPECT_TRUE(logged("tty: response: [01][03][14][00][00]"));
}

TEST_F(EngineTest, StrayBytesBeforeAnswer)
{
	start(READ10);
	on_line();
	answer(regs_answer(10, "fe77"));
	EXPECT_TRUE(logged("tty: rx offset is 2"));
	EXPECT_EQ(reply(), "0001000000170103140000000100020003000400050006000700080009");
}

TEST_F(EngineTest, ByteCountAwaitedBeforeResynchronising)
{
	start(READ10);
	on_line();
	std::vector<uint8_t> a = regs_answer(10, "ff");
	// The first 3 bytes hold the unit and the function at offset 1, but not
	// yet the byte count.
	answer(std::vector<uint8_t>(a.begin(), a.begin() + 3));
	EXPECT_EQ(tty.rx_synced, 0);
	EXPECT_EQ(tty.state, TTY_RESP);
	answer(std::vector<uint8_t>(a.begin() + 3, a.end()));
	EXPECT_EQ(tty.answer_offset, 1);
	EXPECT_EQ(reply(), "0001000000170103140000000100020003000400050006000700080009");
}

TEST_F(EngineTest, TwoStrayBytesOneAtATime)
{
	// The search runs once, when 3 bytes have come: they hold no unit and
	// function code, so the answer is taken from offset 0 with the length
	// its third byte gives, and found incorrect.
	start(READ10);
	on_line();
	std::vector<uint8_t> a = regs_answer(10, "fe77");
	for (size_t i = 0; i < 6; i++)
		answer({a[i]});
	EXPECT_TRUE(logged("tty: rx len changed from 25 to 6"));
	EXPECT_EQ(tty.answer_offset, 0);
	EXPECT_EQ(tty.state, TTY_RQST);
	EXPECT_TRUE(logged("tty: attempt to retry request (1 of 3)"));
}

TEST_F(EngineTest, FullAnswerAfterStrayByte)
{
	start("0001 0000 0006 01 03 0000 007d");
	on_line();
	EXPECT_EQ(tty.expected_len, 255u);
	answer(regs_answer(125, "00"));
	EXPECT_EQ(tty.byte_count, 256);
	ASSERT_EQ(client->state, CONN_RESP);
	EXPECT_EQ(client->frame[5], 253);
	EXPECT_EQ(client->frame[8], 250);
}

// A device's exception is complete at 5 bytes and handed on as it comes,
// whatever length the request's answer would have had.
struct ExceptionCase {
	const char *request; // MBAP header and PDU
	const char *answer;  // RTU answer without CRC
	const char *reply;
};

TEST_F(EngineTest, DeviceExceptionAtOnce)
{
	const ExceptionCase cases[] = {
		{READ10, "018302", "000100000003018302"},
		{"0002 0000 0006 01 06 1388 0001", "018602", "000200000003018602"},
		{"0003 0000 000b 01 10 0000 0002 04 0001 0002", "019002", "000300000003019002"},
		{"0004 0000 0006 01 08 0000 1234", "018801", "000400000003018801"},
		{"0005 0000 0002 01 11", "019101", "000500000003019101"},
		{"0006 0000 000a 01 14 07 06 0004 0001 0002", "019402", "000600000003019402"},
	};
	for (const ExceptionCase &c : cases) {
		SCOPED_TRACE(c.request);
		start(c.request);
		on_line();
		answer(rtu(c.answer));
		EXPECT_EQ(tty.state, TTY_PAUSE);
		EXPECT_EQ(reply(), c.reply);
		EXPECT_EQ(tty.timeout_postponed, 0);
		end_client();
	}
	EXPECT_EQ(count_logged("tty: response is correct"), 6u);
	EXPECT_EQ(count_logged("tty: response timeout"), 0u);
}

TEST_F(EngineTest, TimeOutWaitsWhileBytesCome)
{
	start(READ10);
	on_line();
	uint32_t timer = tty.timer_us;
	EXPECT_FALSE(tty_response_timeout(true));
	EXPECT_EQ(tty.state, TTY_RESP);
	EXPECT_EQ(tty.timer_us, timer);
}

struct FailCase {
	const char *name;
	int maxtry;
	const char *answer; // hexadecimal, "" for none
	int sends;          // requests on the line before the reply
	const char *reply;  // the reply the client gets
	const char *logline;
};

class FailureTest : public EngineTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailureTest, RetriesThenException)
{
	const FailCase &c = GetParam();
	cfg.maxtry = c.maxtry;
	start(READ10);
	int sends = 0;
	while (client->state == CONN_TTY && sends < 20) {
		EXPECT_EQ(on_line(), "01030000000ac5cd");
		sends++;
		if (*c.answer)
			answer(unhex(c.answer));
		if (tty.state == TTY_RESP)
			tty_response_timeout(false);
	}
	EXPECT_EQ(sends, c.sends);
	EXPECT_EQ(reply(), c.reply);
	EXPECT_EQ(tty.state, TTY_PAUSE);
	EXPECT_TRUE(logged(c.logline)) << log_text();
}

INSTANTIATE_TEST_SUITE_P(
	Outcomes, FailureTest,
	::testing::Values(
		FailCase{"silent", 3, "", 4, "00010000000301830b", "tty: attempt to retry request (3 of 3)"},
		FailCase{"silent_no_retries", 0, "", 1, "00010000000301830b", "tty: response timeout"},
		FailCase{"bad_crc", 3, "0103140000000100020003000400050006000700080009cd52", 4, "000100000003018304",
		         "tty: response is incorrect (25 of 25 bytes, offset 0), return error"},
		FailCase{"too_short", 1, "0103", 2, "000100000003018304", "tty: response is incorrect: [01][03]"},
		FailCase{"four_bytes", 0, "0103abcd", 1, "000100000003018304", "(4 of 176 bytes, offset 0)"},
		// Another unit's answer, or one to another function: each send
		// gets it, and it is never handed to the client.
		FailCase{"other_unit", 3, "02040200013cf0", 4, "000100000003018304",
		         "tty: response is incorrect (7 of 7 bytes, offset 0), return error"},
		FailCase{"other_function", 3, "010402000178f0", 4, "000100000003018304",
		         "tty: response is incorrect: [01][04][02][00][01][78][f0]"},
		FailCase{"other_function_exception", 1, "018402c2c1", 2, "000100000003018304",
		         "tty: response is incorrect (5 of 7 bytes, offset 0), return error"}),
	[](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

// The request's unit and function in the last two bytes of a full frame:
// no byte count can follow within the frame, so no answer starts there.
TEST_F(EngineTest, UnitAndFunctionEndingAFullFrame)
{
	cfg.maxtry = 1;
	start("0001 0000 0006 02 01 0000 ffff");
	on_line();
	EXPECT_EQ(tty.expected_len, 256u);
	std::vector<uint8_t> a(254, 0x00);
	a.push_back(0x02);
	a.push_back(0x01);
	answer(a);
	EXPECT_LE(tty.answer_offset + tty.expected_len, (unsigned)TTY_FRAME_SIZE);
	EXPECT_EQ(tty.answer_offset, 0);
	EXPECT_EQ(tty.state, TTY_RQST);
	EXPECT_TRUE(logged("tty: attempt to retry request (1 of 1)"));
}

// Fewer than 4 bytes from the answer's offset are no answer, even when their
// last two bytes are the CRC of those before: the client would get a reply
// without its function code or unit.
TEST_F(EngineTest, AnswerShorterThanAFrameIsIncorrect)
{
	const ExceptionCase cases[] = {
		{"0001 0000 0002 ff ff", "8030ffff", "000100000003ffff04"},
		{"0002 0000 0003 01 7e 00", "0000017e80", "00020000000301fe04"},
	};
	cfg.maxtry = 0;
	for (const ExceptionCase &c : cases) {
		SCOPED_TRACE(c.request);
		start(c.request);
		on_line();
		answer(unhex(c.answer));
		if (tty.state == TTY_RESP)
			tty_response_timeout(false);
		EXPECT_EQ(reply(), c.reply);
		end_client();
	}
	EXPECT_EQ(count_logged("tty: response is correct"), 0u);
}

TEST_F(EngineTest, BadCrcOnceThenGood)
{
	start(READ10);
	on_line();
	std::vector<uint8_t> bad = regs_answer(10);
	bad.back() ^= 0xFF;
	answer(bad);
	EXPECT_EQ(tty.state, TTY_RQST);
	EXPECT_TRUE(logged("tty: attempt to retry request (1 of 3)"));
	EXPECT_EQ(tty.tries_left, 2);
	on_line();
	answer(regs_answer(10));
	EXPECT_EQ(reply(), "0001000000170103140000000100020003000400050006000700080009");
	EXPECT_EQ(tty.tries_left, 0);
}

TEST_F(EngineTest, Broadcast)
{
	start("0009 0000 0006 00 06 0001 00ff");
	EXPECT_EQ(on_line(), "0006000100ff" + tohex(rtu("0006000100ff").data() + 6, 2));
	EXPECT_EQ(client->state, CONN_HEADER);
	EXPECT_EQ(tty.state, TTY_PAUSE);
	EXPECT_TRUE(logged("conn[10.0.0.1]: broadcast request sent"));
	EXPECT_FALSE(readable(peer));
}

TEST_F(EngineTest, SurplusBytesAreDroppedAfterwards)
{
	start(READ10);
	on_line();
	std::vector<uint8_t> a = regs_answer(10);
	a.push_back(0xAA);
	a.push_back(0xBB);
	answer(a);
	EXPECT_EQ(reply(), "0001000000170103140000000100020003000400050006000700080009");
	ASSERT_TRUE(readable(tty.fd));
	tty_drop_input();
	EXPECT_TRUE(logged("tty: dropped 2 bytes"));
}

TEST_F(EngineTest, NothingMoreWantedCountsATry)
{
	start(READ10);
	on_line();
	// Offset 1 and a length of 2: the answer is complete before the bytes
	// that are there. It is tested, and its retry counted.
	tty.answer_offset = 1;
	tty.expected_len = 2;
	tty.byte_count = 3;
	tty.rx_synced = 1;
	send_bytes(line, {0x01});
	tty_read_answer();
	EXPECT_EQ(tty.state, TTY_RQST);
	EXPECT_EQ(tty.tries_left, 2);
	EXPECT_TRUE(logged("tty: attempt to retry request (1 of 3)"));
	EXPECT_EQ(client->state, CONN_TTY);
}

// Answers whose byte count says 250 to 255: the length follows the byte
// count, held to the 256 bytes of a frame; an answer that does not fit is
// incorrect, and every send of the request counts a try.
struct ByteCountCase {
	int count;        // the answer's byte count (and data bytes sent)
	const char *lead; // stray bytes before the answer
	unsigned total;   // bytes taken as the answer (offset included)
	int reply_len;    // MBAP length of the reply, 0 for exception 0x04
};

class ByteCountTest : public EngineTest, public ::testing::WithParamInterface<ByteCountCase> {};

TEST_P(ByteCountTest, ReadOneHundredTwentyFive)
{
	const ByteCountCase &c = GetParam();
	std::string body = "0103";
	char b[3];
	snprintf(b, sizeof(b), "%02x", c.count);
	body += b;
	for (int i = 0; i < c.count; i++) {
		snprintf(b, sizeof(b), "%02x", i & 0xFF);
		body += b;
	}
	std::vector<uint8_t> a = unhex(c.lead), frame = rtu(body);
	a.insert(a.end(), frame.begin(), frame.end());

	start("0001 0000 0006 01 03 0000 007d");
	int sends = 0;
	while (client->state == CONN_TTY && sends < 20) {
		on_line();
		sends++;
		answer(a);
		// The device's bytes beyond the frame are dropped, as the line's
		// input is discarded before every request.
		while (readable(tty.fd))
			tty_drop_input();
		ASSERT_NE(tty.state, TTY_RESP);
	}
	char read_line[80];
	snprintf(read_line, sizeof(read_line), "tty: response read (total %u bytes, offset %d bytes)", c.total,
	         (int)strlen(c.lead) / 2);
	EXPECT_TRUE(logged(read_line)) << log_text();
	ASSERT_EQ(client->state, CONN_RESP);
	if (c.reply_len) {
		EXPECT_EQ(sends, 1);
		EXPECT_EQ(client->frame[4], 0);
		EXPECT_EQ(client->frame[5], c.reply_len);
		EXPECT_EQ(client->frame[8], c.count);
		EXPECT_EQ(client->frame[5 + c.reply_len], (c.count - 1) & 0xFF);
	} else {
		EXPECT_EQ(sends, 4);
		EXPECT_EQ(reply(), "000100000003018304");
		EXPECT_TRUE(logged("tty: attempt to retry request (3 of 3)"));
	}
}

INSTANTIATE_TEST_SUITE_P(
	Counts, ByteCountTest,
	::testing::Values(ByteCountCase{250, "", 255, 253}, ByteCountCase{251, "", 256, 254},
	                  ByteCountCase{252, "", 256, 0}, ByteCountCase{253, "", 256, 0},
	                  ByteCountCase{254, "", 256, 0}, ByteCountCase{255, "", 256, 0},
	                  ByteCountCase{250, "00", 256, 253}, ByteCountCase{251, "00", 256, 0},
	                  ByteCountCase{255, "fe77", 256, 0}),
	[](const ::testing::TestParamInfo<ByteCountCase> &i) {
		return std::to_string(i.param.count) + "_offset_" + std::to_string(strlen(i.param.lead) / 2);
	});

// Functions whose answer carries a byte count beside 1 to 4: the length
// follows it, after stray bytes and when the answer comes byte by byte.
struct CountedCase {
	const char *name;
	const char *request;  // MBAP header and PDU
	unsigned estimate;    // expected answer length before it comes
	const char *answer;   // RTU answer without CRC
};

class CountedTest : public EngineTest, public ::testing::WithParamInterface<CountedCase> {};

TEST_P(CountedTest, AnswerFollowsByteCount)
{
	const CountedCase &c = GetParam();
	std::vector<uint8_t> body = unhex(c.answer);
	std::string want = c.request;
	want = tohex(unhex(want).data(), 4);
	char len[5];
	snprintf(len, sizeof(len), "%04x", (unsigned)body.size());
	want += len + tohex(body.data(), body.size());

	for (const char *lead : {"", "fe77", "*"}) {
		SCOPED_TRACE(lead);
		start(c.request);
		on_line();
		EXPECT_EQ(tty.expected_len, c.estimate);
		std::vector<uint8_t> a = rtu(c.answer);
		if (*lead == '*') {
			for (uint8_t byte : a) {
				EXPECT_EQ(tty.state, TTY_RESP);
				answer({byte});
			}
		} else {
			std::vector<uint8_t> l = unhex(lead);
			a.insert(a.begin(), l.begin(), l.end());
			answer(a);
		}
		// Handed on as the last byte came, before the time ran out.
		EXPECT_EQ(tty.state, TTY_PAUSE);
		EXPECT_EQ(reply(), want);
		end_client();
	}
	EXPECT_EQ(count_logged("tty: response is correct"), 3u);
}

INSTANTIATE_TEST_SUITE_P(
	Functions, CountedTest,
	::testing::Values(
		// Report server id: 4-byte request, 15-byte answer.
		CountedCase{"report_server_id", "0001 0000 0002 01 11", 4, "01110a01ff4c4d42332e312e36"},
		// Read file record: one sub-request of 2 registers.
		CountedCase{"read_file_record", "0002 0000 000a 01 14 07 06 0004 0001 0002", 12,
		            "0114060506 0dfe 0020"},
		// Write file record: the answer echoes the request.
		CountedCase{"write_file_record", "0003 0000 0010 01 15 0d 06 0004 0007 0003 06af 04be 100d", 18,
		            "01150d06000400070003 06af04be100d"},
		// Read/write multiple registers: read 6, write 3.
		CountedCase{"read_write_registers",
		            "0004 0000 0011 01 17 0003 0006 000e 0003 06 00ff 00ff 00ff", 17,
		            "01170c 00fe 0acd 0001 0003 000d 00ff"},
		CountedCase{"read_registers", READ10, 25,
		            "010314 0000 0001 0002 0003 0004 0005 0006 0007 0008 0009"}),
	[](const ::testing::TestParamInfo<CountedCase> &i) { return std::string(i.param.name); });

// The response time runs out in the pass in which the port is readable:
// what those bytes bring is the answer, with no new wait.
TEST_F(EngineTest, AnswerAtTheDeadline)
{
	start(READ10);
	on_line();
	EXPECT_FALSE(tty_response_timeout(true));
	answer(regs_answer(10));
	EXPECT_EQ(tty.state, TTY_PAUSE);
	EXPECT_EQ(reply(), "0001000000170103140000000100020003000400050006000700080009");
}

TEST_F(EngineTest, PartOfTheAnswerAtTheDeadline)
{
	start(READ10);
	on_line();
	std::vector<uint8_t> a = regs_answer(10);
	send_bytes(line, std::vector<uint8_t>(a.begin(), a.begin() + 10));
	EXPECT_FALSE(tty_response_timeout(true));
	EXPECT_EQ(tty.timeout_postponed, 1);
	tty_read_answer();
	// Processed as received: too short, so the request goes out again.
	EXPECT_TRUE(logged("tty: response read (total 10 bytes, offset 0 bytes)"));
	EXPECT_EQ(tty.state, TTY_RQST);
	EXPECT_EQ(tty.tries_left, 2);
	EXPECT_EQ(tty.timeout_postponed, 0);
}

TEST_F(EngineTest, NothingToReadAtTheDeadline)
{
	cfg.maxtry = 0;
	start(READ10);
	on_line();
	EXPECT_FALSE(tty_response_timeout(true));
	tty_read_answer();
	EXPECT_TRUE(logged("tty: response timeout"));
	EXPECT_EQ(reply(), "00010000000301830b");
	EXPECT_EQ(tty.state, TTY_PAUSE);
}

struct EstimateCase {
	const char *request; // RTU request without CRC
	unsigned expected;
};

TEST_F(GatewayTest, AnswerEstimate)
{
	EstimateCase cases[] = {
		{"010100000013", 8},  {"010200000001", 6}, {"01010000 07d0", 255}, {"010300000001", 7},
		{"0104000000ff", 256}, {"010400010100", 5}, {"0107", 5},            {"01050001ff00", 8},
		{"010600010002", 8},   {"010b", 8},          {"010f00000010 02ffff", 8}, {"0110000000010200 07", 8},
		{"010800000102", 8},   {"012b0e0100", 7},
		// Read/write multiple registers: twice the read quantity (all 16
		// bits of it) and 5; the other counted functions by the request.
		{"0117 0003 0006 000e 0003 06 00ff00ff00ff", 17}, {"0117 0000 007d 0000 0001 02 0000", 255},
		{"0117 0000 0100 0000 0001 02 0000", 256},       {"0111", 4},
		{"0114 07 06 0004 0001 0002", 12},
	};
	cfg.respwait = 500;
	for (auto &c : cases) {
		std::vector<uint8_t> rq = rtu(c.request);
		memcpy(tty.tx_frame, rq.data(), rq.size());
		tty.request_len = (unsigned)rq.size();
		state_tty_set(&tty, TTY_RESP);
		tty_estimate_answer();
		EXPECT_EQ(tty.expected_len, c.expected) << c.request;
		EXPECT_EQ(tty.timer_us, tty.request_len * 1000000u * 10 / 9600 + 500000 + c.expected * 10000000u / 9600)
			<< c.request;
	}
}

TEST_F(GatewayTest, SerialStateEntries)
{
	cfg.rqstpause = 40;
	cfg.maxtry = 2;
	tty.line_speed = 115200;
	state_tty_set(&tty, TTY_PAUSE);
	EXPECT_EQ(tty.timer_us, 40000u);
	EXPECT_EQ(tty.tries_left, 0);
	state_tty_set(&tty, TTY_RQST);
	EXPECT_EQ(tty.tries_left, 2);
	EXPECT_EQ(tty.timer_us, 0u);
	state_tty_set(&tty, TTY_RQST);
	EXPECT_EQ(tty.tries_left, 1);
	state_tty_set(&tty, TTY_READY);
	EXPECT_EQ(tty.tries_left, 0);
	EXPECT_EQ(tty.timer_us, 0u);
	EXPECT_TRUE(logged("tty: state now is TTY_READY"));
}

} // namespace
