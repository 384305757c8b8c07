"""The status page's cellular box in Chromium: the records of the real
cellulard over the bus gateway (a simulated EC2x in position 1, registered
roaming under an operator name that holds markup; the EC200T in position 2
without an AT port, so its record is never filled), the boxes kept when the
daemon stops; then fixed records of the scripted responder: the signal icons
by rssi, HOME and ROAMING, an empty list."""

import json
import sys

import pytest

import browser
import cellpages_lib as lib
from browser import artifacts  # noqa: F401 (used by every test)
import sandbox
from sandbox import wait_until

sys.path.insert(0, str(sandbox.TOP / "platform" / "sim" / "modem"))
import modemsim  # noqa: E402

MARKUP = '<b>Qelm</b> <img src=x onerror="window.qmiInjected=1"> Mobile'


@pytest.fixture(scope="module")
def sim(tmp_path_factory):
	"""The EC2x's AT port (ttyUSB6 of the modem-both layer)."""
	sc = modemsim.override(modemsim.ec2x_lte(), [
		{"match": "AT+CREG?", "when": {"creg": "2"}, "lines": ['+CREG: 2,5,"1A2B","0C1D2E3",7']},
		{"match": "AT+COPS?", "lines": ['+COPS: 0,0,"%s",7' % MARKUP]},
		{"match": "AT+CSQ", "lines": ["+CSQ: 20,99"]},
	])
	s = modemsim.ModemSim(tmp_path_factory.mktemp("sim"), sc, name="ttyUSB6").start()
	yield s
	s.stop()


@pytest.fixture(scope="module")
def router(tmp_path_factory, sim):
	sb = lib.boot(tmp_path_factory.mktemp("box"), layers=["modem-both"], devs={"ttyUSB6": sim.link},
		files=lib.responder_files())
	yield sb
	sb.stop()


br = browser.logged_in(lib.PASSWORD)


def polled(sb):
	r = sb.exec(["ubus", "call", "cellular", "status"])
	if r.returncode != 0:
		return None
	recs = json.loads(json.loads(r.stdout)["message"])
	return recs if recs and recs[0]["imei"] else None


def badge(rssi, data="", imei="", sim=""):
	return [["Signal Strength:", "%d rssi" % rssi], ["Data:", data], ["IMEI:", imei], ["SIM:", sim]]


LTE1 = {
	"head": "ifacebox-head center active", "device": "LTE1", "body": "ifacebox-body left",
	"list": [["Operator:", '"%s"-"22801"' % MARKUP], ["Registration:", "registered roaming"],
		["ROAMING:", "ROAMING"], ["Type:", ' "FDD LTE"']],
	"icon": "/luci-static/resources/icons/signal-0-25.png", "tooltip": "Signal: -73 dBm",
	"badge": badge(-73, "connected", "866758041234567", " READY"),
	"elements": ["br", "div", "img", "span", "strong"],
}

# A modem that was never polled: every text empty, rssi 0.
LTE2 = {
	"head": "ifacebox-head center active", "device": "LTE2", "body": "ifacebox-body left",
	"list": [["Operator:", "-"], ["Registration:", ""], ["ROAMING:", "HOME"], ["Type:", ""]],
	"icon": "/luci-static/resources/icons/signal-75-100.png", "tooltip": "Signal: 0 dBm",
	"badge": badge(0),
	"elements": ["br", "div", "img", "span", "strong"],
}


def test_records_of_the_daemon(router, br):
	records = wait_until(lambda: polled(router), 30, what="a polled LTE1 record")
	assert [r["device"] for r in records] == ["LTE1", "LTE2"]
	lib.open_overview(br)
	br.wait(lambda d: [b["device"] for b in lib.boxes(br)] == ["LTE1", "LTE2"], what="two boxes")
	shown, heading, _ = lib.section(br)
	assert shown and heading == "Cellular Networks"
	# Markup in the operator name is shown as it stands.
	assert lib.boxes(br) == [LTE1, LTE2]
	assert br.js("return window.qmiInjected") is None
	assert br.js("return document.querySelector('#status-include-25_qmi .ifacebox .ifacebadge img')"
		".naturalWidth") > 0

	# The daemon stops: the calls fail, the boxes stay as they were.
	before = lib.section(br)
	router.exec("/etc/init.d/cellulard stop", check=True)
	wait_until(lambda: router.exec("ubus list cellular").returncode != 0, 15, what="the object to go")
	lib.wait_loads(br, lambda l: l == {}, what="two failed calls")
	assert lib.section(br) == before


def rec(device, rssi, roaming="false"):
	return {"imei": "86675804123456%d" % (abs(rssi) % 10), "rssi": rssi, "net_type": ' "FDD LTE"',
		"registration": "registered home", "registration_code": 1, "data_connectivity": "connected",
		"roaming": roaming, "plmn_description": '"Qelm Mobile"', "plmn_code": '"22801"',
		"device": device, "port": "/dev/ttyUSB3", "band": '"LTE BAND 3"', "sim_status": " READY"}


# rssi, the icon, roaming text, what the ROAMING pair shows
SIGNAL = [
	(-113, "signal-0", "false", "HOME"),
	(-91, "signal-0", "true", "ROAMING"),
	(-90, "signal-0", "", "HOME"),
	(-89, "signal-0-25", "TRUE", "HOME"),
	(-71, "signal-0-25", "false", "HOME"),
	(-70, "signal-25-50", "false", "HOME"),
	(-69, "signal-25-50", "false", "HOME"),
	(-61, "signal-25-50", "false", "HOME"),
	(-60, "signal-50-75", "false", "HOME"),
	(-59, "signal-50-75", "false", "HOME"),
	(-51, "signal-50-75", "false", "HOME"),
	(-50, "signal-75-100", "false", "HOME"),
	(-49, "signal-75-100", "false", "HOME"),
]


def test_fixed_records(router, br):
	router.exec("/etc/init.d/cellulard stop", check=True)
	wait_until(lambda: router.exec("ubus list cellular").returncode != 0, 15, what="the daemon's object to go")
	resp = lib.Responder(router).start([])

	# An empty list: nothing to show, the section stays hidden.
	lib.open_overview(br)
	lib.wait_loads(br, lambda l: l == {"message": "[ ]"}, what="two empty lists")
	assert lib.section(br)[0] is False and lib.boxes(br) == []

	resp.set([rec("S%d" % i, r[0], r[2]) for i, r in enumerate(SIGNAL)])
	br.wait(lambda d: len(lib.boxes(br)) == len(SIGNAL), what="the boxes")
	got = [(b["device"], b["icon"].rsplit("/", 1)[-1], b["tooltip"], b["badge"][0][1], b["list"][2][1])
		for b in lib.boxes(br)]
	assert got == [("S%d" % i, icon + ".png", "Signal: %d dBm" % rssi, "%d rssi" % rssi, shown)
		for i, (rssi, icon, _, shown) in enumerate(SIGNAL)]
	assert lib.section(br)[0] is True

	# A later empty list leaves the boxes as they are.
	before = lib.section(br)
	lib.count_loads(br)
	resp.set([])
	lib.wait_loads(br, lambda l: l == {"message": "[ ]"}, what="two empty lists")
	assert lib.section(br) == before
