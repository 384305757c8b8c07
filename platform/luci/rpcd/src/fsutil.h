// Small file helpers of the daemon.
#pragma once

#include <sys/types.h>

#include <string>

namespace rpcd {

// 0 and the whole content, or the errno of the failure. At most `limit`
// bytes are read; more gives EFBIG.
int read_file(const std::string &path, std::string &out, size_t limit = size_t(-1));
// Replaces path with data (a temporary file beside it, renamed over it),
// with the given mode. False with errno on failure.
bool write_atomic(const std::string &path, const std::string &data, mode_t mode);
// Removes a directory and the files directly in it.
void remove_flat_dir(const std::string &dir);

// An exclusive flock(2) on a directory while it lives (the configuration
// store locks its directories the same way).
class DirLock {
public:
	explicit DirLock(const std::string &dir);
	~DirLock();
	DirLock(const DirLock &) = delete;
	DirLock &operator=(const DirLock &) = delete;

private:
	int fd_ = -1;
};

} // namespace rpcd
