// fork() for tests that also run under qemu-user: glibc's fork() crashes the
// child there on the mipsel target, the bare system call does not. The tests
// are single-threaded, so nothing that glibc's wrapper resets is held.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

inline pid_t test_fork()
{
#if defined(__mips__) && defined(SYS_fork)
	return pid_t(syscall(SYS_fork));
#else
	return fork();
#endif
}
