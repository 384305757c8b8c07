"""The serial-port server as a service: started at boot when enabled,
restarted, stopped and started again through its reload trigger, and bytes
through it between a TCP client and the serial port (a pseudo-terminal at
/dev/ttyS0), over telnet and raw."""

import json

import pytest

from sandbox import Sandbox, layer, wait_until
from ser2net_lib import (CONF, CONTROLPORT, DEFAULT, GLOBAL, PROXY, SCRIPT, Pty, Telnet, connect,
	instances, listening, package, read_raw, running, section, server_pids, wait_listening)

IAC = 255


@pytest.fixture
def serial_port():
	pty = Pty()
	yield pty
	pty.close()


@pytest.fixture
def router(tmp_path, serial_port):
	"""Boots a router with the given package, /dev/ttyS0 on the pty."""
	boxes = []

	def boot(text):
		sb = Sandbox(layers=["lan-address", layer(tmp_path, {"/etc/config/ser2net": text})],
			devs={"ttyS0": serial_port.path})
		sb.start(timeout=60)
		boxes.append(sb)
		return sb

	yield boot
	for sb in boxes:
		sb.stop()


def commit(sb, *commands):
	"""uci commands, a commit of the package and reload_config."""
	script = " && ".join(["uci " + c for c in commands] + ["uci commit ser2net", "reload_config"])
	r = sb.exec(script)
	assert r.returncode == 0, r.stdout + r.stderr


def telnet_exchange(sb, pty, port=2502):
	"""A byte each way through a telnet port, 0xff among them."""
	sock = connect(sb, port)
	assert sock is not None
	client = Telnet(sock)
	try:
		client.send(b"A\xffz")
		assert pty.read(3) == b"A\xffz"
		pty.write(b"\xffB")
		assert client.read(2) == b"\xffB"
		# The server opened with its telnet options.
		assert client.commands and all(c[0] == IAC for c in client.commands)
		assert client.raw.startswith(bytes([IAC]))
		return client
	finally:
		sock.close()


def raw_exchange(sb, pty, port=2502):
	"""Every byte value each way through a raw port, nothing added."""
	sock = connect(sb, port)
	assert sock is not None
	try:
		data = bytes(range(256))
		sock.sendall(data)
		assert pty.read(256) == data
		pty.write(data[::-1])
		assert read_raw(sock, 256) == data[::-1]
	finally:
		sock.close()


def test_enabled_at_boot_relays_telnet(router, serial_port):
	sb = router(package(section(GLOBAL), CONTROLPORT, DEFAULT, PROXY))
	inst = wait_until(lambda: running(sb), what="the server")
	assert inst["command"] == ["/usr/sbin/ser2net", "-n", "-c", CONF]
	assert inst["file"] == ["/etc/config/ser2net", CONF]
	assert (inst["stdout"], inst["stderr"]) == (True, True)
	assert "respawn" in inst
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": "ser2net"})])
	triggers = json.loads(r.stdout)["ser2net"]["triggers"]
	assert [(t["type"], t["match"], t["command"]) for t in triggers] == [
		("config.change", {"package": "ser2net"}, [SCRIPT, "reload"])]
	assert wait_listening(sb, 2502)
	assert not listening(sb, 2000)  # the control port is off
	telnet_exchange(sb, serial_port)


def test_reload_trigger_restarts_stops_and_starts(router, serial_port):
	sb = router(package(GLOBAL, DEFAULT, PROXY))
	assert wait_listening(sb, 2502)
	first = server_pids(sb)
	assert len(first) == 1

	# A changed proxy: the server restarts with the new configuration.
	commit(sb, "set ser2net.@proxy[0].protocol=raw", "add ser2net controlport",
		"set ser2net.@controlport[0].enabled=1", "set ser2net.@controlport[0].host=127.0.0.1",
		"set ser2net.@controlport[0].port=2000")
	assert wait_listening(sb, 2000)
	wait_until(lambda: server_pids(sb) not in ([], first), what="a new server")
	assert "2502:raw:0:/dev/ttyS0:" in sb.read(CONF)
	assert wait_listening(sb, 2502)
	raw_exchange(sb, serial_port)

	# Disabled: no instance and no server.
	commit(sb, "set ser2net.global.enabled=0")
	wait_until(lambda: instances(sb) == {} and server_pids(sb) == [], what="the server to stop")
	assert not listening(sb, 2502)

	# Enabled again, announced as the service manager's event itself.
	r = sb.exec("uci set ser2net.global.enabled=1 && uci commit ser2net && "
		"ubus call service event '{\"type\":\"config.change\",\"data\":{\"package\":\"ser2net\"}}'")
	assert r.returncode == 0, r.stderr
	wait_until(lambda: running(sb), what="the server")
	assert wait_listening(sb, 2502)
	raw_exchange(sb, serial_port)


def test_passed_over_proxy_leaves_the_others_served(router, serial_port):
	# A port of 0 would abort the server and take port 2502 down with it.
	sb = router(package(GLOBAL, section(CONTROLPORT, enabled="1", port="0"), DEFAULT,
		section(PROXY, port="0"), section(PROXY, device="/dev/ttyUSB0", port="2503"),
		section(PROXY, parity="mark", port="2504"), PROXY))
	assert wait_listening(sb, 2502)
	for port in (2503, 2504):
		assert not listening(sb, port)
	telnet_exchange(sb, serial_port)
	# Still the first server: none aborted and was started again.
	assert running(sb)["respawn_count"] == 0 and len(server_pids(sb)) == 1
	for at in ("@controlport[0]", "@proxy[0]", "@proxy[1]", "@proxy[2]"):
		wait_until(lambda: "ser2net: %s passed over: " % at in sb.exec("logread").stdout, what=at)


def test_last_proxy_removed(router, serial_port):
	sb = router(package(GLOBAL, DEFAULT, PROXY))
	assert wait_listening(sb, 2502)
	first = server_pids(sb)
	commit(sb, "delete ser2net.@proxy[0]")
	wait_until(lambda: server_pids(sb) not in ([], first), what="the server's restart")
	assert wait_until(lambda: running(sb), what="the server")
	assert not listening(sb, 2502)


def test_stop_and_start(router, serial_port):
	sb = router(package(GLOBAL, DEFAULT, section(PROXY, protocol="raw")))
	assert wait_listening(sb, 2502)
	assert sb.exec([SCRIPT, "stop"]).returncode == 0
	wait_until(lambda: server_pids(sb) == [], what="the server to stop")
	assert sb.exec([SCRIPT, "start"]).returncode == 0
	assert wait_listening(sb, 2502)
	raw_exchange(sb, serial_port)
