// Client records and the client queue, in the order of acceptance.
#include "queue.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"

// Keeps client records in a doubly linked list, new ones at the tail, and walks it as a ring. The
// queue owns the records' memory, but the socket in a record must be closed by the caller before
// queue_delete_elem frees it.
conn_queue queue;

void queue_init(conn_queue *q)
{
	q->head = q->tail = nullptr;
	q->count = 0;
}

conn_rec *queue_new_elem(conn_queue *q)
{
	// Zeroed memory leaves want_len at 0, so state_conn_set must run before the first read.
	conn_rec *rec = (conn_rec *)calloc(1, sizeof(conn_rec));
	if (!rec) {
		int err = errno ? errno : ENOMEM;
		logw(0, "queue_new_elem(): out of memory for new element (%s)", strerror(err));
		exit(err);
	}
	rec->next = nullptr;
	rec->prev = q->tail;
	if (q->tail)
		q->tail->next = rec;
	else
		q->head = rec;
	q->tail = rec;
	q->count++;
	logw(5, "queue_new_elem(): length now is %d", q->count);
	return rec;
}

void queue_delete_elem(conn_queue *q, conn_rec *rec)
{
	if (q->count < 1) {
		logw(1, "queue_delete_elem(): queue empty!");
		return;
	}
	if (rec->prev)
		rec->prev->next = rec->next;
	else
		q->head = rec->next;
	if (rec->next)
		rec->next->prev = rec->prev;
	else
		q->tail = rec->prev;
	q->count--;
	free(rec);
	logw(5, "queue_delete_elem(): length now is %d", q->count);
}

conn_rec *queue_next_elem(conn_queue *q, conn_rec *rec)
{
	return rec->next ? rec->next : q->head;
}

conn_rec *state_conn_search(conn_queue *q, conn_rec *from, int state)
{
	if (!q->head)
		return nullptr;
	// The search begins after `from` and tests it last: with A, B, C and `from` at B the order is
	// C, A, B. This gives the clients turns.
	conn_rec *c = from ? queue_next_elem(q, from) : q->head;
	for (int i = 0; i < q->count; i++) {
		if (c->state == state)
			return c;
		c = queue_next_elem(q, c);
	}
	return nullptr;
}
