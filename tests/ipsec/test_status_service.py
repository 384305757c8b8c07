"""ipsec-status on the bus: `status` and `statusall` reply strongSwan's
`ipsec status` / `ipsec statusall` output, cut at 4023 and 4095 characters
and read to its end; the empty text while the IKE daemon is stopped."""

import json

import pytest

import sandbox

# A stand-in for strongSwan's command: prints what /tmp/ipsec.out holds,
# counts its runs with their arguments, and notes that it wrote everything.
FAKE_IPSEC = """#!/bin/sh
echo "$*" >>/tmp/ipsec.calls
rm -f /tmp/ipsec.done
[ -f /tmp/ipsec.out ] && cat /tmp/ipsec.out
: >/tmp/ipsec.done
"""


def call(sb, method, args=None, timeout=10):
	cmd = ["ubus", "-t", str(timeout), "call", "ipsec-status", method]
	if args is not None:
		cmd.append(json.dumps(args))
	r = sb.exec(cmd, timeout=timeout + 10)
	return r


def message(sb, method, args=None):
	r = call(sb, method, args)
	assert r.returncode == 0, r.stderr
	reply = json.loads(r.stdout)
	assert list(reply) == ["message"]
	return reply["message"]


def wait_object(sb):
	assert sandbox.poll(lambda: sb.exec(["ubus", "list", "ipsec-status"]).returncode == 0), \
		sb.exec("logread; cat /tmp/boot.log").stdout


@pytest.fixture(scope="module")
def fake(tmp_path_factory):
	lay = sandbox.layer(tmp_path_factory.mktemp("fake"), {"/usr/sbin/ipsec": FAKE_IPSEC,
		"/tmp/luci-indexcache/index": "x", "/tmp/luci-modulecache": "x"}, {"/usr/sbin/ipsec": 0o755})
	with sandbox.Sandbox(layers=[lay], boot=True) as s:
		wait_object(s)
		yield s


def set_output(sb, text):
	sb.exec("cat >/tmp/ipsec.out; rm -f /tmp/ipsec.calls", input=text, check=True)


LONG_LINE = "".join(chr(ord("a") + i % 26) for i in range(300)) + "\n"
FIVE_THOUSAND = ("Security Associations (1 up, 0 connecting):\n" * 200)[:5000]


@pytest.mark.parametrize("output,method,expected", [
	("", "status", ""),
	("Routed Connections:\n  a{1}:  ROUTED\n", "status", "Routed Connections:\n  a{1}:  ROUTED\n"),
	(LONG_LINE + "end\n", "status", LONG_LINE + "end\n"),
	(FIVE_THOUSAND, "status", FIVE_THOUSAND[:4023]),
	(FIVE_THOUSAND, "statusall", FIVE_THOUSAND[:4095]),
	("x" * 200000, "statusall", "x" * 4095),
], ids=["empty", "lines", "line_of_300", "status_cut", "statusall_cut", "drained"])
def test_reply_is_the_output_cut_at_its_size(fake, output, method, expected):
	set_output(fake, output)
	assert message(fake, method) == expected
	# the command wrote everything: its output was read to the end
	assert fake.exists("/tmp/ipsec.done")
	assert fake.read("/tmp/ipsec.calls") == method + "\n"


def test_arguments_are_ignored_and_every_call_runs_the_command(fake):
	set_output(fake, "one\n")
	assert message(fake, "status", {"name": "x; reboot"}) == "one\n"
	assert message(fake, "statusall", {"n": 1}) == "one\n"
	assert fake.read("/tmp/ipsec.calls") == "status\nstatusall\n"


def test_popen_failure_ends_the_program_without_a_reply(fake):
	# With no descriptor left for the pipe, popen fails: "popen: ..." and
	# status 1, the call gets no reply. The limit that leaves the bus
	# connection working but no pipe is found by trying.
	fake.exec("/etc/init.d/ipsec-status stop", check=True)
	assert sandbox.poll(lambda: fake.exec(["ubus", "list", "ipsec-status"]).returncode != 0)
	for limit in range(4, 16):
		fake.exec("rm -f /tmp/st.rc /tmp/st.pid; ( (ulimit -n %d; exec /usr/bin/ipsec-status) "
			"</dev/null >/tmp/st.out 2>&1 & echo $! >/tmp/st.pid; wait $!; echo $? >/tmp/st.rc ) "
			"</dev/null >/dev/null 2>&1 &" % limit, check=True)
		sandbox.poll(lambda: fake.exec(["ubus", "list", "ipsec-status"]).returncode == 0
			or fake.exists("/tmp/st.rc"), timeout=5)
		if fake.exists("/tmp/st.rc"):
			continue
		r = call(fake, "status", timeout=3)
		if r.returncode == 0:
			fake.exec("kill $(cat /tmp/st.pid)")
			sandbox.poll(lambda: fake.exists("/tmp/st.rc"), timeout=5)
			continue
		assert sandbox.poll(lambda: fake.exists("/tmp/st.rc"), timeout=5)
		assert fake.read("/tmp/st.rc").strip() == "1"
		assert fake.read("/tmp/st.out").startswith("popen: ")
		break
	else:
		pytest.fail("no descriptor limit made popen fail")
	fake.exec("/etc/init.d/ipsec-status start", check=True)
	wait_object(fake)


def test_without_bus():
	r = sandbox.run(["/usr/bin/ipsec-status"], timeout=30)
	assert r.returncode == 255
	assert r.stderr == "Failed to connect to ubus\n"


def test_first_boot_script_cleared_the_web_caches(fake):
	assert not fake.exists("/tmp/luci-indexcache")
	assert not fake.exists("/tmp/luci-modulecache")
	# it ended with status 0, so the platform removed it
	assert not fake.exists("/etc/uci-defaults/ipsec-status")


def test_package_change_restarts_the_service(fake):
	def pid():
		r = fake.exec("pidof ipsec-status")
		return r.stdout.strip()
	before = sandbox.poll(pid)
	fake.exec("uci set ipsec.x=remote && uci commit ipsec && reload_config", check=True)
	assert sandbox.poll(lambda: pid() not in ("", before))
	wait_object(fake)
