"""modem_detect: the modem inventory, the LTE1/LTE2 interfaces, the wan zone and the network restart."""

import json
import os
import shutil

import pytest

import sandbox
from routerlib import (ADD, DEFAULT_WAN, FIREWALL, INVENTORY, NETWORK, PRESENT, SETTLED_FIREWALL, USB,
	cellular, qmi, zone_wan)


def modem_layer(tmp_path, base, change):
	"""A copy of a shared modem layer with `change(usb_dir)` applied."""
	dst = tmp_path / ("usb-" + base)
	shutil.copytree(sandbox.LAYERS / base, dst, symlinks=True)
	change(dst / USB)
	return dst


def write(path, text):
	path.write_text(text)


def rmtree(path):
	shutil.rmtree(path)


NF = {"product": "Not Found"}
EC2X_LTE1 = {"product": "EC2x", "wwan": "wwan0", "cdc": "cdc-wdm0", "modem": "ttyUSB2", "at": "ttyUSB3"}
EC200T_LTE2 = {"product": "EC200T", "ecm": "usb0", "modem": "ttyUSB1", "at": "ttyUSB2"}


# name, base layer (None: no USB tree at all), change to its USB tree,
# inventory, LTE1 section, LTE2 section
DETECTION = [
	("both positions empty", "modem-none", None, {"LTE1": NF, "LTE2": NF}, {}, {}),
	("no USB controller", None, None, {"LTE1": NF, "LTE2": NF}, {}, {}),
	("EC2x in position 1", "modem-ec2x-lte1", None, {"LTE1": EC2X_LTE1, "LTE2": NF},
		cellular("LTE1", "ttyUSB2"), {}),
	("EC200T in position 2", "modem-ec200t-lte2", None, {"LTE1": NF, "LTE2": EC200T_LTE2},
		{}, cellular("LTE2", "ttyUSB1")),
	("both kinds", "modem-both", None,
		{"LTE1": dict(EC2X_LTE1, modem="ttyUSB5", at="ttyUSB6"), "LTE2": EC200T_LTE2},
		cellular("LTE1", "ttyUSB5"), cellular("LTE2", "ttyUSB1")),
	("unknown ids", "modem-unknown", None, {"LTE1": NF, "LTE2": NF}, {}, {}),
	("white space around the ids", "modem-ec2x-lte1",
		lambda u: (write(u / "1-2/idVendor", " \t2c7c \n"), write(u / "1-2/idProduct", "\r\n0125\t\n")),
		{"LTE1": EC2X_LTE1, "LTE2": NF}, cellular("LTE1", "ttyUSB2"), {}),
	("idProduct missing", "modem-ec2x-lte1", lambda u: os.unlink(u / "1-2/idProduct"),
		{"LTE1": NF, "LTE2": NF}, {}, {}),
	("idVendor unreadable", "modem-ec200t-lte2",
		lambda u: (os.unlink(u / "1-1/idVendor"), os.mkdir(u / "1-1/idVendor")),
		{"LTE1": NF, "LTE2": NF}, {}, {}),
	# The ports follow the kind's map, whatever else the device shows.
	("EC2x ids over an EC200T's interfaces", "modem-ec200t-lte2",
		lambda u: write(u / "1-1/idProduct", "0125\n"),
		{"LTE1": NF, "LTE2": {"product": "EC2x", "modem": "ttyUSB0", "at": "ttyUSB1"}},
		{}, cellular("LTE2", "ttyUSB0")),
	("EC2x without its tty interfaces", "modem-ec2x-lte1",
		lambda u: (rmtree(u / "1-2/1-2:1.2"), rmtree(u / "1-2/1-2:1.3")),
		{"LTE1": {"product": "EC2x", "wwan": "wwan0", "cdc": "cdc-wdm0"}, "LTE2": NF},
		qmi("LTE1", "cdc-wdm0", "wwan0"), {}),
	("EC2x without a QMI network device", "modem-ec2x-lte1",
		lambda u: (rmtree(u / "1-2/1-2:1.2"), rmtree(u / "1-2/1-2:1.4/net")),
		{"LTE1": {"product": "EC2x", "cdc": "cdc-wdm0", "at": "ttyUSB3"}, "LTE2": NF},
		qmi("LTE1", "cdc-wdm0"), {}),
	("EC2x without interface 4", "modem-ec2x-lte1", lambda u: rmtree(u / "1-2/1-2:1.4"),
		{"LTE1": {"product": "EC2x", "modem": "ttyUSB2", "at": "ttyUSB3"}, "LTE2": NF},
		cellular("LTE1", "ttyUSB2"), {}),
	("EC200T interface without its tty", "modem-ec200t-lte2",
		lambda u: (rmtree(u / "1-1/1-1:1.4/ttyUSB2"), rmtree(u / "1-1/1-1:1.0/net")),
		{"LTE1": NF, "LTE2": {"product": "EC200T", "modem": "ttyUSB1"}}, {}, cellular("LTE2", "ttyUSB1")),
]


@pytest.mark.parametrize("name,base,change,want,lte1,lte2", DETECTION, ids=[d[0] for d in DETECTION])
def test_detection(router, tmp_path, name, base, change, want, lte1, lte2):
	layers = []
	if base:
		layers.append(modem_layer(tmp_path, base, change) if change else base)
	r = router(layers)
	res = r.modem_detect()
	assert (res.returncode, res.stderr) == (0, "")

	text, record = r.inventory()
	assert record == want
	# Compact, on one line, no newline: exactly what a compact encoder makes of it.
	assert text == json.dumps(record, separators=(",", ":"))
	lines = res.stdout.splitlines()
	assert lines[0] == text

	assert r.show("network.LTE1") == lte1
	assert r.show("network.LTE2") == lte2
	expect = []
	for id, entry, section in (("LTE1", want["LTE1"], lte1), ("LTE2", want["LTE2"], lte2)):
		if "modem" in entry:
			expect += ["Checking Cellular", "Creating cellular section for \t" + id]
		if "cdc" in entry:
			expect += ["Checking CDC"]
			if "modem" not in entry:
				expect += ["Creating QMI section for \t" + id]
	# The default zone holds its networks as a list: always rewritten.
	expect += ["adding LTE1 and LTE2 to zone", "restarting network"]
	assert lines[1:] == expect
	assert r.wan_zones() == ["'wan wan6 LTE1 LTE2'"]
	assert r.calls() == ["restart {}"]
	assert r.sb.exec("uci changes").stdout == ""



# name, wan zones of the firewall package, their `network` after the run,
# the zone messages
ZONES = [
	("default list", DEFAULT_WAN, ["wan wan6 LTE1 LTE2"], [ADD]),
	("no network option", zone_wan([]), ["wan wan6 LTE1 LTE2"], [ADD]),
	("text missing LTE2", zone_wan(["option network 'wan wan6 LTE1'"]), ["wan wan6 LTE1 LTE2"], [ADD]),
	("list holding both", zone_wan(["list network 'wan'", "list network 'LTE1'", "list network 'LTE2'"]),
		["wan wan6 LTE1 LTE2"], [ADD]),
	("LTE10 is not LTE1", zone_wan(["option network 'wan wan6 LTE10 LTE2'"]), ["wan wan6 LTE1 LTE2 LTE10"], [ADD]),
	("other members stay", zone_wan(["list network 'wan'", "list network 'vpn0'", "list network 'wan6'"]),
		["wan wan6 LTE1 LTE2 vpn0"], [ADD]),
	("text holding both", zone_wan(["option network 'wan LTE2 LTE1 vpn0'"]), ["wan LTE2 LTE1 vpn0"], [PRESENT]),
	("two wan zones", DEFAULT_WAN + zone_wan(["option network 'wan6'"]),
		["wan wan6 LTE1 LTE2", "wan wan6 LTE1 LTE2"], [ADD, ADD]),
	("two wan zones, one settled", zone_wan(["option network 'wan wan6 LTE1 LTE2'"]) + zone_wan([]),
		["wan wan6 LTE1 LTE2", "wan wan6 LTE1 LTE2"], [PRESENT, ADD]),
	("named wan zone", zone_wan(["list network 'wan'"], header="config zone 'wan_zone'"),
		["wan wan6 LTE1 LTE2"], [ADD]),
	("no wan zone", "", [], []),
]


@pytest.mark.parametrize("name,zones,after,messages", ZONES, ids=[z[0] for z in ZONES])
def test_wan_zone_membership(router, name, zones, after, messages):
	firewall = FIREWALL.replace(DEFAULT_WAN, zones)
	r = router(["modem-none"], firewall=firewall)
	before = r.sb.exec(["uci", "export", "firewall"]).stdout
	res = r.modem_detect()
	assert (res.returncode, res.stderr) == (0, "")

	changed = ADD in messages
	assert res.stdout.splitlines()[1:] == messages + [
		"restarting network" if changed else "Network restart not required"]
	assert r.wan_zones() == ["'%s'" % a for a in after]
	assert r.calls() == (["restart {}"] if changed else [])
	# Nothing but the wan zones' `network` changed.
	strip = lambda text: [l for l in text.splitlines() if "network" not in l]
	assert strip(r.sb.exec(["uci", "export", "firewall"]).stdout) == strip(before)


AGAIN = ["Checking Cellular", "Checking CDC", "Checking Cellular", PRESENT, "Network restart not required"]


def test_existing_sections_are_left_alone(router):
	# LTE1 as the first-boot defaults make it, LTE2 taken by a section of another type.
	network = NETWORK + "\nconfig interface 'LTE1'\n\toption proto 'qmi'\n\toption device '/dev/cdc-wdm0'\n" \
		"\nconfig route 'LTE2'\n\toption interface 'lan'\n\toption target '10.0.0.0/8'\n"
	r = router(["modem-both"], network=network, firewall=SETTLED_FIREWALL)
	before = r.sb.read("/etc/config/network")
	res = r.modem_detect()
	assert (res.returncode, res.stderr) == (0, "")
	assert res.stdout.splitlines()[1:] == AGAIN
	assert r.sb.read("/etc/config/network") == before
	assert r.calls() == []


def test_second_run_changes_nothing(router):
	r = router(["modem-both"])
	first = r.modem_detect()
	assert first.returncode == 0
	assert first.stdout.splitlines()[-1] == "restarting network"
	files = [r.sb.read(p) for p in ("/etc/config/network", "/etc/config/firewall", INVENTORY)]

	second = r.modem_detect()
	assert (second.returncode, second.stderr) == (0, "")
	assert second.stdout.splitlines() == [files[2]] + AGAIN
	assert [r.sb.read(p) for p in ("/etc/config/network", "/etc/config/firewall", INVENTORY)] == files
	assert r.calls() == ["restart {}"]


@pytest.mark.parametrize("bus,message", [(False, "Failed to connect to ubusd\n"), ("no-object", "Not found")],
	ids=["no bus daemon", "no network object"])
def test_restart_that_cannot_be_requested(router, bus, message):
	r = router(["modem-ec2x-lte1"], bus=bus)
	res = r.modem_detect()
	assert res.returncode != 0
	assert message in res.stderr
	assert res.stdout.splitlines()[-1] == "restarting network"
	# What was written stays written.
	assert r.inventory()[1]["LTE1"]["product"] == "EC2x"
	assert r.show("network.LTE1")["network.LTE1.proto"] == "'cellular'"
	assert r.wan_zones() == ["'wan wan6 LTE1 LTE2'"]


def test_no_bus_is_needed_when_nothing_changed(router):
	r = router(["modem-none"], firewall=SETTLED_FIREWALL, bus=False)
	res = r.modem_detect()
	assert (res.returncode, res.stderr) == (0, "")
	assert res.stdout.splitlines()[1:] == [PRESENT, "Network restart not required"]


def test_inventory_that_cannot_be_written(router):
	# A directory in the file's place: the inventory cannot be written, the rest goes on.
	r = router(["modem-ec2x-lte1"], files={INVENTORY: None})
	res = r.modem_detect()
	assert res.returncode != 0
	assert INVENTORY in res.stderr
	assert json.loads(res.stdout.splitlines()[0])["LTE1"]["modem"] == "ttyUSB2"
	assert res.stdout.splitlines()[-1] == "restarting network"
	assert r.show("network.LTE1")["network.LTE1.device"] == "'/dev/ttyUSB2'"
	assert r.calls() == ["restart {}"]


def test_a_planted_link_is_replaced_not_followed(router):
	r = router(["modem-none"], firewall=SETTLED_FIREWALL)
	before = r.sb.read("/etc/config/network")
	r.sb.exec(["ln", "-s", "/etc/config/network", INVENTORY], check=True)
	assert r.modem_detect().returncode == 0
	assert r.sb.read("/etc/config/network") == before
	assert r.sb.exec(["test", "-L", INVENTORY]).returncode != 0
	assert r.inventory()[1] == {"LTE1": NF, "LTE2": NF}


def test_missing_network_package_is_a_failure(router):
	r = router(["modem-ec2x-lte1"], network=None)
	res = r.modem_detect()
	assert res.returncode != 0
	assert "network" in res.stderr
	# The firewall step still runs, and its change still restarts the network.
	assert r.wan_zones() == ["'wan wan6 LTE1 LTE2'"]
	assert r.calls() == ["restart {}"]
