/*
 * Serves file contents, directory listings, file status, MD5 sums and program runs as bus methods.
 * The file handlers go through begin, which parses the arguments and calls open; open resolves the
 * path and asks the session store whether the function is granted on it. From there on the
 * handlers work with the resolved path, not the text the caller sent. exec parses its own
 * arguments before it calls open, and answers later from the callback of the job it starts. System
 * errors reach the caller as bus statuses through errno_status.
 */
#include "file_object.h"

#include "args.h"
#include "fsutil.h"
#include "hash.h"
#include "paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace rpcd {

namespace {

// The handlers give up the table here and do not touch it afterwards.
int reply(ubus::Request &req, json_object *table)
{
	jsonc::Ref t(table);
	return req.reply(t.o) == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

void add_stat(json_object *o, const struct stat &st)
{
	json_object_object_add(o, "type", json_object_new_string(type_name(st.st_mode)));
	json_object_object_add(o, "size", json_object_new_int64(int64_t(st.st_size)));
	// Keeps the permission, setuid, setgid and sticky bits and drops the file type, which "type"
	// already tells: 0100644 becomes 0644, sent as the decimal number 420.
	json_object_object_add(o, "mode", json_object_new_int(int(st.st_mode & 07777)));
	json_object_object_add(o, "atime", json_object_new_int64(int64_t(st.st_atime)));
	json_object_object_add(o, "mtime", json_object_new_int64(int64_t(st.st_mtime)));
	json_object_object_add(o, "ctime", json_object_new_int64(int64_t(st.st_ctime)));
	json_object_object_add(o, "inode", json_object_new_int64(int64_t(st.st_ino)));
	json_object_object_add(o, "uid", json_object_new_int64(int64_t(st.st_uid)));
	json_object_object_add(o, "gid", json_object_new_int64(int64_t(st.st_gid)));
}

} // namespace

// Maps an errno value to a bus status; values without a case of their own become the unknown
// error.
int errno_status(int e)
{
	switch (e) {
	case 0:
		return ubus::STATUS_OK;
	case ENOENT:
	case ENOTDIR:
		return ubus::STATUS_NOT_FOUND;
	case EACCES:
	case EPERM:
		return ubus::STATUS_PERMISSION_DENIED;
	case EISDIR:
	case EINVAL:
	case ENAMETOOLONG:
		return ubus::STATUS_INVALID_ARGUMENT;
	case EFBIG:
		return ubus::STATUS_NOT_SUPPORTED;
	default:
		return ubus::STATUS_UNKNOWN_ERROR;
	}
}

const char *type_name(unsigned mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG:
		return "file";
	case S_IFDIR:
		return "directory";
	case S_IFCHR:
		return "char";
	case S_IFBLK:
		return "block";
	case S_IFIFO:
		return "fifo";
	case S_IFLNK:
		return "symlink";
	case S_IFSOCK:
		return "socket";
	default:
		return "unknown";
	}
}

// Packs three bytes into 24 bits and writes them as four groups of 6: "Man" gives the indexes 19,
// 22, 5, 46 and so "TWFu".
std::string base64(const std::string &data)
{
	static const char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((data.size() + 2) / 3 * 4);
	size_t i = 0;
	for (; i + 2 < data.size(); i += 3) {
		unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
		out += tab[v >> 18];
		out += tab[(v >> 12) & 63];
		out += tab[(v >> 6) & 63];
		out += tab[v & 63];
	}
	// One or two bytes are left over. The missing ones count as zero bits and "=" fills the group
	// up to four characters: "M" gives "TQ==", "Ma" gives "TWE=".
	if (i < data.size()) {
		unsigned v = (unsigned char)data[i] << 16;
		if (i + 1 < data.size())
			v |= (unsigned char)data[i + 1] << 8;
		out += tab[v >> 18];
		out += tab[(v >> 12) & 63];
		out += i + 1 < data.size() ? tab[(v >> 6) & 63] : '=';
		out += '=';
	}
	return out;
}

// Resolves the path into canon and checks the grant on that resolved name, so callers must use
// canon afterwards; with the original text they could reach another file than the one checked.
int FileObject::open(json_object *sid, json_object *path, const char *function, std::string &canon)
{
	// A program is granted by the name it is called by: its directory is
	// resolved, a link as its last part is not (the applets of a multi-call
	// program are links to one file, each granted on its own).
	bool program = !strcmp(function, "exec");
	if (!path || !(program ? canonical_target(str(path), canon) : canonical(str(path), canon)))
		return ubus::STATUS_INVALID_ARGUMENT;
	// Without a session id there is no grant to look up, and the call goes on with the resolved
	// path.
	if (!sid)
		return ubus::STATUS_OK;
	int st = sessions_.check(str(sid), "file", canon, function);
	// Not-found is what errno_status reports for a missing file, so here it becomes a denial to
	// keep the two apart.
	return st == ubus::STATUS_NOT_FOUND ? ubus::STATUS_PERMISSION_DENIED : st;
}

// These must stay the first two fields of a policy, in this order: begin reads the session from
// f[0] and the path from f[1].
#define FILE_FIELDS {"ubus_rpc_session", json_type_string}, {"path", json_type_string}

int FileObject::begin(json_object *args, const Field *policy, size_t n, json_object **f, const char *function,
                      std::string &canon)
{
	if (!parse_args(args, policy, n, f))
		return ubus::STATUS_INVALID_ARGUMENT;
	return open(f[0], f[1], function, canon);
}

int FileObject::read(ubus::Request &req, json_object *args)
{
	enum { SID, PATH, BASE64, N };
	static const Field policy[N] = {FILE_FIELDS, {"base64", json_type_boolean}};
	json_object *f[N];
	std::string path;
	int st = begin(args, policy, f, "read", path);
	if (st != ubus::STATUS_OK)
		return st;
	std::string data;
	// MAX_READ is applied to the raw file; base64 then makes the reply about a third longer.
	int e = read_file(path, data, MAX_READ);
	if (e)
		return errno_status(e);
	if (boolean(f[BASE64], false))
		data = base64(data);
	json_object *r = json_object_new_object();
	// Passing the length keeps zero bytes in the data.
	json_object_object_add(r, "data", json_object_new_string_len(data.data(), int(data.size())));
	return reply(req, r);
}

int FileObject::list(ubus::Request &req, json_object *args)
{
	enum { SID, PATH, N };
	static const Field policy[N] = {FILE_FIELDS};
	json_object *f[N];
	std::string path;
	int st = begin(args, policy, f, "list", path);
	if (st != ubus::STATUS_OK)
		return st;
	DIR *d = opendir(path.c_str());
	if (!d)
		return errno_status(errno);
	std::vector<std::string> names;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		if (n != "." && n != "..")
			names.push_back(n);
	}
	closedir(d);
	// readdir returns names in no fixed order; sorting makes the reply repeatable.
	std::sort(names.begin(), names.end());
	json_object *entries = json_object_new_array();
	for (const std::string &n : names) {
		struct stat sb;
		// For the root the prefix is empty, so that "etc" becomes "/etc" and not "//etc".
		std::string p = (path == "/" ? "" : path) + "/" + n;
		// lstat describes a link itself, not its target. An entry that can't be examined, for
		// example because it was removed since readdir, is left out without failing the whole
		// list.
		if (lstat(p.c_str(), &sb) < 0)
			continue;
		json_object *e = json_object_new_object();
		json_object_object_add(e, "name", json_object_new_string(n.c_str()));
		add_stat(e, sb);
		json_object_array_add(entries, e);
	}
	json_object *r = json_object_new_object();
	json_object_object_add(r, "entries", entries);
	return reply(req, r);
}

int FileObject::stat(ubus::Request &req, json_object *args)
{
	enum { SID, PATH, N };
	static const Field policy[N] = {FILE_FIELDS};
	json_object *f[N];
	std::string path;
	int st = begin(args, policy, f, "stat", path);
	if (st != ubus::STATUS_OK)
		return st;
	struct stat sb;
	// The leading :: is needed, as the plain name would find this member function.
	if (::stat(path.c_str(), &sb) < 0)
		return errno_status(errno);
	json_object *r = json_object_new_object();
	json_object_object_add(r, "path", json_object_new_string(path.c_str()));
	add_stat(r, sb);
	return reply(req, r);
}

int FileObject::md5(ubus::Request &req, json_object *args)
{
	enum { SID, PATH, N };
	static const Field policy[N] = {FILE_FIELDS};
	json_object *f[N];
	std::string path;
	// Asks for the "read" grant, so a sum needs no grant of its own.
	int st = begin(args, policy, f, "read", path);
	if (st != ubus::STATUS_OK)
		return st;
	std::string sum;
	int e = file_digest(path, sum, nullptr);
	if (e)
		return errno_status(e);
	json_object *r = json_object_new_object();
	json_object_object_add(r, "md5", json_object_new_string(sum.c_str()));
	return reply(req, r);
}

int FileObject::exec(ubus::Request &req, json_object *args)
{
	enum { SID, COMMAND, PARAMS, ENV, N };
	static const Field policy[N] = {
		{"ubus_rpc_session", json_type_string},
		{"command", json_type_string},
		{"params", json_type_array},
		{"env", json_type_object},
	};
	json_object *f[N];
	std::vector<std::string> params;
	// begin doesn't fit here, as the path comes from "command". A missing command is refused,
	// while params may be absent but must otherwise hold strings only.
	if (!parse_args(args, policy, f) || !f[COMMAND] || (f[PARAMS] && !string_list(f[PARAMS], params)))
		return ubus::STATUS_INVALID_ARGUMENT;
	JobSpec spec;
	if (f[ENV]) {
		json_object_object_foreach(f[ENV], k, v) {
			std::string text;
			// The environment is made of NAME=value strings, so a name can be neither empty nor
			// contain "=". Numbers and booleans are accepted as text, true as "1"; null, lists and
			// objects are refused.
			if (!*k || strchr(k, '=') || !scalar_text(v, text))
				return ubus::STATUS_INVALID_ARGUMENT;
			spec.env[k] = text;
		}
	}
	std::string command;
	int st = open(f[SID], f[COMMAND], "exec", command);
	if (st != ubus::STATUS_OK)
		return st;
	struct stat sb;
	if (::stat(command.c_str(), &sb) < 0)
		return errno_status(errno);
	// Directories may carry the execute bit too, so the file type is tested as well.
	if (!S_ISREG(sb.st_mode) || access(command.c_str(), X_OK) < 0)
		return ubus::STATUS_PERMISSION_DENIED;
	spec.timeout_ms = timeout_ms_;
	// The name checked is run; the program sees the name it was called by,
	// as multi-call programs (BusyBox) need.
	spec.path = command;
	spec.argv.push_back(str(f[COMMAND]));
	spec.argv.insert(spec.argv.end(), params.begin(), params.end());
	// Takes the answer out of this call: the job's callback sends it once the program is done. The
	// pointer is shared because both the callback and the failure branch below need the request.
	std::shared_ptr<ubus::DeferredRequest> later(req.defer());
	if (!later)
		return ubus::STATUS_UNKNOWN_ERROR;
	bool ok = jobs_.start(spec, [later](JobResult &r) {
		// After a timeout only the status is sent, without any output collected so far.
		if (r.timed_out) {
			later->finish(ubus::STATUS_TIMEOUT);
			return;
		}
		json_object *o = json_object_new_object();
		// A program ended by a signal is reported in the shell's way, as 128 plus the signal
		// number: signal 9 gives 137.
		int code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 128 + WTERMSIG(r.status);
		json_object_object_add(o, "code", json_object_new_int(code));
		if (!r.out.empty())
			json_object_object_add(o, "stdout", json_object_new_string_len(r.out.data(), int(r.out.size())));
		if (!r.err.empty())
			json_object_object_add(o, "stderr", json_object_new_string_len(r.err.data(), int(r.err.size())));
		later->reply(o);
		json_object_put(o);
		later->finish(ubus::STATUS_OK);
	});
	if (!ok) {
		// errno is saved first, since finishing the request may change it. The error travels
		// through the deferred request, which is why the method itself still returns OK.
		int e = errno;
		later->finish(errno_status(e));
	}
	return ubus::STATUS_OK;
}

// The handlers capture this, so the object must outlive the returned methods.
std::vector<ubus::Method> FileObject::methods()
{
	using ubus::Context;
	using ubus::Request;
	return {
		{"read", [this](Context &, Request &r, json_object *a) { return read(r, a); }},
		{"list", [this](Context &, Request &r, json_object *a) { return list(r, a); }},
		{"stat", [this](Context &, Request &r, json_object *a) { return stat(r, a); }},
		{"md5", [this](Context &, Request &r, json_object *a) { return md5(r, a); }},
		{"exec", [this](Context &, Request &r, json_object *a) { return exec(r, a); }},
	};
}

} // namespace rpcd
