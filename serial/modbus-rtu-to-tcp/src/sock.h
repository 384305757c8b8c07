// Sockets of the TCP side: the listener and accepted clients.
#pragma once

#include <stddef.h>
#include <sys/socket.h>

#define SOCK_BUFSIZE 512
#define SOCK_BACKLOG 5

int sock_set_blkmode(int sd, int nonblocking);
int sock_create(int nonblocking, int family);
int sock_create_server(const char *addr, unsigned short port, int nonblocking);
int sock_accept(int server_sd, struct sockaddr *addr, socklen_t size, int nonblocking);
void *sock_addr(struct sockaddr *addr);
