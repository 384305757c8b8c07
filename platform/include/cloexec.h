// Descriptors a started program must not inherit: everything from `lowest`
// up is marked close-on-exec (the forked child keeps using its own until it
// calls exec). One system call where the kernel has close_range, else one
// fcntl per possible descriptor.
#pragma once

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

inline void cloexec_from(int lowest)
{
	if (syscall(SYS_close_range, unsigned(lowest), ~0u, CLOSE_RANGE_CLOEXEC) == 0)
		return;
	long max = sysconf(_SC_OPEN_MAX);
	if (max < 0 || max > 65536)
		max = 65536;
	for (int fd = lowest; fd < max; fd++)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
}
