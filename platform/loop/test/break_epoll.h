// Makes the event loop fail from a test: its epoll set (the process's only
// one, found in /proc/self/fd) is replaced by a pipe, so that epoll_wait()
// and epoll_ctl() on it fail with EINVAL from then on. The loop must have
// been set up (uloop::init()); uloop::done() closes the pipe in its place.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

inline bool break_loop_epoll()
{
	int epfd = -1, found = 0;
	if (DIR *d = opendir("/proc/self/fd")) {
		while (struct dirent *e = readdir(d)) {
			char target[64];
			std::string link = std::string("/proc/self/fd/") + e->d_name;
			ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
			if (n <= 0)
				continue;
			target[n] = '\0';
			if (std::string(target) == "anon_inode:[eventpoll]") {
				epfd = atoi(e->d_name);
				found++;
			}
		}
		closedir(d);
	}
	if (found != 1)
		return false;
	int p[2];
	if (pipe(p) < 0)
		return false;
	bool ok = dup2(p[0], epfd) == epfd;
	close(p[0]);
	close(p[1]);
	return ok;
}
