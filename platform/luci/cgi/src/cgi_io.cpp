// cgi-io: the web interface's file gateway, a CGI program run under the
// names of its procedures (/www/cgi-bin/cgi-download, cgi-upload,
// cgi-backup). Each takes a POST form with the session id `sessionid` and
// needs the session's grant in scope "cgi-io":
//   cgi-download  path, filename, mimetype?  "download" "read", and the file
//                 grant "read" for the canonical path; streams a regular
//                 file or a block device as an attachment named filename
//   cgi-upload    filename (the target), filemode?, filedata (the file);
//                 multipart/form-data, the file last
//                 "upload" "write", and the file grant "write" for the
//                 target; stores the file (mode filemode, octal, default
//                 0600) and answers {size, checksum, sha256sum}
//   cgi-backup    "backup" "read"; a tar.gz of /etc/config
#include "access.h"
#include "cgi.h"
#include "hash.h"
#include "multipart.h"
#include "names.h"
#include "paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t MAX_FORM = 16 * 1024;               // a download or backup form
// Checked against the announced length of the whole body, so the file itself must be a little
// smaller than this.
constexpr size_t MAX_UPLOAD = 32u * 1024 * 1024;     // an upload's request body
constexpr mode_t DEFAULT_UPLOAD_MODE = 0600;
const char *const BACKUP_DIR = "etc/config";         // under /
const char *const TAR = "/bin/tar";

void deny()
{
	cgi::plain(403, "Forbidden", "Access to this file or procedure is denied.");
}

// On false the answer has already been written, so callers just return; bus() keeps to the same
// rule with a null pointer.
bool read_form(std::map<std::string, std::string> &form)
{
	long long len = cgi::post_length();
	if (len < 0)
		return false;
	if (size_t(len) > MAX_FORM) {
		cgi::plain(413, "Payload Too Large", "The form is too large.");
		return false;
	}
	std::string body;
	if (!cgi::read_body(body, size_t(len))) {
		cgi::plain(400, "Bad Request", "The request body ended early.");
		return false;
	}
	form = cgi::parse_form(body);
	return true;
}

std::unique_ptr<ubus::Context> bus()
{
	std::unique_ptr<ubus::Context> ctx = ubus::Context::connect();
	if (!ctx)
		cgi::plain(502, "Bad Gateway", "Failed to connect to ubus.");
	return ctx;
}

int download()
{
	std::map<std::string, std::string> form;
	if (!read_form(form))
		return 0;
	// operator[] gives "" for a field the form lacks, so missing and empty fields are refused
	// alike.
	std::string sid = form["sessionid"], path = form["path"];
	if (sid.empty() || path.empty()) {
		cgi::plain(400, "Bad Request", "The form needs sessionid and path.");
		return 0;
	}
	auto ctx = bus();
	if (!ctx)
		return 0;
	std::string canon;
	if (!rpcd::canonical(path, canon)) {
		cgi::plain(400, "Bad Request", "The path is not absolute.");
		return 0;
	}
	// Both grants are needed, and the file grant is asked for the same string that open() gets
	// below, not for the path as it was sent.
	if (!gateway::session_allows(*ctx, sid, "cgi-io", "download", "read") ||
	    !gateway::session_allows(*ctx, sid, "file", canon, "read")) {
		deny();
		return 0;
	}
	ctx.reset();
	// Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below
	// could refuse it. The flag is cleared again once the type is known.
	int fd = open(canon.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) < 0) {
		cgi::plain(errno == ENOENT || errno == ENOTDIR ? 404 : 403, errno == ENOENT || errno == ENOTDIR ? "Not Found" : "Forbidden",
		           "The file cannot be opened.");
		return 0;
	}
	if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
		cgi::plain(403, "Forbidden", "Only files and block devices can be downloaded.");
		return 0;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	std::string name = names::attachment_name(form["filename"], canon);
	std::string type = names::valid_mime(form["mimetype"]) ? form["mimetype"] : "application/octet-stream";
	std::string headers = "Content-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
	                      "\"\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff";
	// A block device reports an st_size of 0, so it gets no Content-Length and its end is the end
	// of the output.
	if (S_ISREG(st.st_mode))
		headers += "\r\nContent-Length: " + std::to_string((long long)st.st_size);
	cgi::head(200, "OK", headers);
	char buf[65536];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0 || !cgi::write_out(buf, size_t(n)))
			break;
	}
	close(fd);
	return 0;
}

// An upload in progress: the form fields before the file, then the file
// written to a temporary file beside its target.
struct Upload {
	// Borrowed from upload(), whose own pointer outlives this object.
	ubus::Context *ctx = nullptr;
	std::string field, value; // the part being read and its text
	std::map<std::string, std::string> fields;
	bool in_file = false, got_file = false;
	// Once begin() has returned, a non-empty tmp means that a temporary file may exist; discard()
	// goes by that.
	std::string target, tmp;
	int fd = -1;
	size_t size = 0;
	rpcd::Md5 md5;
	rpcd::Sha256 sha;
	// Still 0 when the form itself is malformed; upload() then answers with a general 400.
	int code = 0; // an HTTP status to answer with instead of success
	const char *text = "";
	std::string why;

	bool refuse(int c, const char *t, const std::string &w)
	{
		code = c;
		text = t;
		why = w;
		return false;
	}

	bool begin(const cgi::Part &p)
	{
		field = p.name;
		value.clear();
		if (field != "filedata")
			return true;
		if (got_file)
			return refuse(400, "Bad Request", "The form holds more than one file.");
		// Everything the file needs comes before it.
		std::string sid = fields["sessionid"], name = fields["filename"];
		// `fields` holds only parts that end() has closed, so a sessionid sent after the file is
		// not seen here. filemode is different: upload() looks it up after the last part.
		if (sid.empty() || name.empty())
			return refuse(400, "Bad Request", "sessionid and filename must come before filedata.");
		if (!rpcd::canonical_target(name, target))
			return refuse(400, "Bad Request", "The file name is not an absolute path.");
		// Asked before the temporary file is made, so a refused upload leaves nothing on the disk.
		if (!gateway::session_allows(*ctx, sid, "cgi-io", "upload", "write") ||
		    !gateway::session_allows(*ctx, sid, "file", target, "write"))
			return refuse(403, "Forbidden", "Access to this file or procedure is denied.");
		struct stat st;
		if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			return refuse(400, "Bad Request", "The target is a directory.");
		// The temporary file lies in the target's directory because rename() cannot cross file
		// systems. "/etc/x.conf" gives "/etc/.upload-XXXXXX", whose X's mkostemp() overwrites in
		// place.
		tmp = target.substr(0, target.rfind('/') + 1) + ".upload-XXXXXX";
		fd = mkostemp(&tmp[0], O_CLOEXEC);
		if (fd < 0) {
			// No file was made, so discard() must not try to unlink the name.
			tmp.clear();
			return refuse(errno == ENOENT || errno == ENOTDIR ? 404 : 500,
			              errno == ENOENT || errno == ENOTDIR ? "Not Found" : "Internal Server Error",
			              "The target's directory cannot take the file.");
		}
		in_file = true;
		return true;
	}

	bool data(const char *d, size_t n)
	{
		if (!in_file) {
			// A part can arrive in several pieces, so the limit counts what is already held: with
			// 4000 bytes held, 96 more pass and 97 do not.
			if (value.size() + n > 4096)
				return refuse(400, "Bad Request", "A form field is too long.");
			value.append(d, n);
			return true;
		}
		// Size and digests are built from the bytes as they pass, which spares reading the file
		// back. The loop is needed because write() may take fewer bytes than it is given.
		size += n;
		md5.update(d, n);
		sha.update(d, n);
		while (n > 0) {
			ssize_t w = write(fd, d, n);
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0)
				return refuse(507, "Insufficient Storage", "The file cannot be written.");
			d += w;
			n -= size_t(w);
		}
		return true;
	}

	bool end()
	{
		if (in_file) {
			in_file = false;
			got_file = true;
			return true;
		}
		fields[field] = value;
		return true;
	}

	void discard()
	{
		if (fd >= 0)
			close(fd);
		fd = -1;
		if (!tmp.empty())
			unlink(tmp.c_str());
		tmp.clear();
	}
};

// An empty text gives the default. "0644" gives 420; "1777" passes the length and digit tests but
// is 1023, more than 0777 (511), and is refused.
bool parse_mode(const std::string &text, mode_t &mode)
{
	if (text.empty()) {
		mode = DEFAULT_UPLOAD_MODE;
		return true;
	}
	if (text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
		return false;
	mode = mode_t(strtol(text.c_str(), nullptr, 8));
	return mode <= 0777;
}

int upload()
{
	long long len = cgi::post_length();
	if (len < 0)
		return 0;
	if (size_t(len) > MAX_UPLOAD) {
		cgi::plain(413, "Payload Too Large",
		           "The upload is larger than " + std::to_string(MAX_UPLOAD / (1024 * 1024)) + " MiB.");
		return 0;
	}
	std::string boundary = cgi::Multipart::boundary_of(cgi::env("CONTENT_TYPE"));
	if (boundary.empty()) {
		cgi::plain(400, "Bad Request", "The upload must be multipart/form-data.");
		return 0;
	}
	auto ctx = bus();
	if (!ctx)
		return 0;
	Upload up;
	up.ctx = ctx.get();
	cgi::Multipart mp(boundary);
	mp.on_begin = [&up](const cgi::Part &p) { return up.begin(p); };
	mp.on_data = [&up](const char *d, size_t n) { return up.data(d, n); };
	mp.on_end = [&up]() { return up.end(); };
	size_t left = size_t(len);
	char buf[65536];
	bool ok = true;
	while (left > 0 && ok) {
		// No more than the announced rest is asked for: the server may leave standard input open,
		// and a further read() would then wait.
		ssize_t n = read(STDIN_FILENO, buf, left < sizeof buf ? left : sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		left -= size_t(n);
		ok = mp.feed(buf, size_t(n));
	}
	// A complete form can still lack the file, so got_file is checked as well. Past this point fd
	// is open and tmp names its file.
	if (!ok || !mp.done() || !up.got_file) {
		up.discard();
		if (up.code)
			cgi::plain(up.code, up.text, up.why);
		else
			cgi::plain(400, "Bad Request", "The upload is not a complete form with sessionid, filename and filedata.");
		return 0;
	}
	mode_t mode;
	if (!parse_mode(up.fields["filemode"], mode)) {
		up.discard();
		cgi::plain(400, "Bad Request", "filemode must be an octal mode of at most 0777.");
		return 0;
	}
	// fchmod() sets the mode regardless of the umask. fsync() comes before rename(), so that a
	// crash does not leave the target's name on content that was not yet written out.
	bool stored = fchmod(up.fd, mode) == 0 && fsync(up.fd) == 0;
	// close() stands first in the condition so that it runs even when an earlier step failed.
	stored = close(up.fd) == 0 && stored;
	up.fd = -1;
	// rename() replaces the target in one step; until then an existing file keeps its old content.
	if (!stored || rename(up.tmp.c_str(), up.target.c_str()) < 0) {
		up.discard();
		cgi::plain(500, "Internal Server Error", "The file cannot be stored.");
		return 0;
	}
	up.tmp.clear();
	std::string body = "{\"size\":" + std::to_string(up.size) + ",\"checksum\":\"" + up.md5.hex() +
	                   "\",\"sha256sum\":\"" + up.sha.hex() + "\"}";
	cgi::head(200, "OK", "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()));
	cgi::write_out(body.data(), body.size());
	return 0;
}

int backup()
{
	std::map<std::string, std::string> form;
	if (!read_form(form))
		return 0;
	std::string sid = form["sessionid"];
	auto ctx = bus();
	if (!ctx)
		return 0;
	if (sid.empty() || !gateway::session_allows(*ctx, sid, "cgi-io", "backup", "read")) {
		deny();
		return 0;
	}
	ctx.reset();
	int p[2];
	if (pipe2(p, O_CLOEXEC) < 0) {
		cgi::plain(500, "Internal Server Error", "The backup cannot be made.");
		return 0;
	}
	pid_t pid = fork();
	if (pid == 0) {
		// The copies dup2() makes are not close-on-exec, so tar keeps its output while the pipe's
		// own ends close at exec. A failed exec ends with 127, which the parent answers with 500.
		dup2(p[1], STDOUT_FILENO);
		int nul = open("/dev/null", O_RDWR);
		dup2(nul, STDIN_FILENO);
		execl(TAR, TAR, "-czf", "-", "-C", "/", BACKUP_DIR, (char *)nullptr);
		_exit(127);
	}
	// While the parent held the write end, read() would never see the end of the archive.
	close(p[1]);
	// The archive is small: it is made whole first, so that a failure is
	// answered as one and not as a truncated download.
	std::string archive;
	char buf[65536];
	for (;;) {
		ssize_t n = read(p[0], buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		archive.append(buf, size_t(n));
	}
	close(p[0]);
	int status = -1;
	// The wait comes after the pipe is read to its end, since tar would block on a full pipe if it
	// were waited for first. After a failed fork() there is no child, and the check below goes by
	// pid.
	while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || archive.empty()) {
		cgi::plain(500, "Internal Server Error", "The backup cannot be made.");
		return 0;
	}
	char host[256] = "";
	gethostname(host, sizeof host - 1);
	char date[32];
	time_t now = time(nullptr);
	struct tm tm;
	strftime(date, sizeof date, "%Y-%m-%d", localtime_r(&now, &tm));
	std::string name = names::attachment_name(std::string("backup-") + host + "-" + date + ".tar.gz", "");
	cgi::head(200, "OK", "Content-Type: application/x-targz\r\nContent-Disposition: attachment; filename=\"" +
	                         name + "\"\r\nContent-Length: " + std::to_string(archive.size()) +
	                         "\r\nCache-Control: no-cache");
	cgi::write_out(archive.data(), archive.size());
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	// Writing to a closed output then fails with EPIPE instead of killing the program, and
	// write_out() can return false.
	signal(SIGPIPE, SIG_IGN);
	std::string self = argc > 0 ? argv[0] : "";
	// Without a slash rfind() gives npos, and npos + 1 is 0, so the whole name is kept.
	self = self.substr(self.rfind('/') + 1);
	if (self == "cgi-download")
		return download();
	if (self == "cgi-upload")
		return upload();
	if (self == "cgi-backup")
		return backup();
	cgi::plain(404, "Not Found", "cgi-io runs as cgi-download, cgi-upload or cgi-backup.");
	return 0;
}
