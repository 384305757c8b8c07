// Sockets of the TCP side: the listener and accepted clients.
#include "sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "log.h"

// Makes the listening socket from a textual IPv6 or IPv4 address and accepts clients from it,
// giving both the same buffer sizes and a chosen blocking mode. The creating functions return a
// descriptor, or -1 with errno set for the caller, but a failing listen ends the process. A socket
// that fails part-way through its set-up is closed here, so the caller has nothing to release.
int sock_set_blkmode(int sd, int nonblocking)
{
	int flags = fcntl(sd, F_GETFL);
	if (flags < 0)
		return -1;
	// Changes one bit and keeps the descriptor's other flags.
	flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
	return fcntl(sd, F_SETFL, flags);
}

int sock_create(int nonblocking, int family)
{
	int sd = socket(family, SOCK_STREAM, 0);
	if (sd < 0) {
		logw(0, "sock_create(): unable to create socket (%s)", strerror(errno));
		return -1;
	}
	if (sock_set_blkmode(sd, nonblocking) < 0) {
		logw(0, "sock_create(): unable to set server socket to nonblocking (%s)", strerror(errno));
		// close may overwrite errno, so the cause of the failure is saved around it.
		int err = errno;
		close(sd);
		errno = err;
		return -1;
	}
	return sd;
}

static int set_buffers(int sd)
{
	// The size is a request: the kernel may adjust it to its own limits.
	int size = SOCK_BUFSIZE;
	if (setsockopt(sd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
		return -1;
	return setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

// Closes a socket that failed its set-up, keeping the error number.
static int fail(int sd)
{
	int err = errno;
	close(sd);
	errno = err;
	return -1;
}

int sock_create_server(const char *addr, unsigned short port, int nonblocking)
{
	struct sockaddr_storage ss;
	socklen_t len;
	memset(&ss, 0, sizeof(ss));
	struct sockaddr_in6 *a6 = (struct sockaddr_in6 *)&ss;
	struct sockaddr_in *a4 = (struct sockaddr_in *)&ss;
	// The address is parsed, not looked up, so host names are refused. sockaddr_storage has room
	// for either family.
	if (inet_pton(AF_INET6, addr, &a6->sin6_addr) == 1) {
		a6->sin6_family = AF_INET6;
		a6->sin6_port = htons(port);
		len = sizeof(*a6);
	} else if (inet_pton(AF_INET, addr, &a4->sin_addr) == 1) {
		a4->sin_family = AF_INET;
		a4->sin_port = htons(port);
		len = sizeof(*a4);
	} else {
		logw(0, "sock_create_server(): can't parse address: %s", addr);
		// inet_pton sets no errno for malformed text, so a stale value is cleared rather than
		// reported as the cause.
		errno = 0;
		return -1;
	}

	int sd = sock_create(nonblocking, ss.ss_family);
	if (sd < 0)
		return -1;
	if (fcntl(sd, F_SETFD, FD_CLOEXEC) < 0) {
		logw(0, "sock_create_server(): can't set close-on-exec on socket (%s)", strerror(errno));
		return fail(sd);
	}
	int on = 1;
	// Must come before bind, so that a restarted gateway can take the port while old connections
	// are still in TIME_WAIT.
	if (setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
		logw(0, "sock_create_server(): can't set socket to SO_REUSEADDR (%s)", strerror(errno));
		return fail(sd);
	}
	if (set_buffers(sd) < 0) {
		logw(0, "sock_create_server(): can't set socket TRX buffers sizes (%s)", strerror(errno));
		return fail(sd);
	}
	if (bind(sd, (struct sockaddr *)&ss, len) < 0) {
		logw(0, "sock_create_server(): unable to bind() socket (%s)", strerror(errno));
		return fail(sd);
	}
	if (listen(sd, SOCK_BACKLOG) < 0) {
		int err = errno;
		logw(0, "sock_create_server(): unable to listen() on socket (%s)", strerror(err));
		exit(err);
	}
	return sd;
}

int sock_accept(int server_sd, struct sockaddr *addr, socklen_t size, int nonblocking)
{
	// accept overwrites the length with the size of the peer's address, hence the local copy.
	socklen_t len = size;
	int sd = accept(server_sd, addr, &len);
	if (sd < 0) {
		// On a non-blocking listener these codes only mean that no client is waiting, so nothing
		// is logged.
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			logw(0, "sock_accept(): error in accept() (%s)", strerror(errno));
		return -1;
	}
	if (sock_set_blkmode(sd, nonblocking) < 0) {
		logw(0, "sock_accept(): can't set socket blocking mode (%s)", strerror(errno));
		return fail(sd);
	}
	if (set_buffers(sd) < 0) {
		logw(0, "sock_accept(): can't set socket TRX buffer sizes (%s)", strerror(errno));
		return fail(sd);
	}
	return sd;
}

void *sock_addr(struct sockaddr *addr)
{
	// Every family but AF_INET is taken as IPv6. The result points into `addr` and is valid only
	// as long as it is.
	if (addr->sa_family == AF_INET)
		return &((struct sockaddr_in *)addr)->sin_addr;
	return &((struct sockaddr_in6 *)addr)->sin6_addr;
}
