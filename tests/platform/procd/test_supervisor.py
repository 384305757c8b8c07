"""The service manager's instances: respawn limits, output to the system log,
reload restarting only what changed, stop with SIGTERM and then SIGKILL."""

import json
import time

import pytest

from conftest import TESTD, alive, instances, lines, services, wait_until
from sandbox import Sandbox, layer

# Instances of `crashy`: name, respawn (threshold timeout retry, or "-" for
# none), mode of the test program.
CRASHY = [
	("r2", "3600 0 2", "exit3"),
	("status0", "3600 0 1", "exit0"),
	("norespawn", "-", "exit1"),
	("slow", "3600 1 1", "exit0"),
]

# Instances of `talk`: program (its log tag), stdout, stderr, mode.
TALK = [
	("talk_both", "1", "1", "talk"),
	("talk_out", "1", "0", "talk"),
	("talk_none", "0", "0", "talk"),
	("talk_partial", "1", "0", "partial"),
]

SCRIPTS = {
	"/etc/init.d/crashy": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	while read -r n mode respawn; do
		procd_open_instance "$n"
		procd_set_param command /usr/bin/testd "$n" "$mode"
		[ "$respawn" = - ] || procd_set_param respawn $respawn
		procd_close_instance
	done </etc/crashy.list
}
""",
	"/etc/init.d/talk": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	while read -r prog out err mode; do
		procd_open_instance "$prog"
		procd_set_param command "/usr/bin/$prog" "$prog" "$mode"
		procd_set_param stdout "$out"
		procd_set_param stderr "$err"
		procd_close_instance
	done </etc/talk.list
}
""",
	# One instance per line of /etc/testsvc.list: name, argument, value of
	# VAL in its environment, watched file ("-": none).
	"/etc/init.d/testsvc": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	while read -r n arg val watch; do
		procd_open_instance "$n"
		procd_set_param command /usr/bin/testd "$n" idle "$arg"
		procd_set_param env "VAL=$val"
		[ "$watch" = - ] || procd_set_param file "$watch"
		procd_close_instance
	done </etc/testsvc.list
}
""",
	"/etc/init.d/stopper": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	procd_open_instance polite
	procd_set_param command /usr/bin/testd polite polite
	procd_set_param pidfile /var/run/polite.pid
	procd_close_instance
	procd_open_instance stubborn
	procd_set_param command /usr/bin/testd stubborn stubborn
	procd_set_param term_timeout 1
	procd_close_instance
}
""",
}


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	files = dict(SCRIPTS)
	files["/usr/bin/testd"] = TESTD
	for prog, *_ in TALK:
		files["/usr/bin/" + prog] = TESTD
	files["/etc/crashy.list"] = "".join("%s %s %s\n" % (n, m, r) for n, r, m in CRASHY)
	files["/etc/talk.list"] = "".join("%s %s %s %s\n" % c for c in TALK)
	modes = {p: 0o755 for p in files if p.startswith(("/etc/init.d/", "/usr/bin/"))}
	box = Sandbox(layers=[layer(tmp_path_factory.mktemp("procd"), files, modes)])
	box.start()
	yield box
	box.stop()


def settled(inst):
	"""True once an instance has ended for good."""
	if inst.get("running"):
		return False
	if "respawn" in inst:
		return inst.get("gave_up", False)
	return "exit_code" in inst


@pytest.fixture(scope="module")
def crashy(sb):
	r = sb.exec("/etc/init.d/crashy start")
	assert r.returncode == 0, r.stderr
	return wait_until(lambda: (lambda i: len(i) == len(CRASHY) and all(map(settled, i.values())) and i)(
		instances(sb, "crashy")), timeout=30, what="crashy's instances to settle")


@pytest.mark.parametrize("name,respawn,runs", [
	("r2", True, 3),         # first run and two respawns, then it gives up
	("status0", True, 2),    # an end with status 0 respawns too
	("norespawn", False, 1),
	("slow", True, 2),
])
def test_respawn_limits(sb, crashy, name, respawn, runs):
	inst = crashy[name]
	assert len(lines(sb, "/tmp/runs." + name)) == runs
	assert inst.get("gave_up", False) == respawn
	assert ("respawn" in inst) == respawn


def test_respawn_waits_for_its_timeout(sb, crashy):
	starts = [float(l.split()[1]) for l in lines(sb, "/tmp/runs.slow")]
	assert 0.9 <= starts[1] - starts[0] < 30


def test_giving_up_is_logged(sb, crashy):
	log = sb.exec("logread").stdout
	assert "crashy r2 ended 3 times in a row within 3600 s of its start, no more respawns" in log
	assert "crashy status0 ended with status 0, respawning in 0 s" in log


def test_output_goes_to_the_log_by_program_name(sb):
	assert sb.exec("/etc/init.d/talk start").returncode == 0
	wait_until(lambda: len(lines(sb, "/tmp/runs.talk_none")) == 1, what="talk's instances")
	expect = {
		"daemon.info talk_both: out line of talk_both": True,
		"daemon.err talk_both: err line of talk_both": True,
		"daemon.info talk_out: out line of talk_out": True,
		"err line of talk_out": False,
		"line of talk_none": False,
		"daemon.info talk_partial: partial line of talk_partial": True,
	}
	wanted = [t for t, shown in expect.items() if shown]
	log = wait_until(lambda: (lambda l: all(t in l for t in wanted) and l)(sb.exec("logread").stdout),
		what="the instances' lines in the log")
	for text, shown in expect.items():
		assert (text in log) == shown, text


# name, line before, line after (None: absent), what becomes of the instance
RELOAD = [
	("same", "same a x -", "same a x -", "kept"),
	("command", "command a x -", "command b x -", "restarted"),
	("env", "env a x -", "env a y -", "restarted"),
	("file_same", "file_same a x /etc/w1", "file_same a x /etc/w1", "kept"),
	("file_changed", "file_changed a x /etc/w2", "file_changed a x /etc/w2", "restarted"),
	("gone", "gone a x -", None, "stopped"),
	("new", None, "new a x -", "started"),
]


def test_reload_restarts_only_what_changed(sb):
	def write(path, text):
		assert sb.exec(["sh", "-c", 'printf "%s" "$1" >"$2"', "sh", text, path]).returncode == 0

	write("/etc/w1", "one\n")
	write("/etc/w2", "two\n")
	write("/etc/testsvc.list", "".join(b + "\n" for _, b, _, _ in RELOAD if b))
	assert sb.exec("/etc/init.d/testsvc start").returncode == 0
	before = wait_until(lambda: (lambda i: all(x.get("running") for x in i.values()) and len(i) == 6 and i)(
		instances(sb, "testsvc")), what="testsvc's instances")

	write("/etc/w1", "one\n")        # written again, same content
	write("/etc/w2", "two, changed\n")
	write("/etc/testsvc.list", "".join(a + "\n" for _, _, a, _ in RELOAD if a))
	assert sb.exec("/etc/init.d/testsvc reload").returncode == 0
	after = wait_until(lambda: (lambda i: set(i) == {n for n, _, a, _ in RELOAD if a}
		and all(x.get("running") for x in i.values()) and i)(instances(sb, "testsvc")),
		what="testsvc's instances after the reload")

	for name, _, _, fate in RELOAD:
		if fate == "kept":
			assert after[name]["pid"] == before[name]["pid"], name
		elif fate == "restarted":
			assert after[name]["pid"] != before[name]["pid"], name
			assert not alive(sb, before[name]["pid"]), name
		elif fate == "stopped":
			assert name not in after
			assert not alive(sb, before[name]["pid"])
		elif fate == "started":
			assert name not in before and after[name]["running"]
	assert "VAL=y" in sb.exec(["cat", "/proc/%d/environ" % after["env"]["pid"]]).stdout.replace("\0", "\n")


def test_stop_sends_sigterm_then_sigkill(sb):
	assert sb.exec("/etc/init.d/stopper start").returncode == 0
	inst = wait_until(lambda: (lambda i: len(i) == 2 and all(x.get("running") for x in i.values()) and i)(
		instances(sb, "stopper")), what="stopper's instances")
	assert sb.read("/var/run/polite.pid").strip() == str(inst["polite"]["pid"])

	t0 = time.monotonic()
	r = sb.exec("/etc/init.d/stopper stop")
	took = time.monotonic() - t0
	assert r.returncode == 0, r.stderr
	# stop returns once both have ended: the polite one on SIGTERM, the
	# stubborn one, which ignores it, by SIGKILL after its grace time (1 s).
	assert 0.9 <= took < 15
	for name in ("polite", "stubborn"):
		assert not alive(sb, inst[name]["pid"]), name
		assert lines(sb, "/tmp/term." + name) == ["term"], name
	assert "stopper" not in services(sb)
	assert not sb.exists("/var/run/polite.pid")
	log = sb.exec("logread").stdout
	assert "stopper stubborn did not end within 1 s of SIGTERM, sending SIGKILL" in log
	assert "stopper polite did not end" not in log


def test_values_reach_the_instance_unchanged(sb):
	hostile = ["$(touch /tmp/pwned)", "a'b\"c", "x y", "", "`id`;\\n"]
	args = " ".join("'%s'" % a.replace("'", "'\\''") for a in hostile)
	script = r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	procd_open_instance
	procd_set_param command /bin/sh -c 'while :; do sleep 1; done' hostile %s
	procd_set_param env 'V=$(touch /tmp/pwned) "q"'
	procd_append_param env W=2
	procd_close_instance
}
""" % args
	r = sb.exec(["sh", "-c", 'cat >/etc/init.d/hostile && chmod 755 /etc/init.d/hostile && '
		'/etc/init.d/hostile start'], input=script)
	assert r.returncode == 0, r.stderr
	inst = wait_until(lambda: instances(sb, "hostile").get("instance1", {}).get("running")
		and instances(sb, "hostile")["instance1"], what="the hostile instance")
	pid = inst["pid"]
	argv = sb.exec(["cat", "/proc/%d/cmdline" % pid]).stdout.split("\0")[:-1]
	assert argv == ["/bin/sh", "-c", "while :; do sleep 1; done", "hostile"] + hostile
	env = sb.exec(["cat", "/proc/%d/environ" % pid]).stdout.split("\0")
	assert 'V=$(touch /tmp/pwned) "q"' in env and "W=2" in env
	assert not sb.exists("/tmp/pwned")
	assert sb.exec("/etc/init.d/hostile stop").returncode == 0


def ubus_call(sb, method, args):
	r = sb.exec(["ubus", "call", "service", method, json.dumps(args)])
	return r.returncode


# The bus methods as the start scripts use them: (method, arguments, exit
# status of the call, instances that run afterwards; None: not listed).
A = {"command": ["/usr/bin/testd", "direct_a", "idle"]}
B = {"command": ["/usr/bin/testd", "direct_b", "idle"]}
DIRECT = [
	("set", {"name": "direct", "instances": {"a": A}}, 0, ["a"]),
	("add", {"name": "direct", "instances": {"b": B}}, 0, ["a", "b"]),
	("set", {"name": "direct", "instances": {"b": B}}, 0, ["b"]),
	("set", {"name": "direct", "instances": {"c": {"command": []}}}, 2, ["b"]),
	("set", {"name": "bad name", "instances": {}}, 2, ["b"]),
	("delete", {"name": "direct", "instance": "b"}, 0, []),
	("delete", {"name": "direct", "instance": "b"}, 4, []),
	("delete", {"name": "direct"}, 0, None),
	("delete", {"name": "direct"}, 4, None),
]


def test_bus_methods(sb):
	for i, (method, args, status, running) in enumerate(DIRECT):
		assert ubus_call(sb, method, args) == status, (i, method, args)
		if running is None:
			wait_until(lambda: "direct" not in services(sb), what="direct to go")
			continue
		wait_until(lambda: sorted(n for n, x in instances(sb, "direct").items() if x.get("running")) == running
			and len(instances(sb, "direct")) == len(running), what="step %d" % i)
