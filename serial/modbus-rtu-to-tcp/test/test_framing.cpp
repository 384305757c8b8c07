// Request framing: header checks, lengths per function code, fragmentation,
// pipelining and replies, over a socket pair.
#include "gw_test.h"

#include <poll.h>
#include <signal.h>

namespace {

// When closed is true, state and length are not compared, so those rows just hold 0 there.
struct FrameCase {
	const char *name;
	const char *bytes;   // what the client sends, in hexadecimal
	bool closed;         // the gateway closes the client
	int state;           // otherwise: the state reached
	int length;          // and the length byte of the frame
	const char *logline; // a line the log holds, or ""
};

class FramingTest : public GatewayTest, public ::testing::WithParamInterface<FrameCase> {
protected:
	// The line starts out paused so that a complete request stays in CONN_TTY, where the tests can
	// look at it. With the line ready it would go out at once, as StartsAtOnceWhenLineReady shows.
	void SetUp() override
	{
		GatewayTest::SetUp();
		tty.state = TTY_PAUSE;
	}

	// Reads the client pass by pass, as the main loop does: while it is in
	// a reading state and its socket is readable. Returns false when the
	// gateway closed it.
	bool passes(conn_rec *c, int max = 300)
	{
		// This relies on the reading states being numbered up to CONN_RQST_TAIL, with CONN_TTY
		// after them. The limit on passes keeps a client that makes no progress from hanging the
		// test.
		for (int i = 0; i < max && c->state <= CONN_RQST_TAIL; i++) {
			struct pollfd p = {c->sd, POLLIN, 0};
			if (poll(&p, 1, 0) != 1)
				return true;
			if (conn_read_request(c) < 0)
				return false;
		}
		return true;
	}
};

TEST_P(FramingTest, Outcome)
{
	const FrameCase &c = GetParam();
	int peer;
	conn_rec *rec = new_client(peer);
	send_bytes(peer, unhex(c.bytes));
	bool open = passes(rec);
	EXPECT_EQ(!open, c.closed);
	if (open) {
		EXPECT_EQ(rec->state, c.state);
		// Byte 5 is the low byte of the length field, and the gateway corrects it in place:
		// "declared_longer" sends 8 and ends with 6.
		EXPECT_EQ(rec->frame[5], c.length);
	}
	if (*c.logline) {
		EXPECT_TRUE(logged(c.logline)) << log_text();
	}
	close(peer);
}

// The length counts everything after the six header bytes. Two registers written with function
// 0x10 need unit, function, address, quantity and byte count (7 bytes) plus 4 data bytes, so 11,
// sent as 0x0b. A declared length above the computed one is lowered (16 to 9 for one register),
// while one below it closes the client if more bytes follow. The limits are tested on both sides:
// 253 is accepted and 254 is not, and 124 registers or 2000 coils are refused from the byte count
// on, before any data arrives.
INSTANTIATE_TEST_SUITE_P(
	Requests, FramingTest,
	::testing::Values(
		FrameCase{"read_holding", "000100000006 01 03 0000 000a", false, CONN_TTY, 6,
		          "conn[10.0.0.1]: request: [01][03][00][00][00][0a]"},
		FrameCase{"declared_longer", "000100000008 01 03 0000 000a ffff", false, CONN_TTY, 6,
		          "conn[10.0.0.1]: request data len changed from 8 to 6"},
		FrameCase{"declared_shorter", "000100000004 01 03 0000 000a", true, 0, 0,
		          "request data len changed from 4 to 6"},
		FrameCase{"protocol_1", "000100010006 01 03 0000 000a", true, 0, 0, ""},
		FrameCase{"length_high", "000100000106 01 03 0000 000a", true, 0, 0, ""},
		FrameCase{"length_0", "000100000000", true, 0, 0, ""},
		FrameCase{"length_254", "0001000000fe", true, 0, 0, ""},
		FrameCase{"length_253", "0001000000fd 01 41", false, CONN_RQST_TAIL, 253, ""},
		FrameCase{"write_single", "000200000006 01 06 0001 1234", false, CONN_TTY, 6, ""},
		FrameCase{"write_registers_2", "00030000000b 01 10 0000 0002 04 0001 0002", false, CONN_TTY, 11, ""},
		FrameCase{"write_registers_124", "000300000007 01 10 0000 007c f8", true, 0, 0, ""},
		FrameCase{"write_registers_fixed", "000300000010 01 10 0000 0001 02 0007 0000 0000 00", false, CONN_TTY,
		          9, "request data len changed from 16 to 9"},
		FrameCase{"write_coils_16", "000400000009 01 0f 0000 0010 02 ffff", false, CONN_TTY, 9, ""},
		FrameCase{"write_coils_2000", "000400000007 01 0f 0000 07d0 fa", true, 0, 0, ""},
		FrameCase{"diagnostics", "00050000000a 01 08 0000 a537 0102 0304", false, CONN_TTY, 10,
		          "conn[10.0.0.1]: read request fc 8"},
		FrameCase{"device_id", "000600000005 01 2b 0e 01 00", false, CONN_TTY, 5, ""},
		FrameCase{"unknown_function", "000700000003 01 41 99", false, CONN_TTY, 3, ""},
		FrameCase{"unit_only", "000800000001 01", false, CONN_RQST_FUNC, 1, ""},
		FrameCase{"header_only", "000100000006", false, CONN_RQST_FUNC, 6, "state now is CONN_RQST_FUNC"}),
	[](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.name); });

// The whole request is waiting in the socket, yet the first call stops after the 6 header bytes.
// The second call takes function and remainder together, which brings done_len to 6 + 6 = 12.
TEST_F(FramingTest, HeaderFirstThenBody)
{
	int peer;
	conn_rec *c = new_client(peer);
	send_bytes(peer, unhex("000100000006 01 03 0000 000a"));
	ASSERT_EQ(conn_read_request(c), 0);
	EXPECT_EQ(c->state, CONN_RQST_FUNC);
	EXPECT_EQ(c->done_len, 6);
	ASSERT_EQ(conn_read_request(c), 0);
	EXPECT_EQ(c->state, CONN_TTY);
	EXPECT_EQ(c->done_len, 12);
}

TEST_F(FramingTest, ByteByByte)
{
	int peer;
	conn_rec *c = new_client(peer);
	for (uint8_t b : unhex("00090000000b 01 10 0000 0002 04 0001 0002")) {
		// No byte but the last may complete the request, so CONN_TTY must not be reached while
		// bytes are still to be sent.
		ASSERT_EQ(c->state == CONN_TTY, false);
		send_bytes(peer, {b});
		ASSERT_EQ(conn_read_request(c), 0);
		// A read that finds nothing is no progress, not an end.
		if (c->state <= CONN_RQST_TAIL) {
			ASSERT_EQ(conn_read_request(c), 0);
		}
	}
	EXPECT_EQ(c->state, CONN_TTY);
	EXPECT_TRUE(logged("request: [01][10][00][00][00][02][04][00][01][00][02]"));
}

TEST_F(FramingTest, ShortDeclaredLengthClosesOnNextBytes)
{
	int peer;
	conn_rec *c = new_client(peer);
	send_bytes(peer, unhex("000100000004 01 03 0000"));
	// The four bytes sent fill the declared length, but function 3 needs six. The client therefore
	// stays open with nothing left to want, and passes() returns true only because the socket is
	// empty. The next bytes decide it.
	EXPECT_TRUE(passes(c));
	EXPECT_EQ(c->state, CONN_RQST_TAIL);
	EXPECT_EQ(c->done_len, c->want_len);
	send_bytes(peer, unhex("000a"));
	EXPECT_EQ(conn_read_request(c), -1);
}

TEST_F(FramingTest, PipelinedRequestWaitsInSocket)
{
	int peer;
	conn_rec *c = new_client(peer);
	send_bytes(peer, unhex("000100000006 01 03 0000 000a  000200000006 01 04 0000 0002"));
	EXPECT_TRUE(passes(c));
	EXPECT_EQ(c->state, CONN_TTY);
	// Byte 7 is the function code. Still being 3 shows that the second request was left in the
	// socket and did not overwrite the first.
	EXPECT_EQ(c->frame[7], 3);
	// The reply: unit 1, function 3, 2 bytes; then the next request is read.
	memcpy(c->frame + 6, unhex("0103020007").data(), 5);
	// The length covers unit, function, byte count and two data bytes, so 5. With the header in
	// front the reply is 6 + 5 = 11 bytes, the number compared below.
	c->frame[5] = 5;
	state_conn_set(c, CONN_RESP);
	ASSERT_EQ(conn_write_response(c), 0);
	EXPECT_EQ(c->state, CONN_HEADER);
	EXPECT_EQ(tohex(recv_bytes(peer).data(), 11), "0001000000050103020007");
	EXPECT_TRUE(passes(c));
	EXPECT_EQ(c->state, CONN_TTY);
	EXPECT_EQ(c->frame[1], 2);
	EXPECT_EQ(c->frame[7], 4);
}

TEST_F(FramingTest, SurplusDroppedWithNextHeader)
{
	int peer;
	conn_rec *c = new_client(peer);
	send_bytes(peer, unhex("000100000008 01 03 0000 000a eeee"));
	EXPECT_TRUE(passes(c));
	// The gateway has already cut the length to 6, so the frame itself can serve as the reply.
	// Afterwards the client must stand at the start of a new header, and the two surplus bytes
	// must not count as progress in it.
	state_conn_set(c, CONN_RESP);
	ASSERT_EQ(conn_write_response(c), 0);
	EXPECT_EQ(c->done_len, 0);
	EXPECT_EQ(c->want_len, 6);
}

TEST_F(FramingTest, StartsAtOnceWhenLineReady)
{
	// This overrides the pause from SetUp(), so completing the request also starts the
	// transmission in the same pass.
	tty.state = TTY_READY;
	int peer;
	conn_rec *c = new_client(peer);
	send_bytes(peer, unhex("000100000006 11 03 006b 0003"));
	EXPECT_TRUE(passes(c));
	EXPECT_EQ(tty.state, TTY_RQST);
	EXPECT_EQ(actconn, c);
	// The header is not sent on the line: the 6 bytes after it plus 2 CRC bytes make 8.
	EXPECT_EQ(tty.request_len, 8u);
	EXPECT_EQ(tohex(tty.tx_frame, 8), "1103006b00037687");
}

TEST_F(FramingTest, EndOfStreamAndFullSocket)
{
	int peer;
	conn_rec *c = new_client(peer);
	send_bytes(peer, unhex("0001"));
	EXPECT_EQ(conn_read_request(c), 0);
	close(peer);
	EXPECT_EQ(conn_read_request(c), -1);

	// Writing to a socket that takes nothing is no progress.
	signal(SIGPIPE, SIG_IGN);
	int peer2;
	conn_rec *d = new_client(peer2);
	std::vector<uint8_t> fill(4096, 0);
	// The loop ends only because the client's socket does not block; a blocking one would hang
	// here once its buffer is full.
	while (write(d->sd, fill.data(), fill.size()) > 0) {
	}
	d->frame[5] = 3;
	state_conn_set(d, CONN_RESP);
	// State and done_len stay as they were, so a later call can send the reply from its first
	// byte.
	EXPECT_EQ(conn_write_response(d), 0);
	EXPECT_EQ(d->state, CONN_RESP);
	EXPECT_EQ(d->done_len, 0);
	close(peer2);
	// With SIGPIPE ignored, writing to the closed peer comes back as an error and does not end the
	// test process.
	EXPECT_EQ(conn_write_response(d), -1);
}

TEST_F(GatewayTest, StateChangeRestartsIdleTime)
{
	cfg.conntimeout = 7;
	int peer;
	conn_rec *c = new_client(peer);
	// A value other than the timeout is set first, so that the return to 7 can be seen.
	c->seconds_left = 1;
	state_conn_set(c, CONN_RQST_FUNC);
	EXPECT_EQ(c->seconds_left, 7);
	EXPECT_TRUE(logged("conn[10.0.0.1]: state now is CONN_RQST_FUNC"));
}

} // namespace
