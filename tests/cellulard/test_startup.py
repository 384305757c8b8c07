"""cellulard's start: the inventory file and its faults, no bus, a lost bus,
and the start script under the service manager with the real boot order
(the modem inventory at S50 writing the file that cellulard reads at S80)."""

import json
import re
import time

import pytest

import sandbox
from cellulard_lib import (Cellulard, EC2X_LTE1, HEALTHY, NOT_FOUND, SETUP, inventory, modemsim, spaced,
	unpolled, wait_until)

LONG_AT = "ttyUSB3-" + "x" * 40


@pytest.mark.parametrize("text, records, first_out", [
	pytest.param(None, [], "Error! opening fileJSON is  [ ]", id="no_file"),
	pytest.param("not json", [], "JSON is  [ ]", id="bad_json"),
	pytest.param('{"LTE1":{"at":"ttyUSB3"}', [], "JSON is  [ ]", id="cut_json"),
	pytest.param(inventory(LTE1=NOT_FOUND, LTE2=NOT_FOUND), [], "JSON is  [ ]", id="not_found"),
	pytest.param(inventory(LTE1={"product": "EC2x", "modem": "ttyUSB2"}), [], "JSON is  [ ]", id="no_at"),
	# Only the first 512 bytes are read: cut inside the padding, the text is no longer JSON ...
	pytest.param(inventory(LTE1=EC2X_LTE1, pad="x" * 600), [], "JSON is  [ ]", id="longer_than_512"),
	# ... but blanks after a complete object do no harm.
	pytest.param(inventory(LTE1=EC2X_LTE1) + " " * 600, [unpolled("LTE1", "/dev/ttyUSB3")], None,
		id="padded_with_blanks"),
	pytest.param(inventory(LTE1={"at": LONG_AT}), [unpolled("LTE1", ("/dev/" + LONG_AT)[:31])], None,
		id="port_cut_at_31"),
	pytest.param(inventory(LTE2={"at": "ttyUSB7"}, LTE1=NOT_FOUND), [unpolled("LTE2", "/dev/ttyUSB7")], None,
		id="only_lte2"),
])
def test_inventory(tmp_path, text, records, first_out):
	with Cellulard(tmp_path, text) as d:
		d.start()
		d.wait_object()
		assert d.status() == spaced(records)
		out = d.out().split("\n")
		if first_out is not None:
			assert out[0] == first_out
		if not records:
			# Nothing to poll: the cycles print nothing.
			wait_until(lambda: time.time() - d.started > 1.5, 5, what="the first cycle")
			assert d.status() == "[ ]"
			assert "Updating status" not in d.out()
			assert d.err() == ""
		assert d.stop() == 0


@pytest.mark.parametrize("with_file", [True, False], ids=["inventory", "no_inventory"])
def test_no_bus(tmp_path, with_file):
	files = {"/var/qelm_modems.json": inventory(LTE1=EC2X_LTE1)} if with_file else {}
	r = sandbox.run("/usr/bin/cellulard", layers=[sandbox.layer(tmp_path, files=files)], timeout=30)
	assert r.returncode == 255
	assert r.stderr == "Failed to connect to ubus\n"
	assert r.stdout == ("" if with_file else "Error! opening file")


def test_bus_lost_ends_the_daemon(tmp_path):
	with modemsim.ModemSim(tmp_path, modemsim.ec2x_lte(), "ttyUSB3") as sim, \
			Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1), {"ttyUSB3": sim}) as d:
		d.start()
		d.wait_cycles(1)
		ubusd = d.sb.exec(["pidof", "ubusd"]).stdout.split()
		assert len(ubusd) == 1
		d.sb.exec(["kill", ubusd[0]], check=True)
		assert d.exit_status() == 0


def test_object_taken(tmp_path):
	# A second daemon cannot add the object: it says so and polls on unseen.
	with Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1)) as d:
		d.start()
		d.wait_object()
		d.sb.exec("/usr/bin/cellulard </dev/null >/tmp/second.out 2>/tmp/second.err &", check=True)
		err = wait_until(lambda: d.sb.exec("cat /tmp/second.err").stdout, 10, what="the second daemon's error")
		assert re.fullmatch(r"Failed to add object: \S.*\n", err), err
		wait_until(lambda: "Finished updating" in d.sb.exec("cat /tmp/second.out").stdout, 10,
			what="the second daemon's cycle")
		assert d.status() == spaced([unpolled("LTE1", "/dev/ttyUSB3")])
		assert "JSON is" not in d.sb.exec("cat /tmp/second.out").stdout


def test_stop_during_an_exchange(tmp_path):
	# Stopped while it waits for an answer, the daemon asks nothing more.
	scenario = modemsim.override(modemsim.ec2x_lte(), [{"match": "AT+CPIN?", "final": None}])
	with modemsim.ModemSim(tmp_path, scenario, "ttyUSB3") as sim, \
			Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1), {"ttyUSB3": sim}) as d:
		d.start()
		sim.wait_rx("AT+CPIN?")
		assert d.stop() == 0
		assert sim.commands() == SETUP + ["AT+CPIN?"]
		assert d.out().split("\n")[-2] == "Finished updating"


def services(sb):
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": "cellulard"})])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout or "{}").get("cellulard", {}).get("instances", {})


def running_pid(sb):
	inst = list(services(sb).values())
	return inst[0]["pid"] if len(inst) == 1 and inst[0].get("running") else None


def test_service_in_boot_order(tmp_path):
	# The modem inventory finds the EC2x in position 1 (AT tty ttyUSB3) and
	# writes the file; the start link S80cellulard starts the daemon after it.
	with modemsim.ModemSim(tmp_path, modemsim.ec2x_lte(), "ttyUSB3") as sim, \
			sandbox.Sandbox(layers=["modem-ec2x-lte1"], devs={"ttyUSB3": str(sim.link)}, boot=True) as sb:
		links = sb.exec("ls /etc/rc.d").stdout.split()
		assert "S80cellulard" in links and "K20cellulard" in links
		assert json.loads(sb.read("/var/qelm_modems.json"))["LTE1"]["at"] == "ttyUSB3"

		inst = list(services(sb).values())
		assert len(inst) == 1
		assert inst[0]["command"] == ["/usr/bin/cellulard"]
		assert inst[0]["stdout"] is True and inst[0]["stderr"] is True
		assert "respawn" in inst[0]

		def status():
			r = sb.exec(["ubus", "call", "cellular", "status"])
			return json.loads(r.stdout)["message"] if r.returncode == 0 else None

		sim.wait_rx("AT+QNWINFO")
		wait_until(lambda: status() == spaced([HEALTHY]), 10, what="the record")
		# Standard output goes to the system log.
		log = wait_until(lambda: "Finished updating" in sb.exec("logread").stdout and sb.exec("logread").stdout,
			10, what="the log")
		assert "cellulard: Updating status for device LTE1 at " in log

		# The service manager starts it again after it died; the new process
		# opens the port and sets the modem up once more.
		pid = running_pid(sb)
		sb.exec(["kill", "-9", str(pid)], check=True)
		wait_until(lambda: running_pid(sb) not in (None, pid), 15, what="the respawn")
		sim.wait_rx("ATE0", 2)
		wait_until(lambda: status() == spaced([HEALTHY]), 15, what="the record after the respawn")

		sb.exec("/etc/init.d/cellulard stop", check=True)
		wait_until(lambda: not services(sb), 10, what="the stop")
		assert sb.exec(["ubus", "list", "cellular"]).returncode != 0
