"""The `uci` command of the staged root tree: its verbs, output and error
texts, staging and commit, quoting. The command takes its configuration and
save directories from -c and -P, so these cases run it on private
directories; a killed commit is staged with strace's fault injection."""

import os
import re
import shlex
import shutil
import stat
import subprocess

import pytest

import sandbox

UCI = str(sandbox.ROOTFS / "sbin" / "uci")
ASH = str(sandbox.ROOTFS / "bin" / "busybox")

BASE = """
config a 'one'
	option x '1'
	list l 'p'
	list l 'q'

config a
	option x 'anon0'

config b 'two'
	option y 'why'

config a
	option x 'anon1'
"""

HOSTILE = [
	"",
	"it's",
	"$(touch pwned)'\"",
	"`touch pwned` ; rm -rf / &",
	"back\\slash \\' \\\"",
	"line one\nline two\n",
	"#hash = sign.dot",
	"\t tabs and blanks \t",
]


class Store:
	def __init__(self, root):
		self.conf = root / "config"
		self.save = root / "save"
		self.conf.mkdir()

	def write(self, name, text, mode=0o644):
		p = self.conf / name
		p.write_text(text)
		p.chmod(mode)

	def read(self, name):
		return (self.conf / name).read_text()

	def argv(self, args):
		return [UCI, "-c", str(self.conf), "-P", str(self.save)] + list(args)

	def run(self, *args, input=None):
		return subprocess.run(self.argv(args), input=input, capture_output=True, text=True, timeout=30)


@pytest.fixture
def store(tmp_path):
	s = Store(tmp_path)
	s.write("t", BASE)
	return s


ANON = r"cfg[0-9a-f]{6}"

# Steps: (command line, exit status, standard output, standard error).
# An output given as re.compile(...) must match it whole; "cat FILE" compares
# a package file.
CASES = {
	"get": [
		("get t.one.x", 0, "1\n", ""),
		("get t.one", 0, "a\n", ""),
		("get t.one.l", 0, "p q\n", ""),
		("-d , get t.one.l", 0, "p,q\n", ""),
		("get t.@a[0].x", 0, "1\n", ""),
		("get t.@a[1].x", 0, "anon0\n", ""),
		("get t.@a[-1].x", 0, "anon1\n", ""),
		("get t.@a[-3].x", 0, "1\n", ""),
		("get t.@a[3].x", 1, "", "uci: Entry not found\n"),
		("get t.one.none", 1, "", "uci: Entry not found\n"),
		("get t.nosec", 1, "", "uci: Entry not found\n"),
		("get nopkg.one.x", 1, "", "uci: Entry not found\n"),
		("-q get t.one.none", 1, "", ""),
		("get t.bad-name.x", 1, "", "uci: Invalid argument\n"),
		("get t.one.bad-opt", 1, "", "uci: Invalid argument\n"),
		("get t.@a[x].x", 1, "", "uci: Invalid argument\n"),
		("get t.one.x.y", 1, "", "uci: Invalid argument\n"),
		("get t", 1, "", "uci: Invalid argument\n"),
	],
	"show": [
		("show t", 0, "t.one=a\nt.one.x='1'\nt.one.l='p' 'q'\nt.@a[1]=a\nt.@a[1].x='anon0'\n"
			"t.two=b\nt.two.y='why'\nt.@a[2]=a\nt.@a[2].x='anon1'\n", ""),
		("show t.two", 0, "t.two=b\nt.two.y='why'\n", ""),
		("show t.@a[-1].x", 0, "t.@a[2].x='anon1'\n", ""),
		("-X show t.@a[1]", 0, re.compile("t.(%s)=a\nt.\\1.x='anon0'\n" % ANON), ""),
		("show t.none", 1, "", "uci: Entry not found\n"),
		# Every package; a broken one is reported and the rest still shown.
		("show", 1, re.compile("t.one=a\n.*t.@a\\[2\\].x='anon1'\n", re.S),
			"uci: Parse error (invalid command) at line 3, byte 2\n"),
	],
	"set": [
		("set t.one.x=2", 0, "", ""),
		("set t.new=b", 0, "", ""),
		("set \"t.new.y=it's\"", 0, "", ""),
		("set t.one.l=single", 0, "", ""),
		("set t.two.y=", 0, "", ""),
		("set t.none.y=1", 1, "", "uci: Entry not found\n"),
		("set t.one.bad-opt=1", 1, "", "uci: Invalid argument\n"),
		("set t.bad-sec=b", 1, "", "uci: Invalid argument\n"),
		("set t.one.x", 1, "", "uci: Invalid argument\n"),
		("set nopkg.s=b", 1, "", "uci: Entry not found\n"),
		("changes t", 0, "t.one.x='2'\nt.new='b'\nt.new.y='it'\\''s'\nt.one.l='single'\n-t.two.y\n", ""),
		("get t.one.l", 0, "single\n", ""),
		("show t.two", 0, "t.two=b\n", ""),
		("cat t", 0, BASE, ""),
		("commit t", 0, "", ""),
		("changes", 0, "", ""),
		("cat t", 0, "\nconfig a 'one'\n\toption x '2'\n\toption l 'single'\n\nconfig a\n\toption x 'anon0'\n\n"
			"config b 'two'\n\nconfig a\n\toption x 'anon1'\n\nconfig b 'new'\n\toption y 'it'\\''s'\n\n", ""),
	],
	"lists": [
		("add_list t.one.l=r", 0, "", ""),
		("add_list t.two.y=second", 0, "", ""),
		("add_list t.two.fresh=1", 0, "", ""),
		("del_list t.one.l=p", 0, "", ""),
		("del_list t.one.l=absent", 0, "", ""),
		("del_list t.none.l=p", 1, "", "uci: Entry not found\n"),
		("add_list t.one=x", 1, "", "uci: Invalid argument\n"),
		("changes t", 0, "t.one.l+='r'\nt.two.y+='second'\nt.two.fresh+='1'\nt.one.l-='p'\n", ""),
		("get t.one.l", 0, "q r\n", ""),
		("show t.two", 0, "t.two=b\nt.two.y='why' 'second'\nt.two.fresh='1'\n", ""),
	],
	"add-delete-rename-reorder": [
		("add t c", 0, re.compile(ANON + "\n"), ""),
		("set t.@c[-1].z=new", 0, "", ""),
		("add t bad-type", 1, "", "uci: Invalid argument\n"),
		("add nopkg c", 1, "", "uci: Entry not found\n"),
		("delete t.@a[1]", 0, "", ""),
		("delete t.one.l", 0, "", ""),
		("delete t.one.l", 1, "", "uci: Entry not found\n"),
		("delete t.none", 1, "", "uci: Entry not found\n"),
		("rename t.two=deux", 0, "", ""),
		("rename t.deux.y=why2", 0, "", ""),
		("rename t.one=deux", 1, "", "uci: Duplicate entry\n"),
		("rename t.@a[-1]=last", 0, "", ""),
		("reorder t.last=0", 0, "", ""),
		("reorder t.last=x", 1, "", "uci: Invalid argument\n"),
		("show t", 0, "t.last=a\nt.last.x='anon1'\nt.one=a\nt.one.x='1'\nt.deux=b\nt.deux.why2='why'\n"
			"t.@c[0]=c\nt.@c[0].z='new'\n", ""),
		("commit t", 0, "", ""),
		("cat t", 0, "\nconfig a 'last'\n\toption x 'anon1'\n\nconfig a 'one'\n\toption x '1'\n\n"
			"config b 'deux'\n\toption why2 'why'\n\nconfig c\n\toption z 'new'\n\n", ""),
	],
	"revert": [
		("set t.one.x=2", 0, "", ""),
		("set t.two.y=3", 0, "", ""),
		("set t.two.z=4", 0, "", ""),
		("revert t.two.y", 0, "", ""),
		("changes t", 0, "t.one.x='2'\nt.two.z='4'\n", ""),
		("revert t.one", 0, "", ""),
		("changes t", 0, "t.two.z='4'\n", ""),
		("revert t", 0, "", ""),
		("changes t", 0, "", ""),
		("get t.two.y", 0, "why\n", ""),
		("revert t.bad-name", 1, "", "uci: Invalid argument\n"),
	],
	"export-import": [
		("export t", 0, "package t\n" + BASE + "\n", ""),
		("-n export t", 0, re.compile("package t\n\nconfig a 'one'\n.*\nconfig a '%s'\n\toption x 'anon0'\n.*" % ANON, re.S), ""),
		("import fresh < package fresh\nconfig s 'n'\n\toption o 'v w'\n", 0, "", ""),
		("get fresh.n.o", 0, "v w\n", ""),
		("-m import fresh < config s 'n'\n\toption p '2'\nconfig s 'm'\n", 0, "", ""),
		("show fresh", 0, "fresh.n=s\nfresh.n.o='v w'\nfresh.n.p='2'\nfresh.m=s\n", ""),
		("import fresh < config s 'n'\n", 0, "", ""),
		("show fresh", 0, "fresh.n=s\n", ""),
		("import < config s 'n'\n", 1, "", "uci: Invalid argument\n"),
		("import broken < config s\n\tnonsense x\n", 1, "", "uci: Parse error (invalid command) at line 2, byte 2\n"),
	],
	"batch": [
		("batch < set t.one.x='a b'\n# a comment\nadd_list t.one.l=\"it's\"\n\nget t.one.x\nset t.none.x=1\n"
			"get t.one.l\ncommit t\n", 1, "a b\np q it's\n", "uci: Entry not found\n"),
		("changes", 0, "", ""),
		("get t.one.x", 0, "a b\n", ""),
		("batch < set t.one.x='open\n", 1, "", "uci: Parse error (unterminated ') at line 1, byte 13\n"),
		("batch < frobnicate t\n", 1, "", "uci: Unknown command\n"),
	],
	"broken file": [
		("get bad.s.x", 1, "", "uci: Parse error (invalid command) at line 3, byte 2\n"),
		("set bad.s.x=1", 1, "", "uci: Parse error (invalid command) at line 3, byte 2\n"),
		("show bad", 1, "", "uci: Parse error (invalid command) at line 3, byte 2\n"),
	],
}


def check_output(got, want, what):
	if isinstance(want, re.Pattern):
		assert want.fullmatch(got), "%s: %r" % (what, got)
	else:
		assert got == want, what


@pytest.mark.parametrize("steps", CASES.values(), ids=CASES.keys())
def test_verbs(store, steps):
	store.write("bad", "\nconfig s 's'\n\tfoo bar\n")
	for line, rc, out, err in steps:
		cmd, _, data = line.partition(" < ")
		if cmd.startswith("cat "):
			check_output(store.read(cmd[4:]), out, line)
			continue
		r = store.run(*shlex.split(cmd), input=data if data else None)
		check_output(r.stdout, out, line)
		assert r.stderr == err, line
		assert r.returncode == rc, line


def test_usage(store):
	for args in ([], ["frobnicate"], ["get"], ["-Z", "show"]):
		r = store.run(*args)
		assert r.returncode == 255, args
		assert r.stderr.startswith("Usage: uci [<options>] <command> [<arguments>]\n"), args


def test_values_round_trip_and_show_reads_back_in_shell(store):
	"""Every value comes back unchanged from get, export+import, and from the
	shell reading `show`'s quoted form; nothing in it runs."""
	for i, v in enumerate(HOSTILE):
		assert store.run("set", "t.one.v%d=%s" % (i, v)).returncode == 0
		assert store.run("add_list", "t.two.l=%s" % v).returncode == 0
	assert store.run("commit", "t").returncode == 0
	exported = store.run("export", "t").stdout
	assert store.run("import", "copy", input=exported.replace("package t\n", "package copy\n")).returncode == 0
	for pkg in ("t", "copy"):
		for i, v in enumerate(HOSTILE):
			if v == "":
				# An empty value deletes the option.
				assert store.run("get", "%s.one.v%d" % (pkg, i)).returncode == 1
				continue
			assert store.run("get", "%s.one.v%d" % (pkg, i)).stdout == v + "\n"
			shown = store.run("show", "%s.one.v%d" % (pkg, i)).stdout
			prefix = "%s.one.v%d=" % (pkg, i)
			assert shown.startswith(prefix)
			word = shown[len(prefix):-1]
			r = subprocess.run([ASH, "sh", "-c", 'eval "v=$1"; printf %s "$v"', "sh", word],
				capture_output=True, text=True, cwd=store.conf)
			assert r.stdout == v
		shown = store.run("show", "%s.two.l" % pkg).stdout.split("=", 1)[1][:-1]
		r = subprocess.run([ASH, "sh", "-c", 'eval "set -- $1"; printf "[%s]" "$@"', "sh", shown],
			capture_output=True, text=True, cwd=store.conf)
		assert r.stdout == "".join("[%s]" % v for v in HOSTILE)
	assert not os.path.exists(store.conf / "pwned")


def mode(path):
	return stat.S_IMODE(os.stat(path).st_mode)


def test_private_save_directory_and_kept_file_mode(store):
	store.write("ipsec", "config remote 'vpn1'\n\toption pre_shared_key 'old'\n", 0o600)
	assert store.run("set", "ipsec.vpn1.pre_shared_key=new secret").returncode == 0
	assert mode(store.save) == 0o700
	assert mode(store.save / "ipsec") == 0o600
	assert store.run("commit", "ipsec").returncode == 0
	assert mode(store.conf / "ipsec") == 0o600
	assert "new secret" in store.read("ipsec")
	assert sorted(os.listdir(store.conf)) == ["ipsec", "t"]
	assert store.run("set", "t.one.x=2").returncode == 0
	assert store.run("commit").returncode == 0
	assert mode(store.conf / "t") == 0o644
	assert not os.path.exists(store.save / "t")


def big_package(tag, sections=400):
	return "".join("\nconfig item 's%d'\n\toption tag '%s'\n\toption pad '%s'\n" % (i, tag, "x" * 64)
		for i in range(sections))


def whole(text, tag):
	"""True when text is the complete package with every section's tag."""
	return text.count("option tag '%s'" % tag) == 400 and text.rstrip("\n").endswith("'%s'" % ("x" * 64))


STRACE = shutil.which("strace") or "strace"  # installed by tools/setup


@pytest.mark.parametrize("fault", [
	"write:when=2",        # killed half-way through the temporary file
	"fsync:when=1",        # killed before the temporary file is on disk
	"rename,renameat,renameat2:when=1",  # killed just before the rename
	"unlink,unlinkat:when=1",  # killed after the rename, before the staged file is cleared
])
def test_killed_commit_leaves_a_whole_file(store, fault):
	store.write("big", big_package("old"))
	r = store.run("batch", input="".join("set big.s%d.tag=new\n" % i for i in range(400)))
	assert r.returncode == 0, r.stderr
	syscalls, _, when = fault.partition(":")
	r = subprocess.run([STRACE, "-qq", "-o", "/dev/null", "-e", "trace=" + syscalls,
		"-e", "inject=%s:signal=KILL:%s" % (syscalls, when)] + store.argv(["commit", "big"]),
		capture_output=True, text=True, timeout=60)
	assert r.returncode != 0
	text = store.read("big")
	assert whole(text, "old") or whole(text, "new"), fault
	# What was staged is still there, or already in the file.
	assert store.run("commit", "big").returncode == 0
	assert whole(store.read("big"), "new")
	assert store.run("get", "big.s399.tag").stdout == "new\n"
	# The next commit also cleared the killed one's temporary file.
	assert sorted(os.listdir(store.conf)) == ["big", "t"]


def test_concurrent_commits_keep_every_change(store):
	"""Processes that stage and commit at the same time, some through the
	same save directory and some through their own: the file is always
	whole, and no committed change is lost."""
	store.write("big", big_package("old", 50))
	procs = []
	script = 'for i in 1 2 3 4 5; do "$@" set big.s$N.tag=n$N-$i && "$@" commit big || exit 1; done'
	for n in range(24):
		base = [UCI, "-c", str(store.conf), "-P", str(store.save if n % 2 else store.save.with_name("save%d" % n))]
		procs.append(subprocess.Popen([ASH, "sh", "-c", script, "sh"] + base,
			env={"N": str(n), "PATH": "/usr/bin:/bin"}, stderr=subprocess.PIPE, text=True))
	watch = 0
	while any(p.poll() is None for p in procs):
		text = store.read("big")
		# Before the first commit the file is still the fixture's own text,
		# so wholeness is judged by its content, not by the writer's layout.
		assert text.count("config item") == 50 and text.rstrip("\n").endswith("'%s'" % ("x" * 64))
		watch += 1
	for p in procs:
		assert p.wait() == 0, p.stderr.read()
	for n in range(24):
		assert store.run("get", "big.s%d.tag" % n).stdout == "n%d-5\n" % n
	for n in range(24, 50):
		assert store.run("get", "big.s%d.tag" % n).stdout == "old\n"
	assert [f for f in os.listdir(store.conf) if f.startswith(".")] == []
