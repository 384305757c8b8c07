// The client queue and the ring-order search.
#include "gw_test.h"

namespace {

TEST_F(GatewayTest, QueueOrderAndDelete)
{
	conn_rec *a = queue_new_elem(&queue), *b = queue_new_elem(&queue), *c = queue_new_elem(&queue);
	EXPECT_EQ(queue.count, 3);
	EXPECT_EQ(queue.head, a);
	EXPECT_EQ(queue.tail, c);
	EXPECT_EQ(queue_next_elem(&queue, a), b);
	// The order is a ring: the element after the tail is the head.
	EXPECT_EQ(queue_next_elem(&queue, c), a);
	// The deletions take a middle element, then the tail, then the last one left, since each has
	// different links to repair.
	queue_delete_elem(&queue, b);
	EXPECT_EQ(a->next, c);
	EXPECT_EQ(c->prev, a);
	queue_delete_elem(&queue, c);
	EXPECT_EQ(queue.tail, a);
	queue_delete_elem(&queue, a);
	EXPECT_EQ(queue.head, nullptr);
	EXPECT_EQ(queue.tail, nullptr);
	EXPECT_TRUE(logged("queue_delete_elem(): length now is 0"));
}

TEST_F(GatewayTest, DeleteFromEmptyQueue)
{
	conn_rec stray{};
	// An element that was never queued must not push the count below zero; the call only logs.
	queue_delete_elem(&queue, &stray);
	EXPECT_TRUE(logged("queue_delete_elem(): queue empty!"));
	EXPECT_EQ(queue.count, 0);
}

TEST_F(GatewayTest, RingSearch)
{
	EXPECT_EQ(state_conn_search(&queue, nullptr, CONN_TTY), nullptr);
	conn_rec *r[4];
	for (auto &x : r) {
		x = queue_new_elem(&queue);
		x->state = CONN_HEADER;
	}
	// The search begins after the given client, wraps at the tail and looks at that client last.
	// With 0 and 2 waiting, starting from 2 gives 0; with only 3 waiting, starting from 3 gives 3
	// again. A null start begins at the head.
	struct {
		std::vector<int> waiting; // clients in CONN_TTY
		int from;                 // -1: none
		int want;                 // -1: none
	} cases[] = {
		{{}, -1, -1},       {{0, 2}, -1, 0},   {{0, 2}, 0, 2},  {{0, 2}, 2, 0},
		{{0, 2}, 1, 2},     {{3}, 3, 3},       {{1}, 3, 1},     {{0, 1, 2, 3}, 1, 2},
	};
	for (auto &c : cases) {
		for (auto &x : r)
			x->state = CONN_HEADER;
		for (int w : c.waiting)
			r[w]->state = CONN_TTY;
		conn_rec *got = state_conn_search(&queue, c.from < 0 ? nullptr : r[c.from], CONN_TTY);
		EXPECT_EQ(got, c.want < 0 ? nullptr : r[c.want]) << "from " << c.from;
	}
}

TEST_F(GatewayTest, SearchWithTheOnlyClient)
{
	conn_rec *only = queue_new_elem(&queue);
	only->state = CONN_TTY;
	// A lone client is its own successor, so it can be served again at once if it is waiting.
	EXPECT_EQ(state_conn_search(&queue, only, CONN_TTY), only);
	only->state = CONN_RESP;
	EXPECT_EQ(state_conn_search(&queue, only, CONN_TTY), nullptr);
}

TEST_F(GatewayTest, CloseMovesActiveClient)
{
	int p1, p2, p3;
	conn_rec *a = new_client(p1), *b = new_client(p2), *c = new_client(p3);
	// Closing the active client hands its role to its successor, which conn_close() also returns,
	// so a caller walking the queue need not touch the closed record.
	actconn = b;
	EXPECT_EQ(conn_close(b), c);
	EXPECT_EQ(actconn, c);
	EXPECT_EQ(conn_close(c), a); // the tail's successor is the head
	EXPECT_EQ(actconn, a);
	EXPECT_EQ(conn_close(a), nullptr);
	EXPECT_EQ(actconn, nullptr);
	EXPECT_EQ(queue.count, 0);
	EXPECT_TRUE(logged("conn_close(): closing connection from 10.0.0.2"));
	// The peers see the end of the stream.
	for (int p : {p1, p2, p3}) {
		char x;
		EXPECT_EQ(read(p, &x, 1), 0);
		close(p);
	}
}

} // namespace
