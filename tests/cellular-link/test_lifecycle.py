"""The life of a `cellular` interface under the network daemon: tear-down only
stops pppd, a dropped link or a failed dial repeats the whole set-up, a tty
that comes later is taken up through the hot-plug script, restart and reload,
and the interface events."""

import json

import pytest

from datalink_lib import Router, dialup, iface, modem, modemsim, network

OPTS = {"apn": "internet", "pdptype": "IP", "roaming": "2"}
DROP = [{"match": "ATD*", "times": 1, "final": "CONNECT 150000000",
	"then": [{"delay_ms": 1500}, {"hangup": True, "reappear_ms": 500}]}]


@pytest.fixture(scope="module")
def life(tmp_path_factory):
	tmp = tmp_path_factory.mktemp("life")
	sims = {
		"A": modem(tmp, "ttyUSB2"),
		"B": modem(tmp, "ttyUSB6", DROP),
		# Its tty comes later.
		"C": modemsim.ModemSim(tmp, dialup(appear_ms=4000), name="ttyUSB9").start(wait_appear=False),
	}
	net = network(iface("A", "cellular", device="/dev/ttyUSB2", delay="1", **OPTS),
		iface("B", "cellular", device="/dev/ttyUSB6", **OPTS),
		iface("C", "cellular", device="/dev/ttyUSB9", **OPTS))
	r = Router(tmp, net, devs={"ttyUSB2": sims["A"].link, "ttyUSB6": sims["B"].link,
		"ttyUSB9": sims["C"].link}).start()
	r.exec("ubus listen network.interface >/tmp/events </dev/null 2>&1 &")
	try:
		yield r, sims
	finally:
		r.stop()
		for s in sims.values():
			s.stop()


def events(r):
	out = []
	for line in r.exec(["cat", "/tmp/events"]).stdout.splitlines():
		e = json.loads(line)["network.interface"]
		out.append((e["interface"], e["action"]))
	return out


def test_delay_before_the_modem(life):
	r, sims = life
	r.wait_event("A", "ifup")
	setup = r.log("A", "setup")[0]["time"]
	first = sims["A"].rx()[0]
	assert first[1] == "AT+CGMI" and first[0] - setup >= 0.95


def test_dropped_link_repeats_the_setup(life):
	r, sims = life
	# The modem hangs up after its CONNECT: pppd ends, the network daemon
	# tears down and sets up again, the preparation included.
	r.wait_event("B", "ifup", count=2, timeout=30)
	exits = [e for e in r.pppd() if e["event"] == "exit"]
	assert 16 in [e["status"] for e in exits]
	ev = r.events("B")
	assert ev.count("setup") == 2 and "teardown" in ev
	assert sims["B"].commands().count("AT+CGMI") == 2
	assert ("B", "ifup") in events(r) and ("B", "ifdown") in events(r)


def test_teardown_only_stops_pppd(life):
	r, sims = life
	r.wait_event("A", "ifup")
	before = sims["A"].commands()
	assert r.exec(["ubus", "call", "network.interface.A", "down"]).returncode == 0
	r.wait_event("A", "down")
	pids = [e["pid"] for e in r.pppd() if e["event"] == "start" and "A" in e["args"]]
	mine = [e for e in r.pppd() if e["pid"] == pids[-1]]
	assert [e["event"] for e in mine][-3:] == ["stop", "ip-down", "exit"]
	assert mine[-1]["status"] == 5
	assert r.log("A", "kill")[-1]["signal"] == 15
	assert sims["A"].commands() == before
	st = r.status("A")
	assert not st["up"] and st.get("errors") is None
	assert ("A", "ifdown") in events(r)
	# Down stays down.
	assert r.events("A").count("setup") == 1
	assert r.exec(["ubus", "call", "network.interface.A", "up"]).returncode == 0
	r.wait_event("A", "ifup", count=2)


def test_tty_that_comes_later(life):
	r, sims = life
	r.wait_event("C", "available")
	assert r.status("C")["available"] is False
	# The modem appears; the kernel's event reaches the hot-plug script.
	r.wait(lambda: any(e[1] == "appear" for e in sims["C"].events()), what="the modem")
	n = len(r.log("", "restart"))
	assert r.exec("ACTION=add DEVICENAME=ttyUSB9 /sbin/hotplug-call tty").returncode == 0
	r.wait_event("C", "ifup", timeout=30)
	assert len(r.log("", "restart")) == n + 1
	assert r.log("C", "available")[-1]["available"] is True


def test_reload_sets_up_what_changed(life):
	r, sims = life
	for i in "ABC":
		r.wait_event(i, "ifup")
	setups = {i: len(r.log(i, "setup")) for i in "ABC"}
	assert r.exec("uci set network.B.apn='other apn' && uci commit network && "
		"uci delete network.C && uci commit network && ubus call network reload").returncode == 0
	r.wait_event("B", "setup", count=setups["B"] + 1)
	r.wait_event("B", "ifup", count=len(r.log("B", "ifup")) + 1)
	assert sims["B"].commands()[-3] == 'AT+CGDCONT=1,"IP","other apn"'
	r.wait(lambda: r.exec(["ubus", "list", "network.interface.C"]).returncode != 0, what="C gone")
	assert len(r.log("A", "setup")) == setups["A"]
	# A restart sets every interface up anew.
	ups = len(r.log("A", "ifup"))
	assert r.exec(["ubus", "call", "network", "restart"]).returncode == 0
	r.wait_event("A", "setup", count=setups["A"] + 1)
	r.wait_event("A", "ifup", count=ups + 1)
