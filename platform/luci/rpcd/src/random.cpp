/*
 * Makes random identifiers of 32 hexadecimal digits from the kernel's random source and checks the
 * form of given ones.
 */
#include "random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rpcd {

std::string random_id()
{
	unsigned char buf[16];
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	size_t got = 0;
	while (got < sizeof buf) {
		ssize_t n = read(fd, buf + got, sizeof buf - got);
		if (n < 0 && errno == EINTR)
			continue;
		// A failure gives an empty string, which valid_id() refuses; a partly filled buffer is
		// never used.
		if (n <= 0) {
			close(fd);
			return "";
		}
		got += size_t(n);
	}
	close(fd);
	static const char hex[] = "0123456789abcdef";
	std::string id;
	for (unsigned char c : buf) {
		// High half first: byte 0xa7 becomes "a7".
		id += hex[c >> 4];
		id += hex[c & 15];
	}
	return id;
}

bool valid_id(const std::string &id)
{
	if (id.size() != 32)
		return false;
	for (char c : id)
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
			return false;
	return true;
}

} // namespace rpcd
