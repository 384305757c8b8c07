/*
 * Serves the configuration store over the bus, opening a new uci::Context on the caller's save
 * directory for each call that reads or edits it. Methods that require a package go through
 * begin() and open(), which test the grant; those that span packages use open_any() and test each
 * package with may(). Edits are only staged. commit and apply share commit_packages(), which takes
 * snapshots before it writes so that restore() can undo a failure. An apply with rollback keeps
 * its snapshots in pending_ until confirm() drops them or roll_back() writes them back.
 */
#include "uci_object.h"

#include "args.h"
#include "fsutil.h"
#include "random.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rpcd {

namespace {

int reply(ubus::Request &req, json_object *table)
{
	jsonc::Ref t(table);
	return req.reply(t.o) == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

json_object *option_json(const uci::Option &o)
{
	if (o.type == uci::Option::LIST)
		return string_array(o.values);
	// The explicit length keeps the value whole even if it contains a NUL byte.
	return json_object_new_string_len(o.value.data(), int(o.value.size()));
}

// Compares addresses, not names, so s must point into p.sections; a copy of a section gives -1.
int section_index(const uci::Package &p, const uci::Section *s)
{
	for (size_t i = 0; i < p.sections.size(); i++)
		if (&p.sections[i] == s)
			return int(i);
	return -1;
}

// change_json() indexes this table with Change::kind, so the entries must stay in the order of
// that enum.
const char *const CHANGE_NAMES[] = {"set", "add", "remove", "rename", "order", "list-add", "list-del"};

} // namespace

// Invalid and duplicate names both count as a bad argument; a store error without a case of its
// own, such as one added later, becomes STATUS_UNKNOWN_ERROR.
int uci_status(int error)
{
	switch (error) {
	case uci::OK:
		return ubus::STATUS_OK;
	case uci::ERR_INVAL:
	case uci::ERR_DUPLICATE:
		return ubus::STATUS_INVALID_ARGUMENT;
	case uci::ERR_NOTFOUND:
		return ubus::STATUS_NOT_FOUND;
	case uci::ERR_NOTSUPP:
		return ubus::STATUS_NOT_SUPPORTED;
	default:
		return ubus::STATUS_UNKNOWN_ERROR;
	}
}

// The index is passed in because the section does not carry its own position. The caller owns the
// returned object.
json_object *section_json(const uci::Section &s, int index)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, ".anonymous", json_object_new_boolean(s.anonymous));
	json_object_object_add(o, ".type", json_object_new_string(s.type.c_str()));
	json_object_object_add(o, ".name", json_object_new_string(s.name.c_str()));
	json_object_object_add(o, ".index", json_object_new_int(index));
	for (const uci::Option &opt : s.options)
		json_object_object_add(o, opt.name.c_str(), option_json(opt));
	return o;
}

json_object *change_json(const uci::Change &c)
{
	// An empty option is left out, and a removal has no value: setting proto in lan gives ["set",
	// "lan", "proto", "static"], removing it ["remove", "lan", "proto"], and removing the section
	// ["remove", "lan"].
	std::vector<std::string> v{CHANGE_NAMES[c.kind], c.section};
	if (!c.option.empty())
		v.push_back(c.option);
	if (c.kind != uci::Change::REMOVE)
		v.push_back(c.value);
	return string_array(v);
}

UciObject::UciObject(Sessions &sessions, std::string confdir, std::string rundir, std::string default_savedir)
	: sessions_(sessions), confdir_(std::move(confdir)), rundir_(std::move(rundir)),
	  default_savedir_(std::move(default_savedir)), reaper_([this](uloop::Timeout &) { done_.clear(); })
{
}

// sid goes into the path as it is, so callers pass an id that a session lookup or valid_id() has
// accepted.
std::string UciObject::savedir(const std::string &sid) const
{
	return rundir_ + "/uci-" + sid;
}

void UciObject::session_ended(const std::string &sid)
{
	// The id names a directory to delete, so anything but 32 hex digits is ignored.
	if (valid_id(sid))
		remove_flat_dir(savedir(sid));
}

// Deletes by directory name without asking sessions_ whether the session is alive, so it has to
// run before the first session stages anything.
void UciObject::remove_stale()
{
	DIR *d = opendir(rundir_.c_str());
	if (!d)
		return;
	// Ids are collected first and the directories removed after closedir(), since deleting entries
	// during readdir() can disturb the listing.
	std::vector<std::string> ids;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		// The prefix test comes first: a name shorter than four characters fails it, so substr(4)
		// never starts past the end. Entries such as "uci-old" fail valid_id() and stay.
		if (n.compare(0, 4, "uci-") == 0 && valid_id(n.substr(4)))
			ids.push_back(n.substr(4));
	}
	closedir(d);
	for (const std::string &id : ids)
		session_ended(id);
}

bool UciObject::may(json_object *sid, const std::string &package, const char *function)
{
	// A null sid is a call without a session and passes every test. An unknown or expired session
	// is refused like a missing grant, and a known one is renewed by the check.
	return !sid || sessions_.check(str(sid), "uci", package, function) == ubus::STATUS_OK;
}

// Chooses the save directory but tests no package grant, so callers must apply may() to each
// package they show or write. An unknown session gives STATUS_PERMISSION_DENIED here, not
// STATUS_NOT_FOUND.
int UciObject::open_any(json_object *sid, std::unique_ptr<uci::Context> &ctx, std::string &savedir)
{
	if (!sid) {
		savedir = default_savedir_;
	} else {
		std::string id = str(sid);
		if (!sessions_.find(id))
			return ubus::STATUS_PERMISSION_DENIED;
		savedir = this->savedir(id);
	}
	ctx.reset(new uci::Context(confdir_, savedir));
	return ubus::STATUS_OK;
}

int UciObject::open(json_object *sid, const std::string &package, const char *function,
                    std::unique_ptr<uci::Context> &ctx)
{
	// The name becomes part of file paths under the configuration and save directories, so it is
	// checked before anything else uses it.
	if (!uci::valid_package_name(package))
		return ubus::STATUS_INVALID_ARGUMENT;
	if (!may(sid, package, function))
		return ubus::STATUS_PERMISSION_DENIED;
	std::string dir;
	return open_any(sid, ctx, dir);
}

// Every method's arguments start with these two.
#define UCI_FIELDS {"ubus_rpc_session", json_type_string}, {"config", json_type_string}

int UciObject::begin(json_object *args, const Field *policy, size_t n, json_object **f, const char *function,
                     std::string &package, std::unique_ptr<uci::Context> &ctx)
{
	// f[0] and f[1] are the session and the package only because each policy passed in starts with
	// UCI_FIELDS; a table in another order would break this.
	if (!parse_args(args, policy, n, f) || !f[1])
		return ubus::STATUS_INVALID_ARGUMENT;
	package = str(f[1]);
	return open(f[0], package, function, ctx);
}

int UciObject::configs(ubus::Request &req, json_object *args)
{
	enum { SID, N };
	static const Field policy[N] = {{"ubus_rpc_session", json_type_string}};
	json_object *f[N];
	if (!parse_args(args, policy, f))
		return ubus::STATUS_INVALID_ARGUMENT;
	std::unique_ptr<uci::Context> ctx;
	std::string dir;
	int st = open_any(f[SID], ctx, dir);
	if (st != ubus::STATUS_OK)
		return st;
	std::vector<std::string> list;
	// Packages the session may not read are dropped from the list silently; the call still
	// succeeds.
	for (const std::string &p : ctx->packages())
		if (may(f[SID], p, "read"))
			list.push_back(p);
	json_object *r = json_object_new_object();
	json_object_object_add(r, "configs", string_array(list));
	return reply(req, r);
}

int UciObject::get(ubus::Request &req, json_object *args)
{
	enum { SID, CONFIG, SECTION, OPTION, TYPE, N };
	static const Field policy[N] = {
		UCI_FIELDS,
		{"section", json_type_string},
		{"option", json_type_string},
		{"type", json_type_string},
	};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "read", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	// An option name means nothing without its section. With a section given, `type` is not looked
	// at.
	if (f[OPTION] && !f[SECTION])
		return ubus::STATUS_INVALID_ARGUMENT;
	const uci::Package *p = ctx->load(pkg);
	if (!p)
		return uci_status(ctx->error_code());
	json_object *r = json_object_new_object();
	if (f[SECTION]) {
		const uci::Section *s = p->section(str(f[SECTION]));
		if (!s) {
			// r has not reached reply() yet, so the early returns must release it themselves.
			json_object_put(r);
			return ubus::STATUS_NOT_FOUND;
		}
		if (f[OPTION]) {
			const uci::Option *o = s->option(str(f[OPTION]));
			if (!o) {
				json_object_put(r);
				return ubus::STATUS_NOT_FOUND;
			}
			json_object_object_add(r, "value", option_json(*o));
		} else {
			json_object_object_add(r, "values", section_json(*s, section_index(*p, s)));
		}
		return reply(req, r);
	}
	json_object *values = json_object_new_object();
	std::string type = str(f[TYPE]);
	// The index is the position in the whole package, also under a type filter: with section types
	// a, b, a and type "a", the answer holds indexes 0 and 2.
	for (size_t i = 0; i < p->sections.size(); i++) {
		const uci::Section &s = p->sections[i];
		if (type.empty() || s.type == type)
			json_object_object_add(values, s.name.c_str(), section_json(s, int(i)));
	}
	json_object_object_add(r, "values", values);
	return reply(req, r);
}

// Works in two passes over values. The first converts each value only to see whether it can be
// converted, so the second can ignore the results of string_list and scalar_text. A store error in
// the second pass ends it at once, with the values before it already staged.
int UciObject::set_values(uci::Context &ctx, const std::string &package, const std::string &section,
                          json_object *values)
{
	// Everything is checked before anything is staged.
	json_object_object_foreach(values, name, v) {
		std::vector<std::string> list;
		std::string text;
		if (!uci::valid_name(name) ||
		    (json_object_is_type(v, json_type_array) ? !string_list(v, list) : !scalar_text(v, text)))
			return ubus::STATUS_INVALID_ARGUMENT;
	}
	// The macro declares its key and value variables in the enclosing scope, so this loop needs
	// other names than the first.
	json_object_object_foreach(values, key, val) {
		bool ok;
		if (json_object_is_type(val, json_type_array)) {
			std::vector<std::string> list;
			string_list(val, list);
			if (list.empty()) { // an empty list removes the option
				// Removing an option that is not there counts as done: {"dns": []} on a section
				// without dns stages nothing and succeeds. Only a package that fails to load or a
				// failing remove() makes ok false.
				const uci::Package *p = ctx.load(package);
				const uci::Section *s = p ? p->section(section) : nullptr;
				ok = p && (!s || !s->option(key) || ctx.remove(package, section, key));
			} else {
				ok = ctx.set_list(package, section, key, list);
			}
		} else {
			std::string text;
			scalar_text(val, text);
			ok = ctx.set(package, section, key, text);
		}
		if (!ok)
			return uci_status(ctx.error_code());
	}
	return ubus::STATUS_OK;
}

int UciObject::set(ubus::Request &, json_object *args)
{
	enum { SID, CONFIG, SECTION, VALUES, N };
	static const Field policy[N] = {
		UCI_FIELDS,
		{"section", json_type_string},
		{"values", json_type_object},
	};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	if (!f[SECTION] || !f[VALUES])
		return ubus::STATUS_INVALID_ARGUMENT;
	// Loaded to make sure the section exists: set changes sections but does not create them, which
	// is left to add.
	const uci::Package *p = ctx->load(pkg);
	if (!p)
		return uci_status(ctx->error_code());
	const uci::Section *s = p->section(str(f[SECTION]));
	if (!s)
		return ubus::STATUS_NOT_FOUND;
	return set_values(*ctx, pkg, s->name, f[VALUES]);
}

int UciObject::add(ubus::Request &req, json_object *args)
{
	enum { SID, CONFIG, TYPE, NAME, VALUES, N };
	static const Field policy[N] = {
		UCI_FIELDS,
		{"type", json_type_string},
		{"name", json_type_string},
		{"values", json_type_object},
	};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	if (!f[TYPE])
		return ubus::STATUS_INVALID_ARGUMENT;
	std::string type = str(f[TYPE]), name;
	// A caller's name is checked here and used as given; without one the store picks the name, and
	// an empty result means it failed.
	if (f[NAME]) {
		name = str(f[NAME]);
		if (!uci::valid_name(name))
			return ubus::STATUS_INVALID_ARGUMENT;
		if (!ctx->set_section(pkg, name, type))
			return uci_status(ctx->error_code());
	} else {
		name = ctx->add(pkg, type);
		if (name.empty())
			return uci_status(ctx->error_code());
	}
	// The section is staged before its values, because they are stored under its name, which may
	// have been generated just above.
	if (f[VALUES]) {
		st = set_values(*ctx, pkg, name, f[VALUES]);
		if (st != ubus::STATUS_OK)
			return st;
	}
	json_object *r = json_object_new_object();
	json_object_object_add(r, "section", json_object_new_string(name.c_str()));
	return reply(req, r);
}

int UciObject::remove(ubus::Request &, json_object *args)
{
	enum { SID, CONFIG, SECTION, OPTION, OPTIONS, N };
	static const Field policy[N] = {
		UCI_FIELDS,
		{"section", json_type_string},
		{"option", json_type_string},
		{"options", json_type_array},
	};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	std::vector<std::string> options;
	// `option` and `options` exclude each other, so a call has one clear meaning: one option,
	// several options or the whole section.
	if (!f[SECTION] || (f[OPTION] && f[OPTIONS]) || (f[OPTIONS] && !string_list(f[OPTIONS], options)))
		return ubus::STATUS_INVALID_ARGUMENT;
	std::string sec = str(f[SECTION]);
	if (f[OPTION])
		return ctx->remove(pkg, sec, str(f[OPTION])) ? ubus::STATUS_OK : uci_status(ctx->error_code());
	// Tests whether the field was given, not whether the list is empty: "options": [] removes
	// nothing, while leaving the field out removes the whole section.
	if (!f[OPTIONS])
		return ctx->remove(pkg, sec) ? ubus::STATUS_OK : uci_status(ctx->error_code());
	// All names are checked before the first removal, so a malformed one leaves the section
	// untouched.
	for (const std::string &o : options)
		if (!uci::valid_name(o))
			return ubus::STATUS_INVALID_ARGUMENT;
	// Unlike the single `option` above, an option that is already absent is skipped here and the
	// rest are still removed.
	for (const std::string &o : options)
		if (!ctx->remove(pkg, sec, o) && ctx->error_code() != uci::ERR_NOTFOUND)
			return uci_status(ctx->error_code());
	return ubus::STATUS_OK;
}

int UciObject::rename(ubus::Request &, json_object *args)
{
	enum { SID, CONFIG, SECTION, OPTION, NAME, N };
	static const Field policy[N] = {
		UCI_FIELDS,
		{"section", json_type_string},
		{"option", json_type_string},
		{"name", json_type_string},
	};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	if (!f[SECTION] || !f[NAME])
		return ubus::STATUS_INVALID_ARGUMENT;
	// The store tells the two cases apart by argument count: four rename an option, three the
	// section itself.
	bool ok = f[OPTION] ? ctx->rename(pkg, str(f[SECTION]), str(f[OPTION]), str(f[NAME]))
	                    : ctx->rename(pkg, str(f[SECTION]), str(f[NAME]));
	return ok ? ubus::STATUS_OK : uci_status(ctx->error_code());
}

int UciObject::order(ubus::Request &, json_object *args)
{
	enum { SID, CONFIG, SECTIONS, N };
	static const Field policy[N] = {UCI_FIELDS, {"sections", json_type_array}};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	std::vector<std::string> sections;
	if (!f[SECTIONS] || !string_list(f[SECTIONS], sections))
		return ubus::STATUS_INVALID_ARGUMENT;
	// Positions are filled from the front, so a later move does not disturb an earlier one. With
	// sections a, b, c and the argument [c, b], c goes to 0 (c, a, b), then b to 1 (c, b, a);
	// sections not named end up behind.
	for (size_t i = 0; i < sections.size(); i++)
		if (!ctx->reorder(pkg, sections[i], int(i)))
			return uci_status(ctx->error_code());
	return ubus::STATUS_OK;
}

// The config is optional here, so this does not use begin(), which requires one. With a config,
// "changes" is an array; without, it is a table of such arrays keyed by package.
int UciObject::changes(ubus::Request &req, json_object *args)
{
	enum { SID, CONFIG, N };
	static const Field policy[N] = {UCI_FIELDS};
	json_object *f[N];
	if (!parse_args(args, policy, f))
		return ubus::STATUS_INVALID_ARGUMENT;
	auto list = [](uci::Context &ctx, const std::string &pkg) {
		json_object *a = json_object_new_array();
		for (const uci::Change &c : ctx.staged(pkg))
			json_object_array_add(a, change_json(c));
		return a;
	};
	std::unique_ptr<uci::Context> ctx;
	json_object *r = json_object_new_object();
	if (f[CONFIG]) {
		std::string pkg = str(f[CONFIG]);
		int st = open(f[SID], pkg, "read", ctx);
		if (st != ubus::STATUS_OK) {
			json_object_put(r);
			return st;
		}
		json_object_object_add(r, "changes", list(*ctx, pkg));
		return reply(req, r);
	}
	std::string dir;
	int st = open_any(f[SID], ctx, dir);
	if (st != ubus::STATUS_OK) {
		json_object_put(r);
		return st;
	}
	json_object *all = json_object_new_object();
	// Unreadable packages are left out here, whereas naming one in `config` is refused.
	for (const std::string &pkg : ctx->changed_packages())
		if (may(f[SID], pkg, "read"))
			json_object_object_add(all, pkg.c_str(), list(*ctx, pkg));
	json_object_object_add(r, "changes", all);
	return reply(req, r);
}

int UciObject::revert(ubus::Request &, json_object *args)
{
	enum { SID, CONFIG, N };
	static const Field policy[N] = {UCI_FIELDS};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	return ctx->revert(pkg) ? ubus::STATUS_OK : uci_status(ctx->error_code());
}

// Records what restore() needs to undo a commit. A package without a file keeps existed false,
// which tells restore() to delete the file the commit creates. False means that something could
// not be read, and the caller must then not commit.
bool UciObject::snapshot(const std::string &savedir, const std::string &package, Snapshot &out)
{
	out = Snapshot();
	out.package = package;
	std::string path = confdir_ + "/" + package;
	struct stat st;
	if (stat(path.c_str(), &st) == 0) {
		out.existed = true;
		// Keeps the permission bits and drops the file type, so the file can be written back with
		// the same mode.
		out.mode = st.st_mode & 07777;
		if (read_file(path, out.content))
			return false;
	}
	int e = read_file(savedir + "/" + package, out.staged);
	// No staged file is normal and leaves `staged` empty; any other read error would lose changes
	// on a later restore, so it fails.
	return e == 0 || e == ENOENT;
}

void UciObject::restore(const std::vector<Snapshot> &files, const std::string &savedir, bool restage)
{
	// Held to the end of the function, so the packages go back under one lock. The save
	// directory's lock is taken second, while this one is held.
	DirLock lock(confdir_);
	for (const Snapshot &s : files) {
		std::string path = confdir_ + "/" + s.package;
		// A file that did not exist before is deleted, and one that is already gone is fine. A
		// failure is logged and the remaining packages are still restored.
		if (s.existed ? !write_atomic(path, s.content, s.mode) : (unlink(path.c_str()) < 0 && errno != ENOENT))
			fprintf(stderr, "rpcd: cannot restore %s: %s\n", path.c_str(), strerror(errno));
	}
	struct stat st;
	// The session may have ended since the apply and its directory been removed; it is not created
	// again.
	if (!restage || stat(savedir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
		return;
	DirLock save_lock(savedir);
	for (const Snapshot &s : files) {
		if (s.staged.empty())
			continue;
		std::string path = savedir + "/" + s.package, now;
		read_file(path, now);
		// The older changes go in front of those staged since, because staged changes take effect
		// in order: with A applied and B staged afterwards, the file becomes A then B. Putting B
		// first would let A override it.
		if (!write_atomic(path, s.staged + now, 0600))
			fprintf(stderr, "rpcd: cannot stage the changes of %s again: %s\n", s.package.c_str(),
			        strerror(errno));
	}
}

void UciObject::announce(const std::vector<Snapshot> &files)
{
	// The hook is optional. Callers announce after the files are written, so whoever is told reads
	// the new contents.
	if (!notify)
		return;
	for (const Snapshot &s : files)
		notify(s.package);
}

int UciObject::commit_packages(uci::Context &ctx, const std::string &savedir,
                               const std::vector<std::string> &packages, std::vector<Snapshot> &snapshots)
{
	// Every snapshot is taken before the first commit, so one that cannot be read stops the call
	// with nothing written. On success the caller gets them for announcing and for a later
	// rollback.
	snapshots.clear();
	for (const std::string &pkg : packages) {
		Snapshot s;
		if (!snapshot(savedir, pkg, s))
			return ubus::STATUS_UNKNOWN_ERROR;
		snapshots.push_back(std::move(s));
	}
	for (size_t i = 0; i < packages.size(); i++) {
		if (ctx.commit(packages[i]))
			continue;
		// Read before restore() runs. If the store reports no error code although commit() failed,
		// the return below still turns it into a failure.
		int st = uci_status(ctx.error_code());
		fprintf(stderr, "rpcd: cannot commit %s: %s\n", packages[i].c_str(), ctx.error().c_str());
		// Back to where this began: the files as they were, the changes staged.
		std::vector<Snapshot> done(snapshots.begin(), snapshots.begin() + long(i) + 1);
		// `done` runs up to and including the package that failed: if the second of three fails,
		// the first two are restored and the third, never touched, is left alone.
		restore(done, savedir, true);
		return st == ubus::STATUS_OK ? ubus::STATUS_UNKNOWN_ERROR : st;
	}
	return ubus::STATUS_OK;
}

int UciObject::commit(ubus::Request &, json_object *args)
{
	enum { SID, CONFIG, N };
	static const Field policy[N] = {UCI_FIELDS};
	json_object *f[N];
	std::string pkg;
	std::unique_ptr<uci::Context> ctx;
	int st = begin(args, policy, f, "write", pkg, ctx);
	if (st != ubus::STATUS_OK)
		return st;
	// begin() hands back only the context, so the directory is worked out again by the same rule
	// as in open_any().
	std::string dir = f[SID] ? savedir(str(f[SID])) : default_savedir_;
	std::vector<std::string> changed = ctx->changed_packages();
	// With nothing staged for the package, the call succeeds without writing or announcing, so no
	// service reloads for nothing.
	if (std::find(changed.begin(), changed.end(), pkg) == changed.end())
		return ubus::STATUS_OK;
	std::vector<Snapshot> snaps;
	st = commit_packages(*ctx, dir, {pkg}, snaps);
	if (st == ubus::STATUS_OK)
		announce(snaps);
	return st;
}

int UciObject::apply(ubus::Request &, json_object *args)
{
	enum { SID, ROLLBACK, TIMEOUT, N };
	static const Field policy[N] = {
		{"ubus_rpc_session", json_type_string},
		{"rollback", json_type_boolean},
		{"timeout", json_type_int},
	};
	json_object *f[N];
	if (!parse_args(args, policy, f))
		return ubus::STATUS_INVALID_ARGUMENT;
	bool with_rollback = boolean(f[ROLLBACK], false);
	int64_t timeout = num(f[TIMEOUT], DEFAULT_APPLY_TIMEOUT);
	// The timeout matters only with rollback and is ignored otherwise. Its upper limit of 600 s
	// also keeps the cast and the conversion to milliseconds below in range.
	if (with_rollback && (timeout < 1 || timeout > MAX_APPLY_TIMEOUT))
		return ubus::STATUS_INVALID_ARGUMENT;
	// Tested before anything is committed: pending_ holds one set of snapshots, and a second apply
	// would overwrite it.
	if (pending_)
		return ubus::STATUS_PERMISSION_DENIED; // an earlier apply waits for its confirmation
	std::unique_ptr<uci::Context> ctx;
	std::string dir;
	int st = open_any(f[SID], ctx, dir);
	if (st != ubus::STATUS_OK)
		return st;
	std::vector<std::string> packages = ctx->changed_packages();
	// One package without a write grant refuses the whole apply before any file changes; nothing
	// is applied in part.
	for (const std::string &pkg : packages)
		if (!may(f[SID], pkg, "write"))
			return ubus::STATUS_PERMISSION_DENIED;
	std::vector<Snapshot> snaps;
	st = commit_packages(*ctx, dir, packages, snaps);
	if (st != ubus::STATUS_OK)
		return st;
	announce(snaps);
	// With no package changed there is nothing to undo, so no confirmation is awaited and the next
	// apply is not blocked.
	if (!with_rollback || snaps.empty())
		return ubus::STATUS_OK;
	pending_.reset(new Pending);
	pending_->sid = str(f[SID]);
	pending_->savedir = dir;
	// Moved only now, because announce() above still needed the snapshots.
	pending_->files = std::move(snaps);
	pending_->timer.set_handler([this](uloop::Timeout &) { roll_back(); });
	pending_->timer.set(int(timeout) * 1000);
	return ubus::STATUS_OK;
}

void UciObject::roll_back()
{
	if (!pending_)
		return;
	fprintf(stderr, "rpcd: no confirmation of the applied changes, rolling back\n");
	// pending_ stays set while the files are restored and announced, since both steps read its
	// snapshots; an apply arriving meanwhile is refused.
	restore(pending_->files, pending_->savedir, true);
	announce(pending_->files);
	// When the rollback call leads here the timer is still running and must not fire later.
	pending_->timer.cancel();
	// This may run in the pending apply's own timer: freed from the loop.
	done_.push_back(std::move(pending_));
	// Clears done_ from the event loop, once the timer's handler has returned.
	reaper_.set(0);
}

int UciObject::confirm(ubus::Request &, json_object *args)
{
	enum { SID, N };
	static const Field policy[N] = {{"ubus_rpc_session", json_type_string}};
	json_object *f[N];
	if (!parse_args(args, policy, f))
		return ubus::STATUS_INVALID_ARGUMENT;
	if (!pending_)
		return ubus::STATUS_NO_DATA;
	// Both sides come from str() on the same field, so an apply made without a session is
	// confirmed by a call without one.
	if (pending_->sid != str(f[SID]))
		return ubus::STATUS_PERMISSION_DENIED;
	// Frees the snapshots and the timer at once. Unlike in roll_back(), this is a bus call and not
	// the timer's own handler, so nothing has to wait for the loop.
	pending_.reset();
	return ubus::STATUS_OK;
}

int UciObject::rollback(ubus::Request &, json_object *args)
{
	enum { SID, N };
	static const Field policy[N] = {{"ubus_rpc_session", json_type_string}};
	json_object *f[N];
	if (!parse_args(args, policy, f))
		return ubus::STATUS_INVALID_ARGUMENT;
	if (!pending_)
		return ubus::STATUS_NO_DATA;
	// Only the session that applied may cut the wait short; the timer needs no such test and calls
	// roll_back() directly.
	if (pending_->sid != str(f[SID]))
		return ubus::STATUS_PERMISSION_DENIED;
	roll_back();
	return ubus::STATUS_OK;
}

std::vector<ubus::Method> UciObject::methods()
{
	using ubus::Context;
	using ubus::Request;
	using Handler = int (UciObject::*)(Request &, json_object *);
	// Maps bus names to member functions. "delete" is a C++ keyword, so its handler is called
	// remove.
	static const struct {
		const char *name;
		Handler fn;
	} table[] = {
		{"configs", &UciObject::configs}, {"get", &UciObject::get},         {"set", &UciObject::set},
		{"add", &UciObject::add},         {"delete", &UciObject::remove},   {"rename", &UciObject::rename},
		{"order", &UciObject::order},     {"changes", &UciObject::changes}, {"revert", &UciObject::revert},
		{"commit", &UciObject::commit},   {"apply", &UciObject::apply},     {"confirm", &UciObject::confirm},
		{"rollback", &UciObject::rollback},
	};
	std::vector<ubus::Method> out;
	for (auto &m : table) {
		// Copied so that each lambda holds its own member pointer. They also hold this, so the
		// UciObject must outlive their registration on the bus.
		Handler fn = m.fn;
		out.push_back({m.name, [this, fn](Context &, Request &r, json_object *a) { return (this->*fn)(r, a); }});
	}
	return out;
}

} // namespace rpcd
