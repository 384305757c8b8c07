// Client records and the client queue, in the order of acceptance.
#pragma once

#include <stdint.h>

// Defines the client record, whose single frame buffer serves both request and reply, and the
// linked queue that holds such records.
#define PEER_TEXT_SIZE 46
#define MBAP_HEADER_LEN 6
#define CONN_FRAME_SIZE 262

struct conn_rec {
	conn_rec *prev;
	conn_rec *next;
	int sd;
	int state;
	int seconds_left;
	char peer_text[PEER_TEXT_SIZE];
	// Counts bytes received while a request is read, then bytes sent in CONN_RESP.
	int done_len;
	int want_len;
	uint8_t frame[CONN_FRAME_SIZE];
};

struct conn_queue {
	conn_rec *head;
	conn_rec *tail;
	int count;
};

extern conn_queue queue;

void queue_init(conn_queue *q);
conn_rec *queue_new_elem(conn_queue *q);
void queue_delete_elem(conn_queue *q, conn_rec *rec);
conn_rec *queue_next_elem(conn_queue *q, conn_rec *rec);
conn_rec *state_conn_search(conn_queue *q, conn_rec *from, int state);
