// The TCP side: start-up of port, listener and queue; accepting and closing
// clients.
#pragma once

#include "queue.h"

extern int server_sd;

// The client whose request the serial line serves or served last.
extern conn_rec *actconn;

int conn_init(void);
void conn_open(void);
conn_rec *conn_close(conn_rec *rec);
