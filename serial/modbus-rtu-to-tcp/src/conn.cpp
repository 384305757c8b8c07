// The TCP side: start-up of port, listener and queue; accepting and closing
// clients.
#include "conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "cfg.h"
#include "engine.h"
#include "framing.h"
#include "log.h"
#include "sock.h"
#include "tty.h"

// Brings up the serial port and the listener, then admits and removes the clients that conn_loop
// serves. conn_init comes first, since the loop selects on both descriptors. An accepted client
// joins the shared queue to await a request header; closing one also moves actconn off it.
int server_sd = -1;
conn_rec *actconn = nullptr;

#define ACCEPT_ADDR_SIZE 128

int conn_init(void)
{
	tty_init(&tty);
	if (tty_open(&tty) != 0) {
		logw(0, "conn_init(): can't open tty device %s (%s)", cfg.ttyport, strerror(errno));
		return -1;
	}
	// Starting in the pause holds back the first request for cfg.rqstpause milliseconds.
	state_tty_set(&tty, TTY_PAUSE);

	server_sd = sock_create_server(cfg.serveraddr, (unsigned short)(cfg.serverport & 0xffff), 1);
	if (server_sd < 0) {
		logw(0, "conn_init(): can't create listen socket (%s)", errno ? strerror(errno) : "failed");
		return -1;
	}
	queue_init(&queue);
	return 0;
}

void conn_open(void)
{
	union {
		struct sockaddr sa;
		char bytes[ACCEPT_ADDR_SIZE];
	} addr;
	memset(&addr, 0, sizeof(addr));

	int sd = sock_accept(server_sd, &addr.sa, ACCEPT_ADDR_SIZE, 1);
	if (sd < 0) {
		logw(0, "conn_open(): error in accept() (%s)", strerror(errno));
		return;
	}
	char peer[PEER_TEXT_SIZE];
	if (!inet_ntop(addr.sa.sa_family, sock_addr(&addr.sa), peer, sizeof(peer)))
		peer[0] = '\0';
	logw(2, "conn_open(): accepting connection from %s", peer);

	// FD_SET in the main loop has no room for such a descriptor.
	if (sd >= FD_SETSIZE) {
		logw(1, "conn_open(): FD_SETSIZE limit reached, connection from %s will be dropped", peer);
		close(sd);
		return;
	}
	// With maxconn 32, the 33rd client is accepted, then closed at once.
	if (queue.count >= cfg.maxconn) {
		logw(1, "conn_open(): number of connections limit reached, connection from %s will be dropped",
		     peer);
		close(sd);
		return;
	}
	conn_rec *rec = queue_new_elem(&queue);
	rec->sd = sd;
	memcpy(rec->peer_text, peer, PEER_TEXT_SIZE);
	state_conn_set(rec, CONN_HEADER);
}

conn_rec *conn_close(conn_rec *rec)
{
	logw(2, "conn_close(): closing connection from %s", rec->peer_text);
	close(rec->sd);
	// Fetched while rec is still linked; if rec is its own successor, null ends the caller's walk.
	conn_rec *next = queue_next_elem(&queue, rec);
	if (next == rec)
		next = nullptr;
	bool was_active = rec == actconn;
	queue_delete_elem(&queue, rec);
	if (was_active)
		actconn = next;
	return next;
}
