"""The "Ser2Net" page over HTTP: its two menu entries, the shipped package as
the page shows it, the checks of its fields, proxies added and removed, and
"Save & Apply" starting, restarting and stopping the real ser2net in front
of a pseudo-terminal at /dev/ttyS0."""

import re
import sys

import pytest

import sandbox
from sandbox import wait_until
from serial_pages import SER2NET, Session, boot, committed, menu

sys.path.insert(0, str(sandbox.TOP / "tests" / "platform" / "ser2net"))
from ser2net_lib import CONF, Pty, Telnet, connect, listening, log_since, log_mark, read_raw, running, server_pids  # noqa: E402

CONFIG = "ser2net"
FORM = SER2NET + "/ser2net_master"


@pytest.fixture(scope="module")
def serial_port():
	pty = Pty()
	yield pty
	pty.close()


@pytest.fixture(scope="module")
def router(tmp_path_factory, serial_port):
	sb = boot(tmp_path_factory.mktemp("ser2net-page"), layers=["lan-address"], devs={"ttyS0": serial_port.path})
	yield sb
	sb.stop()


def cbid(section, option):
	return "cbid.%s.%s.%s" % (CONFIG, section, option)


def sections(page):
	"""The page's sections by type: controlport, default, [proxies]."""
	return {"controlport": page.sections(CONFIG, "host"), "default": page.sections(CONFIG, "speed"),
		"proxy": page.sections(CONFIG, "protocol")}


SPEEDS = [(s, s) for s in ("300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200")]
DATABITS = [(b, b) for b in ("5", "6", "7", "8")]
PARITY = [("none", "None"), ("even", "Even"), ("odd", "Odd")]
STOPBITS = [("1", "1"), ("2", "2")]
TRUEFALSE = [("true", "true"), ("false", "false")]

# Each section's fields in page order: option, kind, title, description,
# choices, what the shipped package shows.
FIELDS = {
	"controlport": [
		("enabled", "checkbox", "Enabled", "Enable Control Port", None, False),
		("host", "text", "Host", "", None, "127.0.0.1"),
		("port", "text", "Port", "", None, "2000"),
	],
	"default": [
		("speed", "text", "Baud rate", "", None, "115200"),
		("databits", "select", "Data bits", "", DATABITS, "8"),
		("parity", "select", "Parity", "", PARITY, "none"),
		("stopbits", "select", "Stop bits", "", STOPBITS, "1"),
		("local", "select", "Local Configuration", "", TRUEFALSE, "false"),
		("remctl", "select", "Remote Control", "", TRUEFALSE, "false"),
	],
	"proxy": [
		("enabled", "checkbox", "Enabled", "Enable Proxy", None, True),
		("port", "text", "Port", "", None, "2502"),
		("protocol", "select", "Protocol", "", [("telnet", "telnet"), ("raw", "raw")], "telnet"),
		("timeout", "text", "Timeout (seconds)", "", None, "0"),
		("device", "select", "Device Name", "",
			[("/dev/ttyS0", "Serial 1"), ("/dev/ttyUSB0", "USB to Serial converter")], "/dev/ttyS0"),
		("baudrate", "select", "Baud rate", "", SPEEDS, "9600"),
		("databits", "select", "Data bits", "", DATABITS, "8"),
		("parity", "select", "Parity", "", PARITY, "none"),
		("stopbits", "select", "Stop bits", "", STOPBITS, "1"),
	],
}


def test_menu_entries_and_shipped_package(router):
	node = menu(router, "admin/services")["children"]["ser2net"]
	assert (node["title"], node["order"], node["action"]) == ("Ser2Net", 9, {"type": "firstchild"})
	assert node["children"] == {"ser2net_master": {"title": "Ser2Net", "order": 10, "leaf": True,
		"action": {"type": "cbi", "path": "ser2net_main"}, "children": {}}}
	s = Session.login(router)
	page = s.get(SER2NET)                     # the first child: the form
	assert page.status == 200
	assert s.get(FORM).fields == page.fields
	assert s.get(FORM + "/more").status == 200            # a leaf
	assert page.legends == ["Enable/ Disable", "Control Port", "Default", "Proxy"]
	assert '<h2 name="content">' not in page.text
	assert page.row(cbid("global", "enabled")) == ("Enabled", "Enable ser2net")
	assert page.value(cbid("global", "enabled")) is False
	found = sections(page)
	assert [len(found[k]) for k in ("controlport", "default", "proxy")] == [1, 1, 1]
	for kind, fields in FIELDS.items():
		sec = found[kind][0]
		shown = [f["name"] for f in page.fields if f["name"].startswith("cbid.%s.%s." % (CONFIG, sec))]
		assert shown == [cbid(sec, f[0]) for f in fields], kind
		for option, widget, title, description, choices, value in fields:
			name = cbid(sec, option)
			assert (page.field(name)["kind"], page.row(name)) == (widget, (title, description)), (kind, option)
			if choices:
				assert page.choices(name) == choices, (kind, option)
			assert page.value(name) == value, (kind, option)
	# Proxies are added and removed; the other sections are not.
	assert page.has("cbi.cts.%s.proxy.%s" % (CONFIG, found["proxy"][0]))
	assert page.has("cbi.rts.%s.%s" % (CONFIG, found["proxy"][0]))
	for kind in ("controlport", "default"):
		assert not page.has("cbi.rts.%s.%s" % (CONFIG, found[kind][0]))
	assert not any(f["name"].startswith("cbi.cts.%s.%s." % (CONFIG, k)) for f in page.fields
		for k in ("ser2net", "controlport", "default"))


def test_missing_options_show_the_defaults(router):
	s = Session.login(router)
	found = sections(s.get(SER2NET))
	ctl, dflt, proxy = found["controlport"][0], found["default"][0], found["proxy"][0]
	for sec, options in ((ctl, ("enabled",)), (dflt, ("databits", "parity", "stopbits", "local")),
			(proxy, ("enabled", "port", "protocol", "timeout", "device", "baudrate", "databits"))):
		for option in options:
			s.uci("delete", {"config": CONFIG, "section": sec, "option": option})
	s.uci("delete", {"config": CONFIG, "section": "global", "option": "enabled"})
	page = s.get(SER2NET)
	shown = {(sec, o): page.value(cbid(sec, o)) for sec, o in ((ctl, "enabled"), (dflt, "databits"),
		(dflt, "parity"), (dflt, "stopbits"), (dflt, "local"), (proxy, "enabled"), (proxy, "port"),
		(proxy, "protocol"), (proxy, "timeout"), (proxy, "device"), (proxy, "baudrate"), (proxy, "databits"))}
	assert shown == {(ctl, "enabled"): True, (dflt, "databits"): "8", (dflt, "parity"): "none",
		(dflt, "stopbits"): "1", (dflt, "local"): "true", (proxy, "enabled"): True, (proxy, "port"): "502",
		(proxy, "protocol"): "telnet", (proxy, "timeout"): "10", (proxy, "device"): "/dev/ttyS0",
		(proxy, "baudrate"): "115200", (proxy, "databits"): "8"}
	assert page.value(cbid("global", "enabled")) is True


# section kind, option, value, accepted
CHECKS = [
	("proxy", "timeout", "31", False), ("proxy", "timeout", "-1", False), ("proxy", "timeout", "0", True),
	("proxy", "timeout", "30", True),
	("proxy", "port", "0", True), ("proxy", "port", "65536", False), ("proxy", "port", "65535", True),
	("proxy", "port", "-1", False),
	("controlport", "port", "0", True), ("controlport", "port", "70000", False),
	("controlport", "host", "router.lan", True), ("controlport", "host", "::1", True),
	("controlport", "host", "bad host", False),
	("default", "speed", "12345", True), ("default", "speed", "-9600", True), ("default", "speed", "0", True),
	("default", "speed", "9600.5", False), ("default", "speed", "fast", False),
	# A value outside a list's choices is refused.
	("proxy", "protocol", "rawlp", False), ("proxy", "protocol", "raw", True),
	("proxy", "device", "/dev/ttyS1", False), ("proxy", "device", "/dev/ttyUSB0", True),
	("proxy", "baudrate", "230400", False), ("proxy", "baudrate", "300", True),
	("proxy", "parity", "mark", False), ("proxy", "parity", "odd", True),
	("proxy", "databits", "9", False), ("proxy", "stopbits", "1.5", False),
	("default", "databits", "4", False), ("default", "databits", "7", True),
	("default", "parity", "NONE", False), ("default", "stopbits", "2", True),
	("default", "local", "yes", False), ("default", "remctl", "true", True),
]


def test_field_checks(router):
	s = Session.login(router)
	found = sections(s.get(SER2NET))
	for kind, option, value, accepted in CHECKS:
		sec = found[kind][0]
		key = "%s.%s.%s" % (CONFIG, sec, option)
		before = s.staged(key)
		page = s.submit(s.get(SER2NET), {cbid(sec, option): value})
		assert page.invalid is not accepted, (kind, option, value)
		assert s.staged(key) == (value if accepted else before), (kind, option, value)


PROXY_DEFAULTS = {"enabled": "1", "port": "502", "protocol": "telnet", "timeout": "10", "device": "/dev/ttyS0",
	"baudrate": "115200", "databits": "8", "parity": "none", "stopbits": "1"}


def section_options(s, sec):
	"""The options of a section as the session sees them."""
	out = {}
	for line in s.sb.exec(["uci", "-P", "/var/run/rpcd/uci-" + s.sid, "show", "%s.%s" % (CONFIG, sec)]).stdout.splitlines():
		key, _, value = line.partition("=")
		parts = key.split(".")
		if len(parts) == 3:
			out[parts[2]] = value.strip("'")
	return out


def test_added_proxy_gets_what_its_fields_show(router):
	s = Session.login(router)
	page = s.get(SER2NET)
	(old,) = sections(page)["proxy"]
	page = s.submit(page, button="cbi.cts.%s.proxy.%s" % (CONFIG, old))
	assert not page.invalid
	proxies = sections(page)["proxy"]
	assert len(proxies) == 2 and proxies[0] == old
	new = proxies[1]
	# Ticked, with the defaults, and none of the options the page leaves alone.
	assert section_options(s, new) == PROXY_DEFAULTS
	assert {o: page.value(cbid(new, o)) for o in PROXY_DEFAULTS} == dict(PROXY_DEFAULTS, enabled=True)
	# The first proxy kept its own values.
	assert s.staged("%s.%s.port" % (CONFIG, old)) == "2502"
	assert s.staged("%s.%s.xonxoff" % (CONFIG, old)) == "false"


def test_last_proxy_removed(router):
	s = Session.login(router)
	page = s.get(SER2NET)
	(proxy,) = sections(page)["proxy"]
	page = s.submit(page, button="cbi.rts.%s.%s" % (CONFIG, proxy))
	assert not page.invalid
	assert sections(page)["proxy"] == []
	assert "This section contains no values yet" in page.text
	assert page.has("cbi.cts.%s.proxy." % CONFIG)             # and it can be added again
	r = s.sb.exec(["uci", "-P", "/var/run/rpcd/uci-" + s.sid, "show", CONFIG])
	assert "=proxy" not in r.stdout and "=controlport" in r.stdout and "=default" in r.stdout


def apply(s, changes=None, remove=None):
	"""Changes the page ({option: value} of the first proxy, or {cbid:
	value}), or removes the proxy section remove with its Delete button
	first, then presses "Save & Apply" and confirms."""
	page = s.get(SER2NET)
	if remove:
		page = s.submit(page, button="cbi.rts.%s.%s" % (CONFIG, remove))
	proxies = sections(page)["proxy"]
	changes = {k if k.startswith("cbid.") else cbid(proxies[0], k): v for k, v in (changes or {}).items()}
	page = s.submit(page, changes, button="cbi.apply")
	assert page.applying and not page.invalid, page.text
	s.confirm()


def restarted(sb, before):
	"""The one running server, once it is another than before."""
	pids = server_pids(sb)
	return running(sb) and len(pids) == 1 and pids != before and pids


def exchange(sb, pty, port, telnet):
	sock = wait_until(lambda: connect(sb, port), timeout=30, what="port %d" % port)
	try:
		pty.drain()
		if telnet:
			client = Telnet(sock)
			client.send(b"T\xff")
			assert pty.read(2) == b"T\xff"
			pty.write(b"t")
			assert client.read(1) == b"t"
		else:
			sock.sendall(b"R")
			assert pty.read(1) == b"R"
			pty.write(b"r\xff")
			assert read_raw(sock, 2) == b"r\xff"
	finally:
		sock.close()


def test_apply_starts_restarts_and_stops_the_server(router, serial_port):
	sb = router
	s = Session.login(sb)
	assert server_pids(sb) == []

	def applied(changes=None, remove=None, before=None):
		"""Applies from the page; the new server's PIDs."""
		apply(s, changes, remove)
		return wait_until(lambda: restarted(sb, before), timeout=30, what="the server's (re)start")

	pids = applied({cbid("global", "enabled"): True}, before=[])
	assert committed(sb, "ser2net.global.enabled") == "1"
	exchange(sb, serial_port, 2502, telnet=True)

	# Another port and the raw protocol: the server restarts with them.
	pids = applied({"port": "2503", "protocol": "raw"}, before=pids)
	exchange(sb, serial_port, 2503, telnet=False)
	assert not listening(sb, 2502)

	# Port 0 passes the page's check, and the device list offers a USB
	# converter that this router lacks: the start script passes either proxy
	# over.
	for step, changes in (("port0", {"port": "0"}), ("nodevice", {"port": "2504", "device": "/dev/ttyUSB0"})):
		log_mark(sb, step)
		pids = applied(changes, before=pids)
		assert any("ser2net: @proxy[0] passed over: " in l for l in log_since(sb, step)), step
	for port in (2503, 2504):
		assert not listening(sb, port)

	# The last proxy removed: the server runs without a relayed port.
	(proxy,) = sections(s.get(SER2NET))["proxy"]
	applied(remove=proxy, before=pids)
	assert "=proxy" not in sb.exec("uci show ser2net").stdout
	assert not [l for l in sb.read(CONF).splitlines() if re.match(r"\d+:", l)]

	apply(s, {cbid("global", "enabled"): False})
	wait_until(lambda: server_pids(sb) == [] and not running(sb), timeout=30, what="the server to stop")
