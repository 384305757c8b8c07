"""The `ubus` command against the bus daemon, both at their router paths in
the sandbox, with the test peer ubus_testd serving objects."""

import re
import shlex

import pytest

import sandbox

TESTD = sandbox.BUILD / "platform" / "bus" / "ubus_testd"

START = """
/sbin/ubusd 2>/tmp/ubusd.err &
i=0
while [ ! -S /var/run/ubus.sock ] && [ "$i" -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
for obj in test slow stale victim; do
	/usr/bin/ubus_testd "$obj" >>/tmp/testd.out 2>&1 &
done
ubus -t 10 wait_for test slow stale victim && : >/tmp/bus-ready
trap 'exit 0' TERM INT
sleep 2147483647 &
wait
"""


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	layer = sandbox.layer(tmp_path_factory.mktemp("bus"),
		files={"/usr/bin/ubus_testd": TESTD.read_bytes()},
		modes={"/usr/bin/ubus_testd": 0o755})
	box = sandbox.Sandbox(layers=[layer], boot=False).start(cmd=START)
	try:
		assert box.wait_for("/tmp/bus-ready", timeout=20), box.exec("cat /tmp/ubusd.err /tmp/testd.out").stdout
		yield box
	finally:
		box.stop()


def ubus(sb, *args, timeout=30):
	return sb.exec(["ubus"] + list(args), timeout=timeout)


CALLS = [
	# (name, arguments of `ubus`, exit status, standard output, standard error)
	("echo", ["call", "test", "echo", '{"a":"x/y","n":-3,"b":true,"l":[1,"2"],"o":{}}'], 0,
		'{\n\t"a": "x\\/y",\n\t"n": -3,\n\t"b": true,\n\t"l": [\n\t\t1,\n\t\t"2"\n\t],\n\t"o": {\n\t}\n}\n', ""),
	("string_field_stays_string", ["call", "test", "message", '{"text":"[ { \\"rssi\\": 0 } ]"}'], 0,
		'{\n\t"message": "[ { \\"rssi\\": 0 } ]"\n}\n', ""),
	("no_arguments", ["call", "test", "echo"], 0, "{\n}\n", ""),
	("two_tables", ["call", "test", "two"], 0, '{\n\t"n": 1\n}\n{\n\t"n": 2\n}\n', ""),
	("object_not_found", ["call", "nosuch", "echo"], 4, "", "Command failed: Not found\n"),
	("method_not_found", ["call", "test", "nosuch"], 3, "", "Command failed: Method not found\n"),
	("handler_status", ["call", "test", "fail", '{"status":6}'], 6, "", "Command failed: Permission denied\n"),
	("bad_json", ["call", "test", "echo", "{bad"], 2, "", "Failed to parse message data\n"),
	("json_not_an_object", ["call", "test", "echo", "[1,2]"], 2, "", "Failed to parse message data\n"),
	("timeout", ["-t", "1", "call", "slow", "sleep", '{"ms":2500,"tag":"t"}'], 7, "",
		"Command failed: Request timed out\n"),
	("send_bad_json", ["send", "x", "nope"], 2, "", "Failed to parse message data\n"),
	("no_daemon", ["-s", "/tmp/none.sock", "list"], 10, "", "Failed to connect to ubus\n"),
	("list_not_found", ["list", "nosuch*"], 4, "", "Command failed: Not found\n"),
	("list_pattern", ["list", "sl*"], 0, "slow\n", ""),
]


@pytest.mark.parametrize("args,status,out,err", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_call_output_and_status(sb, args, status, out, err):
	r = ubus(sb, *args)
	assert (r.returncode, r.stdout, r.stderr) == (status, out, err)


@pytest.mark.parametrize("args", [[], ["bogus"], ["call", "test"], ["-t", "x", "list"]],
	ids=["nothing", "unknown_command", "call_without_method", "bad_timeout"])
def test_usage_errors(sb, args):
	r = ubus(sb, *args)
	assert r.returncode == 1
	assert r.stderr.startswith("Usage: ubus")


def test_list_and_list_verbose(sb):
	r = ubus(sb, "list")
	assert r.returncode == 0
	assert r.stdout.splitlines() == sorted(r.stdout.splitlines())
	assert {"test", "slow", "stale"} <= set(r.stdout.split())
	for args in (["list", "-v", "test"], ["-v", "list", "test"]):
		r = ubus(sb, *args)
		assert r.returncode == 0, r.stderr
		lines = r.stdout.splitlines()
		assert re.fullmatch(r"'test' @[0-9a-f]{8}", lines[0])
		assert lines[1:] == ['\t"%s":{}' % m for m in
			("echo", "message", "sleep", "calls", "fail", "two", "exit")]


def test_listen_prints_matching_events_one_per_line(sb):
	# Probes are sent until the listener shows that it is registered.
	script = """
	ubus -t 4 listen 'config.*' probe >/tmp/listen.out &
	i=0
	while ! grep -q probe /tmp/listen.out 2>/dev/null && [ "$i" -lt 100 ]; do
		ubus send probe; sleep 0.05; i=$((i + 1))
	done
	ubus send config.change '{"package":"network"}'
	ubus send network.interface '{"interface":"wan"}'
	ubus send config.x
	wait
	grep -v probe /tmp/listen.out
	"""
	r = sb.exec(script, timeout=30)
	assert r.returncode == 0, r.stderr
	assert r.stdout == ('{ "config.change": { "package": "network" } }\n'
		'{ "config.x": { } }\n')


def test_wait_for(sb):
	r = ubus(sb, "-t", "1", "wait_for", "test", "nothere")
	assert (r.returncode, r.stderr) == (7, "Command failed: Request timed out\n")
	assert ubus(sb, "wait_for", "test", "slow").returncode == 0
	script = """
	( sleep 0.5; exec /usr/bin/ubus_testd later >/dev/null ) &
	ubus -t 10 wait_for test later; echo "status $?"
	ubus call later echo '{"up":1}'
	ubus call later exit
	"""
	r = sb.exec(script, timeout=30)
	assert r.stdout.startswith('status 0\n{\n\t"up": 1\n}\n'), r.stdout + r.stderr


def test_stale_calls_at_a_slow_object_do_not_block_others(sb):
	# Three calls give up while the object blocks; another object answers
	# meanwhile; then the slow object serves the stale calls in order.
	script = """
	for t in 1 2 3; do ubus -t 1 call stale sleep "{\\"ms\\":1500,\\"tag\\":$t}"; echo "status $?"; done
	ubus call test echo '{"quick":1}'
	ubus call stale calls
	"""
	r = sb.exec(script, timeout=60)
	assert r.stdout == ("status 7\n" * 3 + '{\n\t"quick": 1\n}\n'
		'{\n\t"tags": [\n\t\t1,\n\t\t2,\n\t\t3\n\t]\n}\n'), r.stdout + r.stderr
	assert r.stderr == "Command failed: Request timed out\n" * 3


def test_dying_client_loses_its_objects(sb):
	r = ubus(sb, "call", "victim", "exit")
	assert (r.returncode, r.stderr) == (5, "Command failed: No response\n")
	r = ubus(sb, "list")
	assert "victim" not in r.stdout.split()
	assert {"test", "slow", "stale"} <= set(r.stdout.split())
	assert ubus(sb, "call", "victim", "echo").returncode == 4


def test_own_socket_path(sb):
	r = sb.exec("""
	/sbin/ubusd -s /tmp/second.sock & pid=$!
	i=0; while [ ! -S /tmp/second.sock ] && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
	/usr/bin/ubus_testd -s /tmp/second.sock only >/dev/null &
	ubus -s /tmp/second.sock -t 5 wait_for only
	ubus -s /tmp/second.sock list
	kill "$pid"
	""")
	assert r.stdout == "only\n", r.stderr
