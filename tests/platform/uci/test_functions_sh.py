"""/lib/functions.sh and /lib/config/uci.sh under the router's shell
(BusyBox ash) in the sandbox, on /etc/config and /tmp/.uci at their real
paths: values come back byte for byte and nothing in them runs."""

import pytest

import sandbox

HOSTILE = [
	"$(touch /tmp/pwned)'\"",
	"`touch /tmp/pwned`",
	"a; touch /tmp/pwned; b",
	"it's \\ back\\slash",
	"line one\nline two",
	"  blanks  and\ttabs ",
	"*",
	"-n",
	"${HOME} $PATH",
]

BOOLS = {"1": "1", "on": "1", "true": "1", "yes": "1", "enabled": "1",
	"0": "0", "off": "0", "false": "0", "no": "0", "disabled": "0",
	"maybe": "D", "TRUE": "D", "": "D"}


def q(v):
	return "'" + v.replace("'", "'\\''") + "'"


TEST_CONFIG = "".join([
	"config kind 'first'\n",
	"".join("\toption h%d %s\n" % (i, q(v)) for i, v in enumerate(HOSTILE)),
	"\toption empty ''\n\toption zero '0'\n",
	"".join("\tlist items %s\n" % q(v) for v in HOSTILE),
	"\nconfig kind\n\toption name 'anon'\n",
	"\nconfig other 'mid'\n",
	"".join("\toption b%d %s\n" % (i, q(v)) for i, v in enumerate(BOOLS)),
	"\nconfig kind 'last'\n\toption name 'last'\n",
])


@pytest.fixture(scope="module")
def base(tmp_path_factory):
	return sandbox.layer(tmp_path_factory.mktemp("functions"), {
		"/etc/config/test": TEST_CONFIG,
		"/etc/config/secret": "config remote 'vpn'\n\toption key 'k'\n",
	}, {"/etc/config/secret": 0o600})


def sh(script, layers, **kw):
	r = sandbox.run(". /lib/functions.sh\n" + script, layers=layers, **kw)
	assert r.stderr == "", r.stderr
	return r


def test_values_come_back_unchanged_and_run_nothing(base):
	script = "config_load test || exit 9\n"
	for i in range(len(HOSTILE)):
		script += 'config_get v first h%d; printf "<%%s>\\n" "$v"\n' % i
	script += 'item() { printf "[%s|%s]\\n" "$1" "$2"; }\n'
	script += "config_list_foreach first items item extra\n"
	script += 'config_get v first items; printf "{%s}\\n" "$v"\n'
	script += 'printf "%s\\n" "$(uci_get test first h0)"\n'
	script += "[ -e /tmp/pwned ] && echo RAN\n"
	r = sh(script, [base])
	want = "".join("<%s>\n" % v for v in HOSTILE)
	want += "".join("[%s|extra]\n" % v for v in HOSTILE)
	want += "{%s}\n" % " ".join(HOSTILE)
	want += HOSTILE[0] + "\n"
	assert r.stdout == want


# (call, printed value or status) after config_load test.
GET_CASES = [
	("config_get v first zero d", "0"),
	("config_get v first empty d", "d"),
	("config_get v first missing d", "d"),
	("config_get v first missing", ""),
	("config_get v nosuch name d", "d"),
	("config_get v last name", "last"),
	("config_get v first TYPE", "kind"),
	("config_get v 'a;touch /tmp/pwned' x d", "d"),
	("config_get v '$(touch /tmp/pwned)' x d", "d"),
	("config_get 'v;touch /tmp/pwned' first zero", "status 1"),
	("config_set first zero new; config_get v first zero", "new"),
	("config_set first 'x;touch /tmp/pwned' 1", "status 1"),
] + [("config_get_bool v mid b%d D" % i, want) for i, want in enumerate(BOOLS.values())] + [
	("config_get_bool v mid missing 1", "1"),
	("config_get_bool v mid missing", ""),
]


def test_config_get_defaults_and_booleans(base):
	script = "config_load test || exit 9\n"
	for call, _ in GET_CASES:
		script += 'v=unset; if %s; then printf "%%s\\n" "$v"; else echo "status $?"; fi\n' % call
	script += "config_get first zero\nconfig_get first items >/dev/null\n"
	script += "[ -e /tmp/pwned ] && echo RAN\n"
	r = sh(script, [base])
	assert r.stdout.split("\n")[:-1] == [w for _, w in GET_CASES] + ["new"]


def test_config_foreach_order_types_and_arguments(base):
	r = sh("""
config_load test || exit 9
each() { config_get t "$1" TYPE; printf '%s %s [%s] [%s]\\n' "$1" "$t" "$2" "$3"; }
config_foreach each kind 'x y' '$(touch /tmp/pwned)'
config_foreach each
echo "$CONFIG_NUM_SECTIONS"
# The generated name reaches the same section through the command.
anon=$(config_foreach echo kind | sed -n 2p)
uci get "test.$anon.name"
uci show test.@kind[1] | head -1
config_load nosuch; echo "missing package: $? [$CONFIG_SECTIONS]"
[ -e /tmp/pwned ] && echo RAN
""", [base])
	lines = r.stdout.split("\n")
	anon = lines[1].split(" ")[0]
	assert anon.startswith("cfg") and len(anon) == 9
	assert lines == [
		"first kind [x y] [$(touch /tmp/pwned)]",
		"%s kind [x y] [$(touch /tmp/pwned)]" % anon,
		"last kind [x y] [$(touch /tmp/pwned)]",
		"first kind [] []", "%s kind [] []" % anon, "mid other [] []", "last kind [] []",
		"4", "anon", "test.@kind[1]=kind", "missing package: 1 []", ""]


def test_changes_through_uci_functions(base):
	r = sh("""
uci_set test first zero 'it'"'"'s $(x)' || echo set failed
uci_add test kind; echo "added=${CONFIG_SECTION%??????}"
uci_set test "$CONFIG_SECTION" name fresh
uci_add test other named; echo "named=$CONFIG_SECTION"
uci_add_list test named l 'a b'
uci_add_list test named l c
uci_remove_list test named l c
uci_remove test first empty
uci_remove test last
uci_set test nosuch x 1 || echo "missing section: $?"
ls -ld /tmp/.uci /tmp/.uci/test | cut -c1-10
# Staged changes are what config_load sees; the file is unchanged.
config_load test
config_get v first zero; echo "zero=$v"
config_get v first empty gone; echo "empty=$v"
echo "sections=$(echo "$CONFIG_SECTIONS" | sed 's/cfg[0-9a-f]*/ANON/g')"
grep -c "option zero '0'" /etc/config/test
uci_commit test
uci_set secret vpn key 'new'
uci_commit secret
ls /tmp/.uci
ls -l /etc/config/secret | cut -c1-10
uci_get test named l
uci_get test first zero
uci -q get test.first.empty || echo "empty removed"
uci_get test nosuch name dflt
config_load test
config_get v first zero; echo "zero=$v"
""", [base])
	assert r.stdout.split("\n") == [
		"added=cfg",
		"named=named",
		"missing section: 1",
		"drwx------", "-rw-------",
		"zero=it's $(x)",
		"empty=gone",
		"sections=first ANON mid ANON named",
		"1",
		"-rw-------",
		"a b",
		"it's $(x)",
		"empty removed",
		"dflt",
		"zero=it's $(x)",
		""]


def test_helpers(base, tmp_path):
	lay = sandbox.layer(tmp_path, {
		"/tmp/sysinfo/board_name": "talvec,vt-47\n",
		"/lib/things/a.sh": "A=loaded\n",
		"/lib/things/b.sh": "B=\"$A too\"\n",
		"/lib/things/c.txt": "C=no\n",
	})
	script = r"""
append L one; append L 'two $(x)'; append L three ,; echo "$L"
E=; append E x; echo "[$E]"
list_contains L one && echo yes-one
list_contains L two && echo yes-two
list_contains L thr || echo no-thr
list_contains L '*' || echo no-star
W='a * b'; list_contains W '*' && echo yes-star
append 'L;touch /tmp/pwned' x || echo "bad name: $?"
list_contains 'L;touch /tmp/pwned' x || echo "bad list: $?"
include /lib/things; echo "$A|$B|${C-unset}"
board_name
rm /tmp/sysinfo/board_name; board_name
[ -e /tmp/pwned ] && echo RAN
"""
	r = sh(script, [base, lay])
	assert r.stdout.split("\n") == [
		"one two $(x),three", "[x]", "yes-one", "yes-two", "no-thr", "no-star", "yes-star",
		"bad name: 1", "bad list: 1", "loaded|loaded too|unset", "talvec,vt-47", "generic", ""]


def test_uci_apply_defaults(base, tmp_path):
	lay = sandbox.layer(tmp_path, {
		"/etc/uci-defaults/10_set": "uci set test.first.zero=from-defaults\nDEFAULTS_VAR=leaked\n",
		"/etc/uci-defaults/20_fails": "uci set test.mid.x=1\nexit 1\n",
		"/etc/uci-defaults/30_exits": "exit 0\necho never\n",
		"/etc/uci-defaults/40 after": "pwd >/tmp/cwd\nuci add_list test.last.l=after\n",
	})
	r = sh("""
uci_apply_defaults; echo "status $?"
echo "[${DEFAULTS_VAR-}]"
ls /etc/uci-defaults
cat /tmp/cwd
uci changes
uci get test.first.zero
grep -c from-defaults /etc/config/test
uci get test.last.l
uci get test.mid.x
""", [base, lay])
	assert r.stdout.split("\n") == [
		"status 0", "[]", "20_fails", "/etc/uci-defaults", "from-defaults", "1", "after", "1", ""]
