"""The "Modbus RTU To TCP" page over HTTP: its menu entry, the shipped package
as the page shows it, the checks of its fields, and "Save & Apply" starting,
restarting and stopping the real gateway in front of a simulated RTU device
on the serial port."""

import json
import subprocess

import pytest

from serial_pages import MODBUS, SIM, Session, boot, committed, menu, modbus_device  # noqa: F401
from sandbox import wait_until

CONFIG = "modbus-rtu-to-tcp"
GW = CONFIG + ".@modbus_rtu_to_tcp[0]."    # the gateway's section, in committed files


@pytest.fixture(scope="module")
def router(tmp_path_factory, modbus_device):  # noqa: F811
	sb = boot(tmp_path_factory.mktemp("modbus-page"), devs={"ttyS0": modbus_device})
	yield sb
	sb.stop()


def gateway_section(page):
	(name,) = page.sections(CONFIG, "ttyport")
	return name


def cbid(section, option):
	return "cbid.%s.%s.%s" % (CONFIG, section, option)


# The fields of the gateway's section in page order: option, kind, title,
# description, choices (value, label), what the shipped package shows.
SPEEDS = [(s, s) for s in ("300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200")]
FIELDS = [
	("ttyport", "select", "Device Name", "Serial Port Device Name",
		[("/dev/ttyS0", "Serial Port 1"), ("/dev/ttyUSB0", "USB to Serial Converter")], "/dev/ttyS0"),
	("ttyspeed", "select", "Baud rate", "", SPEEDS, "115200"),
	("ttymode", "select", "Serial Port Mode", "", [("8N1", "8-N-1"), ("8E1", "8-E-1"), ("8O1", "8-O-1")], "8N1"),
	("trxcntl", "select", "Control Type", "RS-485 Data Direction Control Type", [("0", "ADDC"), ("1", "by RTS")], "0"),
	("serveraddr", "text", "Server Address", "TCP server address to bind", None, "0.0.0.0"),
	("serverport", "text", "Server Port", "TCP server port number", None, "1502"),
	("maxconn", "text", "Max Connection", "Maximum number of simultaneous TCP connections", None, "32"),
	("maxtry", "text", "Maximum Retries", "Maximum Number Of Request Retries", None, "3"),
	("conntimeout", "text", "Connection Timeout", "", None, "60"),
	("rqstpause", "text", "Request Pause", "Pause between requests in milliseconds", None, "100"),
	("respwait", "text", "Response Wait", "Response wait time in milliseconds", None, "500"),
]


def test_menu_entry_and_shipped_package(router):
	node = menu(router, "admin/services")["children"]["rtutcp"]
	assert (node["title"], node["order"], node["action"], node["children"]) == (
		"Modbus RTU To TCP", 2, {"type": "cbi", "path": "rtutcp_add"}, {})
	s = Session.login(router)
	page = s.get(MODBUS)
	assert page.status == 200
	assert page.legends == ["Enable/ Disable", "Modbus RTU To TCP Configuration"]
	assert '<h2 name="content">' not in page.text        # no title of its own
	enabled = cbid("global", "enabled")
	assert page.row(enabled) == ("Enabled", "Enable Modbus RTU To TCP")
	assert page.value(enabled) is False                   # the file holds "0"
	sec = gateway_section(page)
	shown = [f["name"] for f in page.fields if f["name"].startswith("cbid.%s.%s." % (CONFIG, sec))]
	assert shown == [cbid(sec, f[0]) for f in FIELDS]     # nothing else, in this order
	for option, kind, title, description, choices, value in FIELDS:
		name = cbid(sec, option)
		assert (page.field(name)["kind"], page.row(name)) == (kind, (title, description)), option
		if choices:
			assert page.choices(name) == choices, option
		assert page.value(name) == value, option
	# "/dev/tnt1" is none of the choices: the list shows its first one.
	assert committed(router, GW + "ttyport") == "/dev/tnt1"


def test_missing_options_show_the_defaults(router):
	s = Session.login(router)
	sec = gateway_section(s.get(MODBUS))
	for section, option in [("global", "enabled")] + [(sec, o) for o in (
			"ttyport", "ttyspeed", "ttymode", "trxcntl", "serveraddr", "serverport", "maxconn", "maxtry",
			"conntimeout")]:
		s.uci("delete", {"config": CONFIG, "section": section, "option": option})
	page = s.get(MODBUS)
	assert page.value(cbid("global", "enabled")) is True
	shown = {o: page.value(cbid(sec, o)) for o in ("ttyport", "ttyspeed", "ttymode", "trxcntl", "serveraddr",
		"serverport", "maxconn", "maxtry", "conntimeout")}
	assert shown == {"ttyport": "/dev/ttyS0", "ttyspeed": "115200", "ttymode": "8N1", "trxcntl": "0",
		"serveraddr": "0.0.0.0", "serverport": "502", "maxconn": "4", "maxtry": "2", "conntimeout": ""}


def test_save_writes_what_the_page_shows(router):
	s = Session.login(router)
	page = s.get(MODBUS)
	sec = gateway_section(page)
	page = s.submit(page)
	assert page.status == 200 and not page.invalid
	key = CONFIG + "." + sec + "."
	assert s.staged(key + "ttyport") == "/dev/ttyS0"
	assert s.staged(CONFIG + ".global.enabled") == "0"
	# Options the page does not offer stay as they are.
	assert (s.staged(key + "dbglvl"), s.staged(key + "logname"), s.staged(key + "trxcntl_file")) == (
		"2", "mbus.log", None)
	# "Save" only stages.
	assert committed(router, GW + "ttyport") == "/dev/tnt1"
	# The check box is written whichever way it stands.
	s.submit(s.get(MODBUS), {cbid("global", "enabled"): True})
	assert s.staged(CONFIG + ".global.enabled") == "1"
	s.submit(s.get(MODBUS), {cbid("global", "enabled"): False})
	assert s.staged(CONFIG + ".global.enabled") == "0"


# option, value, accepted
CHECKS = [
	("maxconn", "0", False), ("maxconn", "33", False), ("maxconn", "1", True), ("maxconn", "32", True),
	("maxtry", "0", False), ("maxtry", "4", False), ("maxtry", "1", True), ("maxtry", "3", True),
	("serverport", "65536", False), ("serverport", "65535", True), ("serverport", "0", True),
	("serverport", "502x", False),
	("serveraddr", "192.168.1.300", False), ("serveraddr", "gateway", False), ("serveraddr", "::", True),
	("serveraddr", "10.0.0.1", True),
	("conntimeout", "-5", True), ("conntimeout", "0", True), ("conntimeout", "1.5", False),
	("rqstpause", "-1", True), ("rqstpause", "0", True), ("rqstpause", "ten", False),
	("respwait", "0", True), ("respwait", "100000", True), ("respwait", "1e3", False),
	# A value outside a list's choices is refused.
	("ttyport", "/dev/tnt1", False), ("ttyport", "/dev/ttyUSB0", True),
	("ttyspeed", "921600", False), ("ttyspeed", "9600", True),
	("ttymode", "7E1", False), ("ttymode", "8O1", True),
	("trxcntl", "2", False), ("trxcntl", "1", True),
]


def test_field_checks(router):
	s = Session.login(router)
	sec = gateway_section(s.get(MODBUS))
	for option, value, accepted in CHECKS:
		key = "%s.%s.%s" % (CONFIG, sec, option)
		before = s.staged(key)
		page = s.submit(s.get(MODBUS), {cbid(sec, option): value})
		assert page.invalid is not accepted, (option, value)
		assert s.staged(key) == (value if accepted else before), (option, value)
		if not accepted:
			# The field is marked; a text field shows the refused value again.
			if page.field(cbid(sec, option))["kind"] == "text":
				assert page.value(cbid(sec, option)) == value
			assert 'class="cbi-value cbi-value-error" id="cbi-%s-%s-%s"' % (CONFIG, sec, option) in page.text


def test_emptied_text_fields_remove_their_options(router):
	s = Session.login(router)
	page = s.get(MODBUS)
	sec = gateway_section(page)
	page = s.submit(page, {cbid(sec, "serveraddr"): "", cbid(sec, "maxconn"): ""})
	assert not page.invalid
	assert s.staged("%s.%s.serveraddr" % (CONFIG, sec)) is None
	assert s.staged("%s.%s.maxconn" % (CONFIG, sec)) is None
	# Shown again with their defaults.
	page = s.get(MODBUS)
	assert (page.value(cbid(sec, "serveraddr")), page.value(cbid(sec, "maxconn"))) == ("0.0.0.0", "4")


def instances(sb):
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": CONFIG})])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout or "{}").get(CONFIG, {}).get("instances", {})


def gateway_pids(sb):
	return sorted(int(p) for p in sb.exec("pidof modbus-rtu-to-tcp").stdout.split())


def read_registers(sb, port, start, count):
	"""A libmodbus read through the gateway from the router's own network:
	(exit status, output)."""
	r = subprocess.run(["nsenter", "-t", str(sb.pid), "-n", str(SIM / "modbus-sim-read"), "-p", str(port),
		str(start), str(count)], capture_output=True, text=True, timeout=30)
	return r.returncode, r.stdout


def apply(s, changes):
	"""The page's form with changes ({option: value} of the gateway's section,
	whose name follows its content, or {cbid: value}), sent by "Save &
	Apply", then confirmed."""
	page = s.get(MODBUS)
	sec = gateway_section(page)
	changes = {k if k.startswith("cbid.") else cbid(sec, k): v for k, v in changes.items()}
	page = s.submit(page, changes, button="cbi.apply")
	assert page.applying and not page.invalid, page.text
	s.confirm()



def test_apply_starts_restarts_and_stops_the_gateway(router):
	s = Session.login(router)
	assert gateway_pids(router) == []
	apply(s, {cbid("global", "enabled"): True})
	assert committed(router, CONFIG + ".global.enabled") == "1"
	assert committed(router, GW + "ttyport") == "/dev/ttyS0"
	wait_until(lambda: read_registers(router, 1502, 3, 2) == (0, "3: 3\n4: 4\n"), timeout=30,
		what="a read through the gateway on port 1502")
	assert instances(router)["instance1"]["command"] == ["/usr/bin/modbus-rtu-to-tcp", "-c", "/etc/config/"]
	first = gateway_pids(router)
	assert len(first) == 1

	# A new port and no server address: restarted, bound to every address.
	apply(s, {"serverport": "1503", "serveraddr": ""})
	assert committed(router, GW + "serveraddr") is None
	wait_until(lambda: read_registers(router, 1503, 0, 1) == (0, "0: 0\n"), timeout=30,
		what="a read on the new port")
	assert len(gateway_pids(router)) == 1 and gateway_pids(router) != first
	assert read_registers(router, 1502, 0, 1)[0] != 0

	apply(s, {cbid("global", "enabled"): False})
	assert committed(router, CONFIG + ".global.enabled") == "0"
	wait_until(lambda: gateway_pids(router) == [], timeout=30, what="the gateway to stop")
	assert instances(router) == {}
