// The store on disk: package files in the configuration directory, staged
// changes in the save directory, and the commit that joins them.
//
// Locks: staging and commit hold an exclusive flock on the save directory,
// readers a shared one, so a change is never lost between a commit's
// reading and clearing of the staged file. Writers of package files (commit,
// import) also hold an exclusive flock on the configuration directory and
// read the file under it, so two commits never undo each other. A package
// file is only ever replaced by rename of a complete temporary file beside it.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uci {

using detail::Delta;

namespace {

// Holds a flock on a directory for the life of the object. The lock belongs to this object's own
// descriptor, so a second DirLock on the same directory in one process would wait for ever if
// either is exclusive.
class DirLock {
public:
	DirLock(const std::string &dir, bool exclusive)
	{
		// The directory is locked, not the package file: files are replaced by rename, and a lock
		// on the old one would not hold off someone opening its successor.
		fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fd_ < 0)
			return;
		// Waits until the lock is granted. A signal restarts the wait; another error leaves ok()
		// false.
		while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) < 0) {
			if (errno != EINTR) {
				close(fd_);
				fd_ = -1;
				return;
			}
		}
	}
	~DirLock()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	DirLock(const DirLock &) = delete;
	DirLock &operator=(const DirLock &) = delete;
	bool ok() const { return fd_ >= 0; }

private:
	int fd_ = -1;
};

// 0 and the contents, or the errno of the failure.
int read_file(const std::string &path, std::string &out)
{
	out.clear();
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	char buf[8192];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			int e = errno;
			close(fd);
			return e;
		}
		if (n == 0)
			break;
		out.append(buf, size_t(n));
	}
	close(fd);
	return 0;
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Creates dir (mode 0700) and missing parents (0755).
bool make_private_dir(const std::string &dir)
{
	struct stat st;
	if (stat(dir.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode);
	// Starts at 1 to skip a leading slash. For /tmp/a/b it tries /tmp and /tmp/a, and the mkdir
	// after the loop makes /tmp/a/b. EEXIST is accepted because another process may create the
	// same directory meanwhile.
	for (size_t i = 1; i < dir.size(); i++) {
		if (dir[i] != '/')
			continue;
		std::string parent = dir.substr(0, i);
		if (mkdir(parent.c_str(), 0755) < 0 && errno != EEXIST)
			return false;
	}
	return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string &data)
{
	size_t done = 0;
	while (done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		done += size_t(n);
	}
	return true;
}

// Replaces dir/name with data: a temporary file in the same directory,
// written in blocks, flushed to disk and renamed over the old file.
bool write_atomic(const std::string &dir, const std::string &name, const std::string &data, mode_t mode,
                  const struct stat *owner)
{
	std::string tmp = dir + "/." + name + "-XXXXXX";
	int fd = mkostemp(&tmp[0], O_CLOEXEC);
	if (fd < 0)
		return false;
	// mkostemp creates the file with mode 0600, so the wanted mode is set here, before the rename
	// makes the file visible under its name.
	bool ok = fchmod(fd, mode) == 0;
	// A refused fchown is passed over: the data is still written, under the writer's own ids.
	if (ok && owner && (owner->st_uid != geteuid() || owner->st_gid != getegid()))
		(void)!fchown(fd, owner->st_uid, owner->st_gid);
	FILE *f = ok ? fdopen(fd, "w") : nullptr;
	if (!f) {
		close(fd);
		unlink(tmp.c_str());
		return false;
	}
	// Each later step calls its function first and tests ok second, so the stream is closed even
	// after a short write and an earlier failure still counts. fsync comes before the rename, so
	// that after a crash the name does not point at data that never reached the disk.
	ok = fwrite(data.data(), 1, data.size(), f) == data.size();
	ok = fflush(f) == 0 && ok;
	ok = fsync(fileno(f)) == 0 && ok;
	ok = fclose(f) == 0 && ok;
	std::string path = dir + "/" + name;
	if (!ok || rename(tmp.c_str(), path.c_str()) < 0) {
		unlink(tmp.c_str());
		return false;
	}
	// Syncing the directory makes the rename itself durable. The result is ignored, as the new
	// file is already in place.
	int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dfd >= 0) {
		fsync(dfd);
		close(dfd);
	}
	return true;
}

// Removes the temporary files of commits of a package that were killed
// before their rename. Called under the configuration directory's lock, which
// every writer holds while its temporary file exists.
void remove_stale_temporaries(const std::string &dir, const std::string &package)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	std::string prefix = "." + package + "-";
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		// The 6 is the length of the suffix mkostemp fills in. Testing the whole length keeps
		// packages apart: for package a it is 9, while a temporary of package a-b, such as
		// .a-b-Xy12Zw, has 11 characters.
		if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
			unlink((dir + "/" + name).c_str());
	}
	closedir(d);
}

// Package names can't contain a dot, so the name test also leaves out "." and ".." and the
// temporaries of write_atomic. A directory that can't be opened gives an empty list.
std::vector<std::string> list_dir(const std::string &dir, bool nonempty)
{
	std::vector<std::string> out;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return out;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (!valid_package_name(name))
			continue;
		struct stat st;
		if (stat((dir + "/" + name).c_str(), &st) < 0 || !S_ISREG(st.st_mode))
			continue;
		if (nonempty && st.st_size == 0)
			continue;
		out.push_back(name);
	}
	closedir(d);
	std::sort(out.begin(), out.end());
	return out;
}

// The staged changes of a package in one save directory.
std::vector<Delta> read_deltas(const std::string &dir, const std::string &package, std::vector<std::string> *raw = nullptr)
{
	std::vector<Delta> out;
	std::string text;
	if (read_file(dir + "/" + package, text))
		return out;
	detail::Lexer lex(text);
	std::vector<std::string> w;
	while (lex.next(w) == detail::Lexer::WORDS) {
		std::string pkg;
		Delta d;
		// Changes are returned in file order, which has to be kept because later ones build on
		// earlier ones.
		if (w.size() == 1 && detail::parse_delta(w[0], pkg, d) && pkg == package) {
			out.push_back(d);
			if (raw)
				raw->push_back(detail::delta_line(pkg, d));
		}
	}
	return out;
}

} // namespace

Context::Context(std::string confdir, std::string savedir)
	: confdir_(std::move(confdir)), savedir_(std::move(savedir))
{
}

bool Context::fail(int code, const std::string &text)
{
	code_ = code;
	error_ = text.empty() ? strerror(code) : text;
	return false;
}

// Duplicates are dropped by spelling here; read_view catches two spellings of one directory by
// inode.
void Context::add_delta_path(const std::string &dir)
{
	if (dir != savedir_ && std::find(delta_paths_.begin(), delta_paths_.end(), dir) == delta_paths_.end())
		delta_paths_.push_back(dir);
}

// The old save directory becomes a delta path, so changes staged there still show in views, though
// commit no longer writes them. The new one leaves that list, as it is now read as the save
// directory.
void Context::set_savedir(const std::string &dir)
{
	if (dir == savedir_)
		return;
	if (std::find(delta_paths_.begin(), delta_paths_.end(), savedir_) == delta_paths_.end())
		delta_paths_.push_back(savedir_);
	delta_paths_.erase(std::remove(delta_paths_.begin(), delta_paths_.end(), dir), delta_paths_.end());
	savedir_ = dir;
}

void Context::set_confdir(const std::string &dir)
{
	confdir_ = dir;
}

// Builds the package as a reader sees it: the committed file, then the staged changes of each
// delta path in the order added, then those of the save directory, which so have the last word.
// savedir_locked says the caller already holds the save directory's lock; savedir_only leaves out
// the delta paths, as commit needs.
bool Context::read_view(const std::string &package, Package &out, bool savedir_locked, bool savedir_only)
{
	if (!valid_package_name(package))
		return fail(ERR_INVAL);
	std::string text;
	int e = read_file(confdir_ + "/" + package, text);
	if (e == ENOENT || e == ENOTDIR)
		return fail(ERR_NOTFOUND);
	if (e)
		return fail(ERR_IO);
	std::string perr;
	if (!detail::parse_file(text, package, out, perr))
		return fail(ERR_PARSE, perr);

	// Directories are told apart by inode: one named twice is read once, and
	// the save directory is not locked a second time by its holder.
	std::vector<std::string> dirs;
	if (!savedir_only)
		dirs = delta_paths_;
	dirs.push_back(savedir_);
	struct stat save_st;
	bool have_save = stat(savedir_.c_str(), &save_st) == 0;
	std::vector<std::pair<dev_t, ino_t>> seen;
	for (size_t i = 0; i < dirs.size(); i++) {
		const std::string &dir = dirs[i];
		struct stat st;
		if (stat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
			continue;
		bool is_save = have_save && st.st_dev == save_st.st_dev && st.st_ino == save_st.st_ino;
		// Say the delta paths are A and L, with L a link to the save directory S, so dirs is A, L,
		// S. L at index 1 is skipped before it enters seen; S at index 2 is then still read, once
		// and after A.
		if (is_save && i + 1 < dirs.size())
			continue; // read last, after the other directories
		std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
		if (std::find(seen.begin(), seen.end(), id) != seen.end())
			continue;
		seen.push_back(id);
		if (!exists(dir + "/" + package))
			continue;
		std::unique_ptr<DirLock> lock;
		// A shared lock taken here while the caller holds the exclusive one through another
		// descriptor would block the process on itself.
		if (!(is_save && savedir_locked))
			lock.reset(new DirLock(dir, false));
		for (const Delta &d : read_deltas(dir, package))
			detail::apply(out, d);
	}
	return true;
}

// Reads the package afresh on each call. loaded_ keeps it alive, and a second load of the same
// package replaces its slot, so a pointer from the first must not be used afterwards. A failed
// load leaves the earlier copy in place.
const Package *Context::load(const std::string &package)
{
	code_ = OK;
	error_.clear();
	auto p = std::make_shared<Package>();
	if (!read_view(package, *p, false, false))
		return nullptr;
	for (auto &slot : loaded_)
		if (slot->name == package) {
			slot = p;
			return p.get();
		}
	loaded_.push_back(p);
	return p.get();
}

// Common path of the staging methods: under the exclusive lock it builds the current view, lets f
// check its arguments against it and add delta lines, then appends them to the staged file.
// Checking and appending share one lock, so no other process can stage or commit in between. The
// view is dropped afterwards; only the lines count. When f returns false it has set the error
// itself and nothing is written.
bool Context::change(const std::string &package,
                     const std::function<bool(Package &, std::vector<std::string> &)> &f)
{
	code_ = OK;
	error_.clear();
	if (!valid_package_name(package))
		return fail(ERR_INVAL);
	if (!exists(confdir_ + "/" + package))
		return fail(ERR_NOTFOUND);
	if (!make_private_dir(savedir_))
		return fail(ERR_IO);
	DirLock lock(savedir_, true);
	if (!lock.ok())
		return fail(ERR_IO);
	Package view;
	if (!read_view(package, view, true, false))
		return false;
	std::vector<std::string> lines;
	if (!f(view, lines))
		return false;
	// A request that changes nothing succeeds without creating a staged file.
	if (lines.empty())
		return true;
	std::string data;
	for (const std::string &l : lines)
		data += l;
	std::string path = savedir_ + "/" + package;
	int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return fail(ERR_IO);
	bool ok = write_all(fd, data);
	ok = close(fd) == 0 && ok;
	return ok || fail(ERR_IO);
}

// Finds the section an argument names; fails with "Invalid argument" for a
// malformed reference and "Entry not found" when there is none.
#define FIND_SECTION(var, view, ref)                                  \
	bool invalid_ = false;                                        \
	Section *var = detail::find_section(view, ref, &invalid_);    \
	if (invalid_)                                                 \
		return fail(ERR_INVAL);                               \
	if (!var)                                                     \
		return fail(ERR_NOTFOUND)

bool Context::set_section(const std::string &package, const std::string &section, const std::string &type)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(type))
			return fail(ERR_INVAL);
		bool invalid = false;
		Section *s = detail::find_section(v, section, &invalid);
		if (invalid)
			return fail(ERR_INVAL);
		// A missing name may be created, but @type[n] holds no name to give a new section. section
		// can't be empty here, as find_section has marked that invalid.
		if (!s && section[0] == '@')
			return fail(ERR_NOTFOUND);
		// The resolved name is stored, not the reference: @rule[1] may mean another section once
		// an earlier rule is removed.
		lines.push_back(detail::delta_line(package, {Delta::CHANGE, s ? s->name : section, "", type}));
		return true;
	});
}

bool Context::set(const std::string &package, const std::string &section, const std::string &option,
                  const std::string &value)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(option))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		// An empty value means removal, and removing an absent option succeeds with nothing
		// staged.
		if (value.empty()) {
			if (detail::find_option(*s, option))
				lines.push_back(detail::delta_line(package, {Delta::REMOVE, s->name, option, ""}));
			return true;
		}
		lines.push_back(detail::delta_line(package, {Delta::CHANGE, s->name, option, value}));
		return true;
	});
}

bool Context::set_list(const std::string &package, const std::string &section, const std::string &option,
                       const std::vector<std::string> &values)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(option))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		// Replaces the whole list. For an option holding a and b, set to c, the lines are a REMOVE
		// and a LIST_ADD of c; without the REMOVE, c would join a and b. With no values the option
		// is just removed.
		if (detail::find_option(*s, option))
			lines.push_back(detail::delta_line(package, {Delta::REMOVE, s->name, option, ""}));
		for (const std::string &value : values)
			lines.push_back(detail::delta_line(package, {Delta::LIST_ADD, s->name, option, value}));
		return true;
	});
}

bool Context::add_list(const std::string &package, const std::string &section, const std::string &option,
                       const std::string &value)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(option))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		lines.push_back(detail::delta_line(package, {Delta::LIST_ADD, s->name, option, value}));
		return true;
	});
}

bool Context::del_list(const std::string &package, const std::string &section, const std::string &option,
                       const std::string &value)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(option))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		Option *o = detail::find_option(*s, option);
		if (!o)
			return true;
		// items() gives a string option as a one-element list, so both kinds are searched alike. A
		// value that is not there succeeds with nothing staged.
		std::vector<std::string> items = o->items();
		if (std::find(items.begin(), items.end(), value) != items.end())
			lines.push_back(detail::delta_line(package, {Delta::LIST_DEL, s->name, option, value}));
		return true;
	});
}

std::string Context::add(const std::string &package, const std::string &type)
{
	std::string name;
	bool ok = change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(type))
			return fail(ERR_INVAL);
		// Chosen from the view under the lock, so the names of sections already staged are taken
		// into account.
		name = detail::new_anonymous_name(v, type);
		lines.push_back(detail::delta_line(package, {Delta::ADD, name, "", type}));
		return true;
	});
	return ok ? name : "";
}

bool Context::remove(const std::string &package, const std::string &section)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		FIND_SECTION(s, v, section);
		lines.push_back(detail::delta_line(package, {Delta::REMOVE, s->name, "", ""}));
		return true;
	});
}

bool Context::remove(const std::string &package, const std::string &section, const std::string &option)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(option))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		// Unlike set with an empty value, removing an absent option is an error here.
		if (!detail::find_option(*s, option))
			return fail(ERR_NOTFOUND);
		lines.push_back(detail::delta_line(package, {Delta::REMOVE, s->name, option, ""}));
		return true;
	});
}

bool Context::rename(const std::string &package, const std::string &section, const std::string &name)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(name))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		// Has to come before the duplicate test, which would otherwise find the section itself.
		if (s->name == name)
			return true;
		if (detail::find_section(v, name))
			return fail(ERR_DUPLICATE);
		lines.push_back(detail::delta_line(package, {Delta::RENAME, s->name, "", name}));
		return true;
	});
}

bool Context::rename(const std::string &package, const std::string &section, const std::string &option,
                     const std::string &name)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (!valid_name(option) || !valid_name(name))
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		if (!detail::find_option(*s, option))
			return fail(ERR_NOTFOUND);
		if (option == name)
			return true;
		if (detail::find_option(*s, name))
			return fail(ERR_DUPLICATE);
		lines.push_back(detail::delta_line(package, {Delta::RENAME, s->name, option, name}));
		return true;
	});
}

bool Context::reorder(const std::string &package, const std::string &section, int position)
{
	return change(package, [&](Package &v, std::vector<std::string> &lines) {
		if (position < 0)
			return fail(ERR_INVAL);
		FIND_SECTION(s, v, section);
		lines.push_back(detail::delta_line(package, {Delta::REORDER, s->name, "", std::to_string(position)}));
		return true;
	});
}

bool Context::commit(const std::string &package)
{
	code_ = OK;
	error_.clear();
	if (!valid_package_name(package))
		return fail(ERR_INVAL);
	std::string path = confdir_ + "/" + package;
	std::string staged = savedir_ + "/" + package;
	if (!exists(path))
		return fail(ERR_NOTFOUND);
	// Tested before locking, as a save directory that was never created can't be locked and would
	// turn an empty commit into an I/O error.
	if (!exists(staged))
		return true;
	// Code that takes both locks has to keep this order, or two processes could each wait for the
	// lock the other holds.
	DirLock save_lock(savedir_, true);
	DirLock conf_lock(confdir_, true);
	if (!save_lock.ok() || !conf_lock.ok())
		return fail(ERR_IO);
	remove_stale_temporaries(confdir_, package);
	if (!exists(staged)) // committed meanwhile by another process
		return true;
	Package view;
	if (!read_view(package, view, true, true))
		return false;
	struct stat st;
	// The rename puts a new file in place, so mode and owner are read from the present one and
	// carried over.
	if (stat(path.c_str(), &st) < 0)
		return fail(ERR_NOTFOUND);
	if (!write_atomic(confdir_, package, format(view), st.st_mode & 07777, &st))
		return fail(ERR_IO);
	// Comes last, so a failed write leaves the changes staged.
	if (unlink(staged.c_str()) < 0 && errno != ENOENT)
		return fail(ERR_IO);
	return true;
}

bool Context::revert(const std::string &package)
{
	code_ = OK;
	error_.clear();
	if (!valid_package_name(package))
		return fail(ERR_INVAL);
	std::string staged = savedir_ + "/" + package;
	if (!exists(staged))
		return true;
	DirLock lock(savedir_, true);
	if (unlink(staged.c_str()) < 0 && errno != ENOENT)
		return fail(ERR_IO);
	return true;
}

bool Context::revert(const std::string &package, const std::string &section, const std::string &option)
{
	code_ = OK;
	error_.clear();
	if (!valid_package_name(package) || !detail::valid_section_ref(section) ||
	    (!option.empty() && !valid_name(option)))
		return fail(ERR_INVAL);
	std::string staged = savedir_ + "/" + package;
	if (!exists(staged))
		return true;
	DirLock lock(savedir_, true);
	if (!lock.ok())
		return fail(ERR_IO);
	std::string name = section;
	if (section[0] == '@') {
		// Staged lines hold section names, so a reference is first resolved against the view with
		// the staged changes applied.
		Package view;
		if (!read_view(package, view, true, false))
			return false;
		Section *s = detail::find_section(view, section);
		if (!s)
			return fail(ERR_NOTFOUND);
		name = s->name;
	}
	std::string kept;
	for (const Delta &d : read_deltas(savedir_, package)) {
		// With changes to lan.ip, lan.proto and wan.ip staged, reverting lan with option ip keeps
		// the last two; reverting lan without an option keeps only wan.ip.
		if (d.section == name && (option.empty() || d.option == option))
			continue;
		kept += detail::delta_line(package, d);
	}
	if (kept.empty()) {
		if (unlink(staged.c_str()) < 0 && errno != ENOENT)
			return fail(ERR_IO);
		return true;
	}
	// The rename does not disturb the lock, which is on the directory and not on the staged file.
	return write_atomic(savedir_, package, kept, 0600, nullptr) || fail(ERR_IO);
}

std::vector<std::string> Context::changes(const std::string &package)
{
	code_ = OK;
	error_.clear();
	std::vector<std::string> out;
	if (!valid_package_name(package)) {
		fail(ERR_INVAL);
		return out;
	}
	if (!exists(savedir_ + "/" + package))
		return out;
	DirLock lock(savedir_, false);
	for (const Delta &d : read_deltas(savedir_, package))
		out.push_back(detail::change_text(package, d));
	return out;
}

std::vector<Change> Context::staged(const std::string &package)
{
	code_ = OK;
	error_.clear();
	std::vector<Change> out;
	if (!valid_package_name(package)) {
		fail(ERR_INVAL);
		return out;
	}
	if (!exists(savedir_ + "/" + package))
		return out;
	// Indexed by Delta::Cmd, so the order has to follow that enum: CHANGE is 0 and gives SET,
	// LIST_DEL is 6 and gives LIST_DEL. A new command needs its entry at the same place here.
	static const Change::Kind kinds[] = {
		Change::SET, Change::ADD, Change::REMOVE, Change::RENAME, Change::REORDER,
		Change::LIST_ADD, Change::LIST_DEL,
	};
	DirLock lock(savedir_, false);
	for (const Delta &d : read_deltas(savedir_, package))
		out.push_back(Change{kinds[d.cmd], d.section, d.option, d.value});
	return out;
}

std::vector<std::string> Context::changed_packages()
{
	return list_dir(savedir_, true);
}

std::vector<std::string> Context::packages()
{
	return list_dir(confdir_, false);
}

// Writes straight to the configuration directory. Staged changes stay as they are and go on top of
// the new contents in later views.
bool Context::import(const Package &package, bool merge)
{
	code_ = OK;
	error_.clear();
	if (!valid_package_name(package.name))
		return fail(ERR_INVAL);
	DirLock lock(confdir_, true);
	if (!lock.ok())
		return fail(ERR_IO);
	remove_stale_temporaries(confdir_, package.name);
	std::string path = confdir_ + "/" + package.name;
	struct stat st;
	bool had = stat(path.c_str(), &st) == 0;
	Package out = package;
	if (merge && had) {
		std::string text;
		std::string perr;
		if (read_file(path, text))
			return fail(ERR_IO);
		if (!detail::parse_file(text, package.name, out, perr))
			return fail(ERR_PARSE, perr);
		for (const Section &s : package.sections) {
			// Anonymous sections are not matched by name but appended, so merging the same package
			// twice adds them twice.
			Section *have = s.anonymous ? nullptr : detail::find_section(out, s.name);
			if (!have) {
				out.sections.push_back(s);
				continue;
			}
			// The imported type and options win, and options found only in the file stay: lan with
			// ip 1 and proto x, merged with lan with ip 2, ends with ip 2 and proto x.
			have->type = s.type;
			for (const Option &o : s.options) {
				if (Option *old = detail::find_option(*have, o.name))
					*old = o;
				else
					have->options.push_back(o);
			}
		}
	}
	if (!write_atomic(confdir_, package.name, format(out), had ? (st.st_mode & 07777) : 0644,
	                  had ? &st : nullptr))
		return fail(ERR_IO);
	return true;
}

} // namespace uci
