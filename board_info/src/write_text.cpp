/*
 * Fills a uniquely named file beside the target and renames it as the last step; the first error
 * stays in err, skips the remaining steps except the close, and has the temporary file removed.
 */
#include "write_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

bool write_text(const std::string &path, const std::string &text, std::string &error)
{
	std::string dir = ".", base = path;
	std::string::size_type slash = path.rfind('/');
	if (slash != std::string::npos) {
		dir = slash ? path.substr(0, slash) : "/";
		base = path.substr(slash + 1);
	}
	// "/var/a.json" gives "/var/.a.json.XXXXXX"; sharing the directory keeps the rename within one
	// file system.
	std::string tmpl = dir + (dir == "/" ? "" : "/") + "." + base + ".XXXXXX";
	std::vector<char> name(tmpl.begin(), tmpl.end());
	name.push_back('\0');

	int fd = mkstemp(name.data());
	if (fd < 0) {
		error = std::string("cannot create a file in ") + dir + ": " + std::strerror(errno);
		return false;
	}

	const char *p = text.data();
	size_t left = text.size();
	int err = 0;
	while (left > 0) {
		ssize_t n = write(fd, p, left);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			err = errno;
			break;
		}
		p += n;
		left -= static_cast<size_t>(n);
	}
	// mkstemp creates the file with mode 0600, which other users could not read.
	if (!err && fchmod(fd, 0644) != 0)
		err = errno;
	if (close(fd) != 0 && !err)
		err = errno;
	if (!err && rename(name.data(), path.c_str()) != 0)
		err = errno;
	if (err) {
		unlink(name.data());
		error = "cannot write " + path + ": " + std::strerror(err);
		return false;
	}
	return true;
}
