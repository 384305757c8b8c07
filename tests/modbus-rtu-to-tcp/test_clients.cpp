// The TCP side with raw sockets: malformed headers, fragmented and
// pipelined requests, disconnects in every state, function codes 8 and 43;
// turn order, connection limits and time-outs.
#include "harness.h"

#include <errno.h>

namespace {

const char *const READ2 = "0001 0000 0006 01 03 0000 0002";
const char *const REPLY2 = "000100000007010304" "00000001";

class Clients : public GatewayWorld {
protected:
	void SetUp() override
	{
		GatewayWorld::SetUp();
		start_line();
	}

	// A client is still served after what a test did.
	void still_serves()
	{
		Raw r(port);
		ASSERT_GE(r.fd, 0);
		r.send_hex(READ2);
		EXPECT_EQ(hex(r.recv(13)), REPLY2);
		EXPECT_TRUE(gw.running());
	}
};

struct HeaderCase {
	const char *name;
	const char *bytes;
};

class BadHeaders : public Clients, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BadHeaders, ClientIsClosed)
{
	start_gateway({"-R", "10"});
	Raw r(port);
	r.send_hex(GetParam().bytes);
	EXPECT_TRUE(r.closed());
	EXPECT_TRUE(wait_log("conn_close(): closing connection from 127.0.0.1"));
	EXPECT_TRUE(events("rq").empty());
	still_serves();
}

INSTANTIATE_TEST_SUITE_P(
	Framing, BadHeaders,
	::testing::Values(HeaderCase{"protocol_1", "0001 0001 0006 01 03 0000 0002"},
	                  HeaderCase{"protocol_256", "0001 0100 0006 01 03 0000 0002"},
	                  HeaderCase{"length_high", "0001 0000 0106 01 03 0000 0002"},
	                  HeaderCase{"length_0", "0001 0000 0000"}, HeaderCase{"length_254", "0001 0000 00fe 01"},
	                  HeaderCase{"registers_255", "0001 0000 0007 01 10 0000 007c f8"},
	                  HeaderCase{"coils_257", "0001 0000 0007 01 0f 0000 07d0 fa"},
	                  HeaderCase{"declared_short", "0001 0000 0004 01 03 0000 0002"}),
	[](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

TEST_F(Clients, FragmentedRequest)
{
	start_gateway({"-R", "10"});
	Raw r(port);
	for (uint8_t b : unhex("00aa 0000 000b 01 10 0005 0002 04 0102 0304")) {
		r.send_hex(hex(&b, 1));
		sleep_ms(15);
	}
	EXPECT_EQ(hex(r.recv(12)), "00aa00000006011000050002");
	EXPECT_EQ(events("rq"), std::vector<std::string>{rtu_hex("0110000500020401020304")});
}

TEST_F(Clients, PipelinedRequests)
{
	start_gateway({"-R", "10"});
	Raw r(port);
	r.send_hex("0001 0000 0006 01 03 0000 0001  0002 0000 0006 01 04 0000 0001  0003 0000 0006 01 03 0007 0001");
	EXPECT_EQ(hex(r.recv(33)), std::string("0001000000050103020000") + "000200000005010402" "03e8" +
	                               "0003000000050103020007");
}

TEST_F(Clients, DeclaredLengthCorrected)
{
	start_gateway({"-R", "10"});
	Raw r(port);
	r.send_hex("0001 0000 0008 01 03 0000 0002 eeee");
	EXPECT_EQ(hex(r.recv(13)), REPLY2);
	EXPECT_EQ(logged("conn[127.0.0.1]: request data len changed from 8 to 6"), 1u);
	EXPECT_EQ(events("rq").size(), 1u);
	EXPECT_EQ(events("rq")[0].substr(0, 12), "010300000002");
	// The surplus was dropped: the next request is read from its header.
	r.send_hex(READ2);
	EXPECT_EQ(hex(r.recv(13)), REPLY2);
}

TEST_F(Clients, ReplyInPieces)
{
	// A client that reads slowly gets the whole reply of 255 bytes.
	start_gateway({"-R", "10"});
	Raw r(port);
	r.send_hex("0001 0000 0006 01 03 0000 007d");
	std::vector<uint8_t> got = r.recv(6 + 253);
	ASSERT_EQ(got.size(), 259u);
	EXPECT_EQ(hex(got.data(), 9), "0001000000fd0103fa");
}

TEST_F(Clients, DisconnectInEveryState)
{
	start_gateway({"-R", "10", "-W", "400"});
	{
		Raw r(port); // during the header
		r.send_hex("0001 0000");
	}
	{
		Raw r(port); // after the header
		r.send_hex("0001 0000 0006");
	}
	{
		Raw r(port); // after the function code of a write multiple request
		r.send_hex("0001 0000 000b 01 10 00");
	}
	ASSERT_TRUE(wait_log("conn_close(): closing connection from 127.0.0.1", 3000, 3));
	{
		// While the request is on the line: the answer comes late.
		relay_do("delay 1 200");
		Raw r(port);
		r.send_hex(READ2);
		ASSERT_TRUE(wait_log("tty: state now is TTY_RESP"));
	}
	// The answer finds no client; the line goes on.
	ASSERT_TRUE(wait_log("tty: response is correct"));
	{
		// While the reply waits to be written: a client that sends and
		// closes at once.
		Raw r(port);
		r.send_hex(READ2);
	}
	sleep_ms(100);
	still_serves();
	EXPECT_EQ(logged("queue_delete_elem(): queue empty!"), 0u);
}

TEST_F(GatewayWorld, DiagnosticsAndDeviceIdentification)
{
	start_line(Device::SCRIPT);
	start_gateway({"-R", "10", "-W", "300", "-N", "1"});
	Raw r(port);
	// Function 8 with four data bytes, forwarded as declared; echoed.
	r.send_hex("0007 0000 0008 01 08 0000 a537 0102");
	EXPECT_EQ(hex(r.recv(14)), "00070000000801080000a5370102");
	ASSERT_FALSE(events("rq").empty());
	EXPECT_EQ(events("rq")[0].substr(0, 16), "01080000a5370102");
	// Function 43 is forwarded as declared; its answer is longer than the
	// gateway expects (the request's length), so it is cut and tested
	// short: after the retry the client gets exception 04.
	r.send_hex("0008 0000 0005 01 2b 0e 01 00");
	EXPECT_EQ(hex(r.recv(9)), "00080000000301ab04");
	std::vector<std::string> rq = events("rq");
	ASSERT_EQ(rq.size(), 3u);
	EXPECT_EQ(rq[1].substr(0, 10), "012b0e0100");
	EXPECT_EQ(rq[1], rq[2]);
}

/* Turn order, limits and time-outs. */

// The register address a client asks for names it on the line.
std::string read_request(int client)
{
	char b[64];
	snprintf(b, sizeof(b), "%04x 0000 0006 01 03 %04x 0001", client, client);
	return b;
}

TEST_F(Clients, RingOrderAfterTheActiveClient)
{
	start_gateway({"-R", "50", "-W", "800"});
	Raw x(port), y(port), z(port);
	ASSERT_TRUE(wait_log("queue_new_elem(): length now is 3"));
	// Y's exchange is on the line (its answer comes late) while X and Z
	// send theirs: after the pause Z comes first, then X.
	relay_do("delay 1 300");
	y.send_hex(read_request(2));
	ASSERT_TRUE(wait_log("tty: state now is TTY_RESP"));
	x.send_hex(read_request(1));
	z.send_hex(read_request(3));
	EXPECT_EQ(y.recv(11).size(), 11u);
	EXPECT_EQ(z.recv(11).size(), 11u);
	EXPECT_EQ(x.recv(11).size(), 11u);
	std::vector<std::string> rq = events("rq");
	ASSERT_EQ(rq.size(), 3u);
	EXPECT_EQ(rq[0].substr(4, 4), "0002");
	EXPECT_EQ(rq[1].substr(4, 4), "0003");
	EXPECT_EQ(rq[2].substr(4, 4), "0001");
}

TEST_F(Clients, EqualTurns)
{
	// Eight clients each with a request always waiting: in rounds, each
	// client is served once per round.
	start_gateway({"-R", "5"});
	const int n = 8, rounds = 4;
	std::vector<std::unique_ptr<Raw>> c;
	for (int i = 0; i < n; i++)
		c.push_back(std::make_unique<Raw>(port));
	ASSERT_TRUE(wait_log("queue_new_elem(): length now is 8"));
	relay_do("delay 1 200");
	for (int i = 0; i < n; i++)
		c[i]->send_hex(read_request(i));
	for (int r = 0; r < rounds; r++)
		for (int i = 0; i < n; i++) {
			ASSERT_EQ(c[i]->recv(11).size(), 11u);
			if (r + 1 < rounds)
				c[i]->send_hex(read_request(i));
		}
	std::vector<std::string> rq = events("rq");
	ASSERT_EQ(rq.size(), (size_t)(n * rounds));
	// After the first round, whose order is that of arrival, every round
	// serves the eight clients in the same ring order.
	for (int r = 2; r < rounds; r++)
		for (int i = 0; i < n; i++)
			EXPECT_EQ(rq[r * n + i], rq[n + i]) << "round " << r;
}

TEST_F(Clients, ConnectionLimit)
{
	start_gateway({"-C", "2"});
	Raw a(port), b(port);
	ASSERT_TRUE(wait_log("queue_new_elem(): length now is 2"));
	Raw refused(port);
	EXPECT_TRUE(refused.closed());
	EXPECT_TRUE(wait_log("conn_open(): number of connections limit reached, connection from 127.0.0.1 will be dropped"));
	EXPECT_EQ(logged("conn_open(): accepting connection from 127.0.0.1"), 3u);
	a.close_now();
	ASSERT_TRUE(wait_log("queue_delete_elem(): length now is 1"));
	Raw next(port);
	next.send_hex(READ2);
	EXPECT_EQ(hex(next.recv(13)), REPLY2);
}

TEST_F(Clients, IdleTimeOut)
{
	start_gateway({"-T", "1"});
	Raw idle(port);
	EXPECT_TRUE(idle.closed(4000));
	EXPECT_EQ(logged("conn[127.0.0.1]: timeout, closing connection"), 1u);
	EXPECT_EQ(logged("deadlock"), 0u);
}

TEST_F(Clients, NoTimeOut)
{
	start_gateway({"-T", "0"});
	Raw idle(port);
	EXPECT_FALSE(idle.closed(2500));
	EXPECT_EQ(logged("timeout"), 0u);
	// Without a serial timer the loop waits 10 s at most.
	EXPECT_GE(logged("t_out = 000010:000000 "), 1u);
}

TEST_F(Clients, DeadlockOnTheLine)
{
	// A slow device: a byte every 150 ms. The client waits in CONN_TTY
	// beyond its second; the pass of a byte finds it.
	start_gateway({"-T", "1", "-W", "8000", "-N", "0"});
	relay_do("trickle 1 150");
	Raw r(port);
	r.send_hex(READ2);
	EXPECT_TRUE(r.closed(4000));
	EXPECT_EQ(logged("conn[127.0.0.1]: state CONN_TTY deadlock."), 1u);
	EXPECT_EQ(logged("tty re-opening..."), 1u);
	EXPECT_EQ(logged("tty re-opened."), 1u);
	// The rest of the slow answer comes and is dropped; then the line
	// serves again.
	sleep_ms(1500);
	still_serves();
}

TEST_F(Clients, QueuedClientTimesOutAlone)
{
	// A's exchange (3 s) and then B's (2.5 s) hold the line; C, queued
	// behind B since 0.1 s, runs out of its 5 s while B's exchange is on
	// the line: C is closed, B's exchange goes on.
	start_gateway({"-T", "5", "-W", "3500", "-R", "100"});
	Raw a(port), b(port), c(port);
	ASSERT_TRUE(wait_log("queue_new_elem(): length now is 3"));
	relay_do("delay 2 3000,2500");
	a.send_hex(read_request(1));
	sleep_ms(100);
	c.send_hex(read_request(3));
	sleep_ms(1900);
	b.send_hex(read_request(2));
	EXPECT_EQ(a.recv(11, 5000).size(), 11u);
	EXPECT_TRUE(c.closed(6000));
	EXPECT_EQ(b.recv(11, 5000).size(), 11u);
	EXPECT_EQ(logged("deadlock"), 0u);
	EXPECT_EQ(logged("tty re-opening..."), 0u);
	EXPECT_EQ(logged("conn[127.0.0.1]: timeout, closing connection"), 1u);
	EXPECT_EQ(events("rq").size(), 2u);
}

TEST_F(GatewayWorld, IPv6Listener)
{
	if (!ipv6_loopback())
		GTEST_SKIP() << "this machine has no IPv6 loopback address";
	start_line();
	start_gateway({"-R", "10"}, "::");
	Raw r(port, "::1");
	ASSERT_GE(r.fd, 0);
	r.send_hex(READ2);
	EXPECT_EQ(hex(r.recv(13)), REPLY2);
	EXPECT_EQ(logged("conn_open(): accepting connection from ::1"), 1u);
}

} // namespace
