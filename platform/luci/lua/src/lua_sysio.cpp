// luci.sysio: files and processes for the web framework. Paths are used as
// given; programs run from an argument vector, never through a shell.
//   stat(path), lstat(path) -> {type, mode, size, mtime, uid, gid, ino}, or nil, error
//       type: "reg", "dir", "lnk", "chr", "blk", "fifo", "sock"; mode: permission bits
//   dir(path) -> list of entry names (no "." or ".."), or nil, error
//   readfile(path [, max]) -> text, or nil, error
//   writefile(path, data [, mode]) -> true: written to a temporary file, then renamed
//   modes are numbers or texts of octal digits ("600")
//   mkdir(path [, mode [, parents]]), unlink(path), rmdir(path), rmtree(path),
//   rename(from, to), chmod(path, mode) -> true, or nil, error
//   realpath(path) -> canonical path, or nil, error
//   glob(pattern) -> sorted list of matching paths
//   exec(argv [, input]) -> {code = exit status (or -signal), stdout, stderr},
//       or nil, error; argv is a list of texts, argv[1] an absolute program path
//   random(bytes) -> hex text of that many random bytes
//   hash(text) -> 16 hex digits (FNV-1a, 64 bits; not for secrets)
#include <lua.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Call with errno still set by the failed step. Returns nil, a text and the number: a stat of a
// missing "/x" gives nil, "/x: No such file or directory" and 2.
int fail(lua_State *L, const std::string &what)
{
	// Saved first, since the Lua calls and string building below may change errno.
	int e = errno;
	lua_pushnil(L);
	lua_pushstring(L, (what + ": " + strerror(e)).c_str());
	lua_pushinteger(L, e);
	return 3;
}

// A mode: a number, or a text of octal digits ("600").
mode_t get_mode(lua_State *L, int idx, mode_t def)
{
	if (lua_type(L, idx) == LUA_TSTRING) {
		char *end;
		long m = strtol(lua_tostring(L, idx), &end, 8);
		// strtol stops at the first character that is no octal digit, so "680" leaves *end at the
		// 8 and is refused.
		if (*end || m < 0 || m > 07777)
			luaL_argerror(L, idx, "bad mode");
		return (mode_t)m;
	}
	return lua_isnoneornil(L, idx) ? def : (mode_t)luaL_checkinteger(L, idx);
}

int done(lua_State *L)
{
	lua_pushboolean(L, 1);
	return 1;
}

const char *type_name(mode_t m)
{
	if (S_ISREG(m)) return "reg";
	if (S_ISDIR(m)) return "dir";
	if (S_ISLNK(m)) return "lnk";
	if (S_ISCHR(m)) return "chr";
	if (S_ISBLK(m)) return "blk";
	if (S_ISFIFO(m)) return "fifo";
	if (S_ISSOCK(m)) return "sock";
	return "unknown";
}

int push_stat(lua_State *L, const char *path, bool follow)
{
	struct stat st;
	if ((follow ? stat(path, &st) : lstat(path, &st)) < 0)
		return fail(L, path);
	lua_newtable(L);
	lua_pushstring(L, type_name(st.st_mode));
	lua_setfield(L, -2, "type");
	lua_pushinteger(L, st.st_mode & 07777);
	lua_setfield(L, -2, "mode");
	// Pushed as lua_Number, as a lua_Integer may be only 32 bits wide; a double holds whole
	// numbers exactly up to 2^53.
	lua_pushnumber(L, (lua_Number)st.st_size);
	lua_setfield(L, -2, "size");
	lua_pushnumber(L, (lua_Number)st.st_mtime);
	lua_setfield(L, -2, "mtime");
	lua_pushnumber(L, (lua_Number)st.st_uid);
	lua_setfield(L, -2, "uid");
	lua_pushnumber(L, (lua_Number)st.st_gid);
	lua_setfield(L, -2, "gid");
	lua_pushnumber(L, (lua_Number)st.st_ino);
	lua_setfield(L, -2, "ino");
	return 1;
}

int l_stat(lua_State *L) { return push_stat(L, luaL_checkstring(L, 1), true); }
int l_lstat(lua_State *L) { return push_stat(L, luaL_checkstring(L, 1), false); }

int l_dir(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	DIR *d = opendir(path);
	if (!d)
		return fail(L, path);
	lua_newtable(L);
	int i = 1;
	while (struct dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		lua_pushstring(L, e->d_name);
		lua_rawseti(L, -2, i++);
	}
	closedir(d);
	return 1;
}

int l_readfile(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	lua_Number max = luaL_optnumber(L, 2, -1);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return fail(L, path);
	std::string out;
	char buf[8192];
	for (;;) {
		size_t want = sizeof buf;
		// With max 10000 the first read asks for 8192 bytes; if it gets them the next asks for
		// 1808, then want is 0 and the loop ends.
		if (max >= 0 && out.size() + want > (size_t)max)
			want = (size_t)max - out.size();
		if (want == 0)
			break;
		ssize_t n = read(fd, buf, want);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			// close() may change errno, which fail() reports.
			int e = errno;
			close(fd);
			errno = e;
			return fail(L, path);
		}
		if (n == 0)
			break;
		out.append(buf, (size_t)n);
	}
	close(fd);
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

// write() may take fewer bytes than given, so the rest is offered again until none is left.
bool write_all(int fd, const char *p, size_t len)
{
	while (len) {
		ssize_t n = write(fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		p += n;
		len -= (size_t)n;
	}
	return true;
}

// The temporary file has the target's path plus a suffix, so both lie in one directory and
// rename() swaps them in one step: a reader sees the old content or the new, not a part.
int l_writefile(lua_State *L)
{
	std::string path = luaL_checkstring(L, 1);
	size_t len;
	const char *data = luaL_checklstring(L, 2, &len);
	mode_t mode = get_mode(L, 3, 0644);
	std::string tmp = path + ".XXXXXX";
	std::vector<char> name(tmp.begin(), tmp.end());
	name.push_back(0);
	int fd = mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0)
		return fail(L, path);
	// mkostemp() creates the file as 0600; fchmod() sets the wanted mode without regard to the
	// umask. fsync() comes before the rename so that the new name does not reach the disk ahead of
	// its data.
	bool okay = fchmod(fd, mode) == 0 && write_all(fd, data, len) && fsync(fd) == 0;
	int e = errno;
	// close() stands first so that it runs even after a failure.
	okay = close(fd) == 0 && okay;
	if (okay && rename(name.data(), path.c_str()) == 0)
		return done(L);
	e = errno ? errno : e;
	unlink(name.data());
	errno = e;
	return fail(L, path);
}

int l_mkdir(lua_State *L)
{
	std::string path = luaL_checkstring(L, 1);
	mode_t mode = get_mode(L, 2, 0755);
	if (lua_toboolean(L, 3)) {
		// For "/a/b/c" this makes "/a" and "/a/b", both 0755; i starts at 1 to pass over the
		// leading slash. The given mode is for the last part alone.
		for (size_t i = 1; i < path.size(); i++) {
			if (path[i] != '/')
				continue;
			std::string parent = path.substr(0, i);
			if (mkdir(parent.c_str(), 0755) < 0 && errno != EEXIST)
				return fail(L, parent);
		}
		struct stat st;
		if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			return done(L);
	}
	if (mkdir(path.c_str(), mode) < 0)
		return fail(L, path);
	return done(L);
}

int l_unlink(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	return unlink(path) == 0 ? done(L) : fail(L, path);
}

int l_rmdir(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	return rmdir(path) == 0 ? done(L) : fail(L, path);
}

// Called by nftw() for each entry. FTW_DP marks a directory whose content was already visited. An
// entry that has vanished meanwhile counts as removed; -1 stops the walk.
int remove_entry(const char *path, const struct stat *, int flag, struct FTW *)
{
	return (flag == FTW_DP ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT ? 0 : -1;
}

int l_rmtree(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	struct stat st;
	// lstat, so that a link to a directory is itself unlinked and the directory left alone.
	if (lstat(path, &st) < 0)
		return fail(L, path);
	if (!S_ISDIR(st.st_mode))
		return unlink(path) == 0 ? done(L) : fail(L, path);
	// FTW_DEPTH visits children first, as rmdir() needs an empty directory; FTW_PHYS keeps the
	// walk from following links out of the tree. The 16 limits how many directories nftw() holds
	// open at once.
	return nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? done(L) : fail(L, path);
}

int l_rename(lua_State *L)
{
	const char *from = luaL_checkstring(L, 1), *to = luaL_checkstring(L, 2);
	return rename(from, to) == 0 ? done(L) : fail(L, from);
}

int l_chmod(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	return chmod(path, get_mode(L, 2, 0)) == 0 ? done(L) : fail(L, path);
}

int l_realpath(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	char *r = realpath(path, nullptr);
	if (!r)
		return fail(L, path);
	lua_pushstring(L, r);
	free(r);
	return 1;
}

int l_glob(lua_State *L)
{
	glob_t g;
	memset(&g, 0, sizeof g);
	int r = glob(luaL_checkstring(L, 1), 0, nullptr, &g);
	lua_newtable(L);
	if (r == 0) {
		for (size_t i = 0; i < g.gl_pathc; i++) {
			lua_pushstring(L, g.gl_pathv[i]);
			lua_rawseti(L, -2, (int)i + 1);
		}
	}
	globfree(&g);
	return 1;
}

// Runs the program with its standard streams on pipes, serves them together in one poll loop until
// output ends, then collects the exit status. There is no time limit.
int l_exec(lua_State *L)
{
	luaL_checktype(L, 1, LUA_TTABLE);
	std::vector<std::string> args;
	size_t n = lua_objlen(L, 1);
	for (size_t i = 1; i <= n; i++) {
		lua_rawgeti(L, 1, (int)i);
		if (!lua_isstring(L, -1))
			return luaL_error(L, "argument %d is not a text", (int)i);
		args.push_back(lua_tostring(L, -1));
		lua_pop(L, 1);
	}
	if (args.empty() || args[0].empty() || args[0][0] != '/')
		return luaL_error(L, "exec needs an absolute program path");
	size_t inlen = 0;
	const char *input = lua_isstring(L, 2) ? lua_tolstring(L, 2, &inlen) : nullptr;

	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) < 0)
		return fail(L, "pipe");
	if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
		return fail(L, "pipe");
	pid_t pid = fork();
	if (pid < 0)
		return fail(L, "fork");
	if (pid == 0) {
		// The copies made by dup2() lack the close-on-exec flag, so the program keeps 0, 1 and 2
		// while the original pipe ends vanish at execv().
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		signal(SIGPIPE, SIG_DFL);
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		// Reached only when execv() fails. The reason travels through the stderr pipe; _exit()
		// skips the exit handlers and stdio buffers inherited from the parent.
		dprintf(2, "%s: %s\n", argv[0], strerror(errno));
		_exit(127);
	}
	// While the parent held the write ends, reading would never come to an end of file.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	if (!input || inlen == 0) {
		// The program then sees end of file on its input at once; -1 marks an end as closed.
		close(in[1]);
		in[1] = -1;
	} else {
		// A blocking write of a long input could hang while the program itself waits for its
		// output to be read.
		fcntl(in[1], F_SETFL, O_NONBLOCK);
	}
	// A program that exits without reading its input then makes write() fail with EPIPE instead of
	// killing this process.
	void (*old)(int) = signal(SIGPIPE, SIG_IGN);
	std::string o, e;
	size_t sent = 0;
	int fds_open = 2;
	// Ends when both output pipes are at end of file and the input is sent or given up. A
	// background child that keeps stdout open holds the loop.
	while (fds_open > 0 || in[1] >= 0) {
		struct pollfd p[3];
		int np = 0;
		if (out[0] >= 0) p[np++] = {out[0], POLLIN, 0};
		if (err[0] >= 0) p[np++] = {err[0], POLLIN, 0};
		if (in[1] >= 0) p[np++] = {in[1], POLLOUT, 0};
		if (poll(p, np, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < np; i++) {
			if (!p[i].revents)
				continue;
			if (p[i].fd == in[1]) {
				ssize_t w = write(in[1], input + sent, inlen - sent);
				if (w > 0)
					sent += (size_t)w;
				// An error such as EPIPE ends the sending: counting all as sent drops the rest and
				// closes the pipe below.
				if (w < 0 && errno != EAGAIN && errno != EINTR)
					sent = inlen;
				if (sent >= inlen) {
					close(in[1]);
					in[1] = -1;
				}
				continue;
			}
			char buf[8192];
			ssize_t r = read(p[i].fd, buf, sizeof buf);
			if (r > 0) {
				(p[i].fd == out[0] ? o : e).append(buf, (size_t)r);
			} else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
				close(p[i].fd);
				if (p[i].fd == out[0]) out[0] = -1; else err[0] = -1;
				fds_open--;
			}
		}
	}
	if (in[1] >= 0)
		close(in[1]);
	signal(SIGPIPE, old);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	lua_newtable(L);
	// Exit status 3 gives 3; death by SIGKILL gives -9.
	lua_pushinteger(L, WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
	lua_setfield(L, -2, "code");
	lua_pushlstring(L, o.data(), o.size());
	lua_setfield(L, -2, "stdout");
	lua_pushlstring(L, e.data(), e.size());
	lua_setfield(L, -2, "stderr");
	return 1;
}

int l_random(lua_State *L)
{
	int n = (int)luaL_checkinteger(L, 1);
	if (n <= 0 || n > 4096)
		return luaL_error(L, "bad byte count");
	std::vector<unsigned char> buf((size_t)n);
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return fail(L, "/dev/urandom");
	size_t got = 0;
	while (got < buf.size()) {
		ssize_t r = read(fd, buf.data() + got, buf.size() - got);
		if (r <= 0) {
			if (r < 0 && errno == EINTR)
				continue;
			close(fd);
			return fail(L, "/dev/urandom");
		}
		got += (size_t)r;
	}
	close(fd);
	static const char hex[] = "0123456789abcdef";
	std::string s;
	for (unsigned char c : buf) {
		// High half first: 0xa7 becomes "a7", so n bytes give 2n digits.
		s += hex[c >> 4];
		s += hex[c & 15];
	}
	lua_pushstring(L, s.c_str());
	return 1;
}

int l_hash(lua_State *L)
{
	size_t len;
	const char *s = luaL_checklstring(L, 1, &len);
	unsigned long long h = 1469598103934665603ULL;
	for (size_t i = 0; i < len; i++) {
		// The cast keeps bytes from 0x80 up from being sign-extended over the high bits; the
		// product wraps modulo 2^64.
		h ^= (unsigned char)s[i];
		h *= 1099511628211ULL;
	}
	char buf[17];
	snprintf(buf, sizeof buf, "%016llx", h);
	lua_pushstring(L, buf);
	return 1;
}

const luaL_Reg funcs[] = {
	{"stat", l_stat},
	{"lstat", l_lstat},
	{"dir", l_dir},
	{"readfile", l_readfile},
	{"writefile", l_writefile},
	{"mkdir", l_mkdir},
	{"unlink", l_unlink},
	{"rmdir", l_rmdir},
	{"rmtree", l_rmtree},
	{"rename", l_rename},
	{"chmod", l_chmod},
	{"realpath", l_realpath},
	{"glob", l_glob},
	{"exec", l_exec},
	{"random", l_random},
	{"hash", l_hash},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_luci_sysio(lua_State *L)
{
	luaL_register(L, "luci.sysio", funcs);
	return 1;
}
