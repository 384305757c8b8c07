// Pieces shared by the fuzz targets: a scratch directory on a RAM file
// system, and the report of a broken property.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Aborts with a message: libFuzzer keeps the input that broke the property.
[[noreturn]] inline void broken(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fputs("property broken: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
	va_end(ap);
	abort();
}

inline std::string &scratch_root()
{
	static std::string root;
	return root;
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	remove(path);
	return 0;
}

inline void remove_scratch()
{
	if (!scratch_root().empty())
		nftw(scratch_root().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory of its own under /dev/shm (else TMPDIR or /tmp), removed
// when the program ends. RAM-backed, so the files written per input cost
// no disk writes and no flushes.
inline const std::string &scratch_dir(const char *name)
{
	std::string &root = scratch_root();
	if (!root.empty())
		return root;
	const char *tmp = getenv("TMPDIR");
	std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
	std::string tmpl = base + "/qelm-fuzz-" + name + "-XXXXXX";
	if (!mkdtemp(&tmpl[0])) {
		perror("mkdtemp");
		exit(1);
	}
	root = tmpl;
	atexit(remove_scratch);
	return root;
}

// The programs under test report what they do on standard output: sent to
// /dev/null, so that libFuzzer's own report on standard error stays readable.
inline void quiet_stdout()
{
	if (!freopen("/dev/null", "w", stdout))
		perror("freopen");
}

} // namespace fuzz
