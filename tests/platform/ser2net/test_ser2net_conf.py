"""The serial-port server's start script: the server's configuration that it
writes from the `ser2net` package, the proxies and control ports that it
passes over, and the shipped package and first-boot script."""

import pytest

import sandbox
from sandbox import Sandbox, wait_until
from ser2net_lib import (CONF, CONTROLPORT, DEFAULT, GLOBAL, HEADER, PROXY, SCRIPT, instances,
	log_mark, log_since, package, running, section)

SHIPPED = sandbox.TOP / "serial" / "luci-app-ser2net" / "files" / "etc" / "config" / "ser2net"


@pytest.fixture(scope="module")
def router():
	"""One router for the whole table: /dev/ttyS0 exists, /dev/ttyUSB0 not."""
	with Sandbox(layers=["lan-address"], devs={"ttyS0": "/dev/null"}) as sb:
		yield sb


def generate(sb, name, text):
	"""Starts the service with package text; the configuration written (None
	when there is none) and the script's log lines."""
	r = sb.exec("cat >/etc/config/ser2net && rm -f " + CONF, input=text)
	assert r.returncode == 0, r.stderr
	log_mark(sb, name)
	r = sb.exec([SCRIPT, "start"])
	assert r.returncode == 0, r.stdout + r.stderr
	conf = sb.exec(["cat", CONF])
	lines = [l.split(" ser2net: ", 1)[1] for l in log_since(sb, name)
		if " ser2net: " in l and ("passed over" in l or "left out" in l)]
	return (conf.stdout if conf.returncode == 0 else None), lines


SHIPPED_DEFAULTS = ["DEFAULT:speed:115200", "DEFAULT:local:false", "DEFAULT:rtscts:false"]
SHIPPED_PORT = "2502:telnet:0:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT -LOCAL -RTSCTS -XONXOFF"


def proxy(**changes):
	return section(PROXY, **changes)


# (name, sections, lines of the configuration after its header, log lines)
CASES = [
	("shipped_enabled", [GLOBAL, CONTROLPORT, DEFAULT, PROXY], SHIPPED_DEFAULTS + [SHIPPED_PORT], []),
	("control_port", [GLOBAL, section(CONTROLPORT, enabled="1"), DEFAULT, PROXY],
		SHIPPED_DEFAULTS + ["CONTROLPORT:127.0.0.1,2000", SHIPPED_PORT], []),
	("control_port_every_address", [GLOBAL, section(CONTROLPORT, enabled="true", host=None, port="2001")],
		["CONTROLPORT:2001"], []),
	("control_port_0", [GLOBAL, section(CONTROLPORT, enabled="1", port="0"), DEFAULT, PROXY],
		SHIPPED_DEFAULTS + [SHIPPED_PORT],
		["@controlport[0] passed over: option port '0' is not a port from 1 to 65535"]),
	("proxies_passed_over", [GLOBAL, DEFAULT,
			proxy(port="0"),
			proxy(port="65536"),
			proxy(device="/dev/ttyUSB0"),
			proxy(device=None),
			proxy(parity="mark"),
			proxy(databits="9"),
			proxy(stopbits="3"),
			proxy(protocol="rawlp"),
			proxy(protocol=None),
			proxy(baudrate="fast"),
			proxy(timeout="-1"),
			proxy(local="maybe"),
			proxy(port="2503")],
		SHIPPED_DEFAULTS + ["2503:telnet:0:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT -LOCAL -RTSCTS -XONXOFF"], [
			"@proxy[0] passed over: option port '0' is not a port from 1 to 65535",
			"@proxy[1] passed over: option port '65536' is not a port from 1 to 65535",
			"@proxy[2] passed over: device '/dev/ttyUSB0' is missing (no character device there)",
			"@proxy[3] passed over: it names no device",
			"@proxy[4] passed over: option parity 'mark' is not none, even or odd",
			"@proxy[5] passed over: option databits '9' is not 5, 6, 7 or 8",
			"@proxy[6] passed over: option stopbits '3' is not 1 or 2",
			"@proxy[7] passed over: option protocol 'rawlp' is not telnet or raw",
			"@proxy[8] passed over: option protocol '' is not telnet or raw",
			"@proxy[9] passed over: option baudrate 'fast' is not a baud rate (a whole number above 0)",
			"@proxy[10] passed over: option timeout '-1' is not a number of seconds",
			"@proxy[11] passed over: option local 'maybe' is not a boolean"]),
	("serial_settings", [GLOBAL, DEFAULT,
			proxy(protocol="raw", timeout="30", baudrate="115200", databits="7", parity="EVEN", stopbits="2",
				rtscts="1", local="true", xonxoff="0"),
			proxy(port="2503", databits="5", parity="Odd", rtscts=None, local=None, xonxoff=None),
			# Leading zeros: decimal, never octal.
			proxy(port="02504", timeout="010", baudrate="09600", parity="NONE")],
		SHIPPED_DEFAULTS + [
			"2502:raw:30:/dev/ttyS0:115200 7DATABITS EVEN 2STOPBITS LOCAL RTSCTS -XONXOFF",
			"2503:telnet:0:/dev/ttyS0:9600 5DATABITS ODD 1STOPBIT",
			"2504:telnet:10:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT -LOCAL -RTSCTS -XONXOFF"], []),
	# The server's default lines take speed, local and rtscts; data bits,
	# parity, stop bits and remctl reach every port that has none of its own.
	("default_reaches_every_port", [GLOBAL,
			section(DEFAULT, speed="19200", databits="7", parity="Even", stopbits="2", rtscts="true",
				local="1", remctl="true"),
			proxy(baudrate=None, databits=None, parity=None, stopbits=None, rtscts=None, local=None, xonxoff=None),
			proxy(port="2503", protocol="raw", baudrate=None, databits=None, parity=None, stopbits=None,
				rtscts=None, local=None, xonxoff=None),
			proxy(port="2504", databits="8", parity="odd", stopbits="1", local="false")],
		["DEFAULT:speed:19200", "DEFAULT:local:true", "DEFAULT:rtscts:true",
			"2502:telnet:0:/dev/ttyS0:7DATABITS EVEN 2STOPBITS remctl",
			"2503:raw:0:/dev/ttyS0:7DATABITS EVEN 2STOPBITS remctl",
			"2504:telnet:0:/dev/ttyS0:9600 8DATABITS ODD 1STOPBIT -LOCAL -RTSCTS -XONXOFF remctl"], []),
	("default_values_left_out", [GLOBAL,
			section(DEFAULT, speed="-5", databits="4", parity="space", stopbits="0", local="x", remctl="2"),
			proxy(databits=None, parity=None, stopbits=None, local=None)],
		["DEFAULT:rtscts:false", "2502:telnet:0:/dev/ttyS0:9600 -RTSCTS -XONXOFF"], [
			"@default[0]: option speed '-5' is not a baud rate (a whole number above 0), left out",
			"@default[0]: option local 'x' is not a boolean, left out",
			"@default[0]: option databits '4' is not 5, 6, 7 or 8, left out",
			"@default[0]: option parity 'space' is not none, even or odd, left out",
			"@default[0]: option stopbits '0' is not 1 or 2, left out",
			"@default[0]: option remctl '2' is not a boolean, left out"]),
	("option_words", [GLOBAL,
			proxy(options=["", "kickolduser max-connections=2", "NOBREAK"]),
			proxy(port="2503", options=["banner", "tr=x:y"]),
			proxy(port="2504", options=["a#b"])],
		["2502:telnet:0:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT -LOCAL -RTSCTS -XONXOFF"
			" kickolduser max-connections=2 NOBREAK"], [
			"@proxy[1] passed over: option word 'tr=x:y' of list options is not one the server could take",
			"@proxy[2] passed over: option word 'a#b' of list options is not one the server could take"]),
	# A port that an earlier line took would leave the server unable to bind it.
	("ports_taken", [GLOBAL, section(CONTROLPORT, enabled="1", port="2502"), proxy(), proxy(port="2503"),
			proxy(port="2503", protocol="raw")],
		["CONTROLPORT:127.0.0.1,2502", "2503:telnet:0:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT -LOCAL -RTSCTS -XONXOFF"], [
			"@proxy[0] passed over: port 2502 is taken by an earlier port of the server",
			"@proxy[2] passed over: port 2503 is taken by an earlier port of the server"]),
	("proxy_disabled", [GLOBAL, DEFAULT, proxy(enabled="0"), proxy(enabled=None, port="2503")],
		SHIPPED_DEFAULTS, []),
	("last_proxy_removed", [GLOBAL, CONTROLPORT, DEFAULT], SHIPPED_DEFAULTS, []),
]

# Values that try to end a line or a field early.
INJECTIONS = [
	("port", "2502\n0:raw:0:/dev/ttyS0:", "option port (a value with control characters) is not a port from 1 to 65535"),
	("timeout", "0:/dev/ttyS0:\n2600", "option timeout (a value with control characters) is not a number of seconds"),
	("device", "/dev/ttyS0\n0:raw:0:/dev/ttyS0:",
		"device (a value with control characters) holds characters that the server cannot take"),
	("device", "/dev/ttyS0:LOCAL", "device '/dev/ttyS0:LOCAL' holds characters that the server cannot take"),
	("baudrate", "9600 remctl", "option baudrate '9600 remctl' is not a baud rate (a whole number above 0)"),
	("parity", "none\n0:raw:0:/dev/ttyS0:", "option parity (a value with control characters) is not none, even or odd"),
	("protocol", "raw:0:/dev/ttyS0:\n0:raw", "option protocol (a value with control characters) is not telnet or raw"),
	("options", ["NOBREAK\n0:raw:0:/dev/ttyS0:"],
		"option word '0:raw:0:/dev/ttyS0:' of list options is not one the server could take"),
]


@pytest.mark.parametrize("name,sections,expected,log", CASES, ids=[c[0] for c in CASES])
def test_generated_configuration(router, name, sections, expected, log):
	conf, lines = generate(router, name, package(*sections))
	assert conf == HEADER + "".join(l + "\n" for l in expected)
	assert lines == log
	assert wait_until(lambda: running(router), what="the server")["command"] == [
		"/usr/sbin/ser2net", "-n", "-c", CONF]


@pytest.mark.parametrize("option,value,why", INJECTIONS, ids=["%s_%d" % (c[0], i) for i, c in enumerate(INJECTIONS)])
def test_values_cannot_add_lines(router, option, value, why):
	conf, lines = generate(router, "injection", package(GLOBAL, proxy(**{option: value}), proxy(port="2503")))
	assert conf == HEADER + "2503:telnet:0:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT -LOCAL -RTSCTS -XONXOFF\n"
	assert lines == ["@proxy[0] passed over: " + why]


def test_control_port_host_checked(router):
	conf, lines = generate(router, "host", package(GLOBAL,
		section(CONTROLPORT, enabled="1", host="127.0.0.1\n0:raw:0:/dev/ttyS0:")))
	assert conf == HEADER
	assert lines == ["@controlport[0] passed over: option host (a value with control characters)"
		" is no host name or address"]
	conf, lines = generate(router, "host6", package(GLOBAL, section(CONTROLPORT, enabled="1", host="::1")))
	assert conf == HEADER + "CONTROLPORT:::1,2000\n"


@pytest.mark.parametrize("enabled", ["0", "false", None, "no such"])
def test_disabled_service_has_no_instance(router, enabled):
	generate(router, "on", package(GLOBAL, PROXY))
	wait_until(lambda: running(router), what="the server")
	conf, lines = generate(router, "off", package(section(GLOBAL, enabled=enabled), PROXY))
	assert conf is None and lines == []
	wait_until(lambda: instances(router) == {} and router.exec("pidof ser2net").stdout == "",
		what="the server to stop")


def test_shipped_package():
	r = sandbox.run("uci show ser2net; cat /etc/config/ser2net")
	assert r.returncode == 0, r.stderr
	assert r.stdout.endswith(SHIPPED.read_text())
	assert r.stdout.splitlines()[:29] == [
		"ser2net.global=ser2net", "ser2net.global.enabled='0'",
		"ser2net.@controlport[0]=controlport", "ser2net.@controlport[0].enabled='0'",
		"ser2net.@controlport[0].host='127.0.0.1'", "ser2net.@controlport[0].port='2000'",
		"ser2net.@default[0]=default", "ser2net.@default[0].speed='115200'", "ser2net.@default[0].databits='8'",
		"ser2net.@default[0].parity='none'", "ser2net.@default[0].stopbits='1'",
		"ser2net.@default[0].rtscts='false'", "ser2net.@default[0].local='false'",
		"ser2net.@default[0].remctl='false'",
		"ser2net.@proxy[0]=proxy", "ser2net.@proxy[0].enabled='1'", "ser2net.@proxy[0].port='2502'",
		"ser2net.@proxy[0].protocol='telnet'", "ser2net.@proxy[0].timeout='0'",
		"ser2net.@proxy[0].device='/dev/ttyS0'", "ser2net.@proxy[0].baudrate='9600'",
		"ser2net.@proxy[0].databits='8'", "ser2net.@proxy[0].parity='none'", "ser2net.@proxy[0].stopbits='1'",
		"ser2net.@proxy[0].rtscts='false'", "ser2net.@proxy[0].local='false'",
		"ser2net.@proxy[0].xonxoff='false'", "ser2net.@proxy[0].options=''",
		"config ser2net 'global'"]
	# One empty entry in list options.
	assert "\tlist options ''\n" in SHIPPED.read_text()


def test_shipped_package_not_enabled():
	"""Booted with the shipped package, the server is off."""
	with Sandbox(layers=["lan-address"], devs={"ttyS0": "/dev/null"}) as sb:
		assert instances(sb) == {}
		assert sb.exec("pidof ser2net").stdout == ""
		assert not sb.exists(CONF)


def test_first_boot_script():
	r = sandbox.run("mkdir -p /tmp/luci-modulecache/x && : >/tmp/luci-indexcache && "
		"/etc/uci-defaults/ser2net; echo \"status $?\"; ls /tmp")
	assert r.returncode == 0, r.stderr
	assert "status 0\n" in r.stdout
	assert "luci-" not in r.stdout
