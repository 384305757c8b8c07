"""/etc/hotplug.d/tty/30-cellular: tty events mark the `cellular` interfaces on
that tty available (after a network restart) or unavailable, as the network
daemon records them. The interfaces do not start by themselves here, so the
records show the script's calls alone."""

import pytest

from datalink_lib import Router, iface, network

NET = network(
	iface("L2", "cellular", device="/dev/ttyUSB2", auto="0"),
	iface("L2b", "cellular", device="/dev/ttyUSB2", auto="0"),
	iface("LS", "cellular", device="/dev/serial/by-id/modem", auto="0"),
	iface("L5", "cellular", device="/dev/ttyUSB5", auto="0"),
	iface("Q", "qmi", device="/dev/ttyUSB2", auto="0"),
)

# ACTION, DEVICENAME, the network daemon's records that follow
CASES = [
	("add", "ttyUSB2", [("", "restart"), ("L2", True), ("", "restart"), ("L2b", True)]),
	("remove", "ttyUSB2", [("L2", False), ("L2b", False)]),
	("change", "ttyUSB2", [("L2", False), ("L2b", False)]),
	("add", "ttyUSB5", []),          # no node yet
	("remove", "ttyUSB5", [("L5", False)]),  # the node is gone already
	("add", "ttyUSB9", []),          # no interface on it
	("add", "cdc-wdm0", []),         # not a tty
	("remove", "modem", []),         # only the name is compared, not a link's target
	("remove", "tty$(touch /tmp/pwned)", []),
	("remove", "", []),
]


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	tmp = tmp_path_factory.mktemp("hotplug")
	r = Router(tmp, NET, devs={"ttyUSB2": "/dev/null", "ttyUSB9": "/dev/null", "cdc-wdm0": "/dev/null"}).start()
	# The run-time state may name another tty: only the file's value counts.
	assert r.exec("uci -P /var/state set network.L5.device=/dev/ttyUSB2").returncode == 0
	try:
		yield r
	finally:
		r.stop()


def calls(records):
	out = []
	for e in records:
		if e["event"] == "restart":
			out.append(("", "restart"))
		elif e["event"] == "available":
			out.append((e["interface"], e["available"]))
	return out


@pytest.mark.parametrize("action,name,expect", CASES, ids=["%s-%s" % (c[0], c[1][:8]) for c in CASES])
def test_event(router, action, name, expect):
	before = len(router.log())
	res = router.exec(["/sbin/hotplug-call", "tty"], env={"ACTION": action, "DEVICENAME": name})
	assert (res.returncode, res.stdout, res.stderr) == (0, "", "")
	assert calls(router.log()[before:]) == expect
	assert router.exec("test -e /tmp/pwned").returncode != 0
	assert router.log("Q", "available") == []
