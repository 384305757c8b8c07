"""The Modbus gateway as a service: start script, supervision, reload on a
commit of its package, and a libmodbus read through the gateway from a
simulated RTU device on the router's serial port."""

import json
import os
import pathlib
import subprocess

import pytest

import sandbox
from sandbox import Sandbox, layer, wait_until

SIM = sandbox.BUILD / "platform" / "sim" / "modbus"
SIM_LAYER = sandbox.TOP / "platform" / "sim" / "modbus" / "layer"
DEVICE = SIM / "modbus-sim-device"
READ = SIM / "modbus-sim-read"
SCRIPT = "/etc/init.d/modbus-rtu-to-tcp"
PROG = "/usr/bin/modbus-rtu-to-tcp"


def package(enabled="1", **options):
	"""The gateway's package as the page writes it, with changes."""
	opts = {"dbglvl": "2", "logname": "mbus.log", "ttyport": "/dev/ttyS0", "ttyspeed": "115200",
		"ttymode": "8N1", "trxcntl": "0", "serveraddr": "0.0.0.0", "serverport": "1502", "maxconn": "32",
		"maxtry": "3", "conntimeout": "60", "rqstpause": "100", "respwait": "500"}
	opts.update(options)
	text = "config global 'global'\n\toption enabled '%s'\n\nconfig modbus_rtu_to_tcp\n" % enabled
	for k, v in opts.items():
		if v is not None:
			text += "\toption %s '%s'\n" % (k, v)
	return text


@pytest.fixture
def device(tmp_path):
	"""A libmodbus RTU device (unit 1) on a pseudo-terminal: /dev/ttyS0."""
	link = tmp_path / "ttyS0"
	proc = subprocess.Popen([str(DEVICE), "--link", str(link), "--speed", "115200"],
		stdout=subprocess.PIPE, text=True)
	assert proc.stdout.readline() == "ready\n"
	yield {"ttyS0": link}
	proc.terminate()
	proc.wait(10)


@pytest.fixture
def router(tmp_path, device):
	"""Boots a router with the given package; yields the running sandbox."""
	boxes = []

	def boot(text):
		sb = Sandbox(layers=[layer(tmp_path, {"/etc/config/modbus-rtu-to-tcp": text})], devs=device)
		sb.start(timeout=60)
		boxes.append(sb)
		return sb

	yield boot
	for sb in boxes:
		sb.stop()


def instances(sb):
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": "modbus-rtu-to-tcp"})])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout or "{}").get("modbus-rtu-to-tcp", {}).get("instances", {})


def gateway_pids(sb):
	r = sb.exec("pidof modbus-rtu-to-tcp")
	return sorted(int(p) for p in r.stdout.split())


def read_registers(sb, port, start, count):
	"""A libmodbus read through the gateway, from the sandbox's network."""
	r = subprocess.run(["nsenter", "-t", str(sb.pid), "-n", str(READ), "-p", str(port), str(start), str(count)],
		capture_output=True, text=True, timeout=30)
	return r.returncode, r.stdout, r.stderr


def listening(sb, port):
	return read_registers(sb, port, 0, 1)[0] == 0


def test_enabled_runs_one_supervised_instance(router):
	sb = router(package())
	inst = wait_until(lambda: instances(sb).get("instance1", {}).get("running") and instances(sb)["instance1"],
		what="the instance")
	assert inst["command"] == [PROG, "-c", "/etc/config/"]
	assert len(gateway_pids(sb)) == 1
	wait_until(lambda: listening(sb, 1502), what="the listener")
	code, out, err = read_registers(sb, 1502, 10, 3)
	assert (code, out, err) == (0, "10: 10\n11: 11\n12: 12\n", "")
	log = sb.read("/var/log/mbus.log")
	assert "modbus-rtu-to-tcp-0.4.1 started...\n" in log
	assert "tty: trying to open /dev/ttyS0 (speed 115200 mode 8N1)\n" in log
	# Standard output and error reach the system log.
	syslog = sb.exec("logread").stdout
	assert "New modbus_conf section 'cfg" in syslog
	assert "conn_open(): accepting connection from 127.0.0.1" in syslog


def test_simulated_router(device):
	"""The layer of the simulated router: a read of the device through the gateway."""
	with Sandbox(layers=[SIM_LAYER], devs=device) as sb:
		wait_until(lambda: listening(sb, 1502), what="the listener")
		code, out, err = read_registers(sb, 1502, 0, 4)
		assert (code, out) == (0, "0: 0\n1: 1\n2: 2\n3: 3\n"), err


def test_instance_parameters(router):
	sb = router(package())
	inst = wait_until(lambda: instances(sb).get("instance1"), what="the instance")
	assert inst["respawn"] == {"threshold": 3600, "timeout": 5, "retry": 5}
	assert inst["file"] == ["/etc/config/modbus-rtu-to-tcp"]
	assert (inst["stdout"], inst["stderr"]) == (True, True)
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": "modbus-rtu-to-tcp"})])
	service = json.loads(r.stdout)["modbus-rtu-to-tcp"]
	triggers = service.get("triggers", [])
	assert [(t["type"], t["match"], t["command"]) for t in triggers] == [
		("config.change", {"package": "modbus-rtu-to-tcp"}, [SCRIPT, "reload"])]


def test_not_enabled(router):
	sb = router(package(enabled="0"))
	assert instances(sb) == {}
	assert gateway_pids(sb) == []
	r = sb.exec([SCRIPT, "start"])
	assert (r.returncode, r.stdout) == (0, "Service was not enabled\n")
	assert instances(sb) == {}


def test_commit_restarts_and_stops(router):
	sb = router(package())
	wait_until(lambda: listening(sb, 1502), what="the listener")
	first = gateway_pids(sb)
	r = sb.exec("uci set modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].serverport=1503 && "
		"uci commit modbus-rtu-to-tcp && reload_config")
	assert r.returncode == 0, r.stderr
	# The command line stays the same: the watched file changed.
	wait_until(lambda: listening(sb, 1503), what="the new port")
	assert gateway_pids(sb) != first and len(gateway_pids(sb)) == 1
	assert not listening(sb, 1502)
	r = sb.exec("uci set modbus-rtu-to-tcp.global.enabled=0 && uci commit modbus-rtu-to-tcp && reload_config")
	assert r.returncode == 0, r.stderr
	wait_until(lambda: gateway_pids(sb) == [], what="the gateway to stop")
	assert instances(sb) == {}
	# Stopped by SIGTERM: an orderly end.
	assert "Terminated by signal: SIGTERM\n" in sb.read("/var/log/mbus.log")


def test_stop_and_start(router):
	sb = router(package())
	wait_until(lambda: gateway_pids(sb), what="the gateway")
	assert sb.exec([SCRIPT, "stop"]).returncode == 0
	wait_until(lambda: gateway_pids(sb) == [], what="the gateway to stop")
	assert sb.read("/var/log/mbus.log").count("Terminated by signal: SIGTERM\n") == 1
	assert sb.exec([SCRIPT, "start"]).returncode == 0
	wait_until(lambda: listening(sb, 1502), what="the listener")


def test_port_missing_is_respawned(router):
	sb = router(package(ttyport="/dev/ttyS9"))
	log = wait_until(lambda: sb.exec("cat /var/log/mbus.log").stdout.count("started...") >= 2 and
		sb.read("/var/log/mbus.log"), timeout=20, what="a second start")
	assert "conn_init(): can't open tty device /dev/ttyS9 (No such file or directory)\n" in log
	assert "conn_init() failed, exiting...\n" in log


def test_first_boot_script():
	r = sandbox.run("mkdir -p /tmp/luci-modulecache/x && : >/tmp/luci-indexcache && "
		"/etc/uci-defaults/modbus-rtu-tcp; echo \"status $?\"; ls /tmp")
	assert r.returncode == 0, r.stderr
	assert "status 0\n" in r.stdout
	assert "luci-" not in r.stdout


def test_shipped_package():
	r = sandbox.run("uci show modbus-rtu-to-tcp")
	assert r.returncode == 0, r.stderr
	lines = r.stdout.splitlines()
	assert lines[:2] == ["modbus-rtu-to-tcp.global=global", "modbus-rtu-to-tcp.global.enabled='0'"]
	anon = lines[2].split("=")[0]
	assert lines[2] == anon + "=modbus_rtu_to_tcp"
	assert [l[len(anon) + 1:] for l in lines[3:]] == [
		"dbglvl='2'", "logname='mbus.log'", "ttyport='/dev/tnt1'", "ttyspeed='115200'", "ttymode='8N1'",
		"trxcntl='0'", "serveraddr='0.0.0.0'", "serverport='1502'", "maxconn='32'", "maxtry='3'",
		"conntimeout='60'", "rqstpause='100'", "respwait='500'"]
