/*
 * Feeds a file to a callback through one fixed buffer, so memory use stays the same whatever the
 * file's size.
 */
#include "fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rpcd {

int read_chunks(const std::string &path, const std::function<int(const char *, size_t)> &take)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	char buf[65536];
	int e = 0;
	while (!e) {
		ssize_t n = read(fd, buf, sizeof buf);
		// A read interrupted by a signal is retried.
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			e = n < 0 ? errno : 0;
			break;
		}
		e = take(buf, size_t(n));
	}
	close(fd);
	return e;
}

} // namespace rpcd
