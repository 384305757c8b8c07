/*
 * Reads, replaces and removes files and locks directories with plain system calls. The functions
 * share no state and report failure through an errno value or errno itself.
 */
#include "fsutil.h"

#include "fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rpcd {

int read_file(const std::string &path, std::string &out, size_t limit)
{
	out.clear();
	return read_chunks(path, [&](const char *d, size_t n) {
		// Checked before appending, so out never exceeds limit: with limit 10 and 8 bytes held, a
		// chunk of 3 gives EFBIG.
		if (out.size() + n > limit)
			return EFBIG;
		out.append(d, n);
		return 0;
	});
}

bool write_atomic(const std::string &path, const std::string &data, mode_t mode)
{
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
	std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	// The temporary file shares the directory because rename replaces atomically only within one
	// file system.
	std::string tmp = dir + "/." + base + "-XXXXXX";
	int fd = mkostemp(&tmp[0], O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = fchmod(fd, mode) == 0;
	size_t done = 0;
	while (ok && done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			ok = false;
			break;
		}
		done += size_t(n);
	}
	// Data must reach the disk before the rename, or a crash could leave path naming an incomplete
	// file.
	ok = fsync(fd) == 0 && ok;
	int e = errno;
	ok = close(fd) == 0 && ok;
	if (!ok || rename(tmp.c_str(), path.c_str()) < 0) {
		e = ok ? errno : e;
		unlink(tmp.c_str());
		errno = e;
		return false;
	}
	return true;
}

void remove_flat_dir(const std::string &dir)
{
	if (DIR *d = opendir(dir.c_str())) {
		while (struct dirent *e = readdir(d)) {
			std::string n = e->d_name;
			if (n != "." && n != "..")
				unlink((dir + "/" + n).c_str());
		}
		closedir(d);
	}
	rmdir(dir.c_str());
}

DirLock::DirLock(const std::string &dir)
{
	fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	while (fd_ >= 0 && flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
	}
}

DirLock::~DirLock()
{
	// Closing the descriptor releases the flock.
	if (fd_ >= 0)
		close(fd_);
}

} // namespace rpcd
