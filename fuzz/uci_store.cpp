// The configuration store's file parser. Whatever parses must write back as
// text that parses to the same packages; a file loaded, changed and
// committed must read back as what was loaded plus the change.
#include "fuzz_util.h"
#include "internal.h"
#include "uci.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// Puts each input through two checks that share the comparison in same. round_trip stays in
// memory: parse, format, parse again. commit_round_trip goes through a file under conf and a
// uci::Context, comparing the package after staging and again after the commit. Both paths are set
// once by LLVMFuzzerInitialize and reused for later inputs.
std::string conf, save;

bool same(const uci::Package &a, const uci::Package &b)
{
	// Sections are compared by position, so a changed order counts as a difference. The size check
	// comes first and keeps the index into b within range.
	if (a.name != b.name || a.sections.size() != b.sections.size())
		return false;
	for (size_t i = 0; i < a.sections.size(); i++) {
		const uci::Section &s = a.sections[i], &t = b.sections[i];
		if (s.type != t.type || s.name != t.name || s.anonymous != t.anonymous || s.options != t.options)
			return false;
	}
	return true;
}

std::string shown(const uci::Package &p)
{
	return uci::format(p, true, true);
}

void write_file(const std::string &path, const std::string &text)
{
	// Each input reuses the same path; without O_TRUNC a shorter text would keep the tail of the
	// previous one.
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
		fuzz::broken("cannot write %s", path.c_str());
	close(fd);
}

// Parse, write, parse: the same packages.
void round_trip(const std::string &text)
{
	std::vector<uci::Package> parsed;
	std::string error;
	if (!uci::parse(text, "fuzz", parsed, error)) {
		// Rejecting the text is fine, but the error must begin with these 13 characters.
		if (error.compare(0, 13, "Parse error (") != 0)
			fuzz::broken("parse fault without its message: %s", error.c_str());
		return;
	}
	for (const uci::Package &p : parsed) {
		for (const uci::Section &s : p.sections) {
			if (!uci::valid_name(s.type) || !uci::valid_name(s.name))
				fuzz::broken("section %s of type %s has an invalid name", s.name.c_str(), s.type.c_str());
		}
		std::string written = uci::format(p, true);
		std::vector<uci::Package> back;
		if (!uci::parse(written, "", back, error))
			fuzz::broken("written package does not parse: %s\n%s", error.c_str(), written.c_str());
		if (back.size() != 1 || !same(back[0], p))
			fuzz::broken("written package parses otherwise:\n%s\n---\n%s", shown(p).c_str(),
			             back.empty() ? "(none)" : shown(back[0]).c_str());
	}
}

// Load, stage a change, commit, load: what was loaded plus the change.
void commit_round_trip(const std::string &text)
{
	write_file(conf + "/fuzz", text);
	uci::Context ctx(conf, save);
	const uci::Package *view = ctx.load("fuzz");
	if (!view)
		return;
	// A copy, so that the comparison does not depend on what later calls on ctx do to the package
	// behind view.
	uci::Package loaded = *view;
	if (!ctx.set_section("fuzz", "fuzz_probe", "probe") || !ctx.set("fuzz", "fuzz_probe", "o", "v"))
		fuzz::broken("staging failed: %s", ctx.error().c_str());
	const uci::Package *staged_view = ctx.load("fuzz");
	if (!staged_view)
		fuzz::broken("staged package does not load: %s", ctx.error().c_str());
	uci::Package staged = *staged_view;
	// The change and nothing else: the probe section, typed and set.
	uci::Package want = loaded;
	// The input may already hold a section of this name. It then keeps its place and its other
	// options, and only its type and the option o change; otherwise a new section is expected at
	// the end.
	uci::Section *probe = uci::detail::find_section(want, "fuzz_probe");
	if (!probe) {
		want.sections.emplace_back();
		probe = &want.sections.back();
		probe->name = "fuzz_probe";
	}
	// probe points into want.sections, which must not grow from here on; only the section's own
	// options do.
	probe->type = "probe";
	uci::Option *o = uci::detail::find_option(*probe, "o");
	if (!o) {
		probe->options.emplace_back();
		o = &probe->options.back();
		o->name = "o";
	}
	o->type = uci::Option::STRING;
	// An existing o may carry list values, which would make the options compare unequal to a plain
	// string.
	o->values.clear();
	o->value = "v";
	if (!same(staged, want))
		fuzz::broken("staging changed more than the probe:\n%s\n---\n%s", shown(want).c_str(),
		             shown(staged).c_str());
	if (!ctx.commit("fuzz"))
		fuzz::broken("commit failed: %s", ctx.error().c_str());
	const uci::Package *committed = ctx.load("fuzz");
	if (!committed)
		fuzz::broken("committed package does not load: %s", ctx.error().c_str());
	// staged already equals the expected package, so a difference here comes from the commit or
	// the reload.
	if (!same(*committed, staged))
		fuzz::broken("commit changed the package:\n%s\n---\n%s", shown(staged).c_str(),
		             shown(*committed).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const std::string &root = fuzz::scratch_dir("uci");
	conf = root + "/config";
	save = root + "/save";
	// Only conf is created here, since write_file needs it; save is merely named.
	if (mkdir(conf.c_str(), 0755) < 0)
		fuzz::broken("cannot make %s", conf.c_str());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	round_trip(text);
	// Runs even if round_trip found the text unparsable, so loading a bad file is exercised as
	// well.
	commit_round_trip(text);
	return 0;
}
