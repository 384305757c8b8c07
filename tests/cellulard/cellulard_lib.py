"""Shared pieces of the cellular status daemon's system tests: the daemon
started inside a sandbox (real bus daemon, real `ubus`), simulated
modems on its AT ttys, and the reply text as json-c prints it."""

import contextlib
import json
import re
import sys
import time

import sandbox
from sandbox import wait_until

sys.path.insert(0, str(sandbox.TOP / "platform" / "sim" / "modem"))
import modemsim  # noqa: E402

EC2X_LTE1 = {"product": "EC2x", "modem": "ttyUSB2", "at": "ttyUSB3", "wwan": "wwan0", "cdc": "cdc-wdm0"}
EC200T_LTE2 = {"product": "EC200T", "modem": "ttyUSB6", "at": "ttyUSB7", "ecm": "usb0"}
NOT_FOUND = {"product": "Not Found"}

QUERIES = ["AT+CPIN?", "AT+GSN", "AT+CSQ", "AT+CREG?", "AT+COPS?", "AT+CGATT?", "AT+QNWINFO"]
SETUP = ["ATE0", "AT+CREG=2"]

KEYS = ["imei", "rssi", "net_type", "registration", "registration_code", "data_connectivity",
	"roaming", "plmn_description", "plmn_code", "device", "port", "band", "sim_status"]

# The record of the healthy EC2x of scenarios/ec2x-lte.json in position 1.
HEALTHY = {
	"imei": "866758041234567", "rssi": -65, "net_type": ' "FDD LTE"',
	"registration": "registered home", "registration_code": 1, "data_connectivity": "connected",
	"roaming": "false", "plmn_description": '"Qelm Mobile"', "plmn_code": '"22801"',
	"device": "LTE1", "port": "/dev/ttyUSB3", "band": '"LTE BAND 3"', "sim_status": " READY",
}


def inventory(**entries):
	"""The inventory file's text: compact JSON, as the modem inventory writes it."""
	return json.dumps(entries, separators=(",", ":"))


def unpolled(device, port):
	rec = {k: "" for k in KEYS}
	rec.update(rssi=0, registration_code=0, device=device, port=port)
	return rec


def _string(s):
	# json-c: slashes as \/, control characters as lower-case \u00xx, other bytes as they are.
	return json.dumps(s, ensure_ascii=False).replace("/", "\\/")


def spaced(records):
	"""json-c's spaced text of an array of records (keys in record order)."""
	if not records:
		return "[ ]"
	objs = []
	for r in records:
		members = []
		for k in KEYS:
			v = r[k]
			members.append('"%s": %s' % (k, v if isinstance(v, int) else _string(v)))
		objs.append("{ " + ", ".join(members) + " }")
	return "[ " + ", ".join(objs) + " ]"


class Cellulard:
	"""The shipped /usr/bin/cellulard in a sandbox with the bus daemon running.

	    with Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1), {"ttyUSB3": sim}) as d:
	        d.start(); d.wait_cycles(1); d.status()
	"""

	def __init__(self, tmp_path, inventory_text, sims=None, files=None):
		files = dict(files or {})
		if inventory_text is not None:
			files["/var/qelm_modems.json"] = inventory_text
		self.layer = sandbox.layer(tmp_path, files=files, name="cellulard-layer")
		self.devs = {name: str(sim.link) for name, sim in (sims or {}).items()}
		self.sb = None
		self.started = None

	def __enter__(self):
		# The bus daemon alone: the boot sequence would run the modem
		# inventory over the fixture and start the shipped instance.
		self.sb = sandbox.Sandbox(layers=[self.layer], devs=self.devs, boot=False).start()
		sandbox.start_bus(self.sb)
		self.daemon = sandbox.Background(self.sb, "cellulard")
		return self

	def __exit__(self, *exc):
		if self.sb is not None:
			self.sb.stop()

	def start(self):
		"""Starts the daemon (standard output and error into files)."""
		self.started = time.time()
		self.daemon.start("/usr/bin/cellulard")
		return self

	def out(self):
		return self.daemon.out()

	def err(self):
		return self.daemon.err()

	def exit_status(self, timeout=15):
		return self.daemon.exit_status(timeout)

	def stop(self):
		"""Ends the daemon with SIGTERM; its exit status."""
		return self.daemon.stop()

	def wait_cycles(self, n, modems=1, timeout=30):
		"""Waits until n cycles over `modems` modems have ended."""
		wait_until(lambda: self.out().count("Finished updating") >= n * modems, timeout,
			what="%d cycles; output so far:\n%s" % (n, self.out()))

	def call(self, args=None, timeout=30):
		cmd = ["ubus", "-t", str(timeout), "call", "cellular", "status"]
		if args is not None:
			cmd.append(json.dumps(args))
		return self.sb.exec(cmd, timeout=timeout + 10)

	def status(self, args=None):
		"""The decoded `message` of a status call."""
		r = self.call(args)
		assert r.returncode == 0, r.stderr
		reply = json.loads(r.stdout)
		assert list(reply) == ["message"]
		return reply["message"]

	def wait_object(self):
		wait_until(lambda: self.sb.exec(["ubus", "list", "cellular"]).returncode == 0, 10,
			step=0.02, what="object cellular")

	def cycle_stamps(self):
		"""[(device, seconds of the day)] of every "Updating status" line."""
		out = []
		for dev, h, m, s in re.findall(r"Updating status for device (\S+) at (\d\d):(\d\d):(\d\d)", self.out()):
			out.append((dev, int(h) * 3600 + int(m) * 60 + int(s)))
		return out



class Result:
	"""What one daemon run left: the reply text, its output, the modem's log."""

	def __init__(self, d, sim):
		self.status = d.status()
		self.out = d.out()
		self.err = d.err()
		self.sim = sim
		self.commands = sim.commands()
		self.stamps = d.cycle_stamps()

	def cycle(self, k):
		"""Output lines of the k-th cycle (0 first), without its "Updating" line."""
		parts = re.split(r"Updating status for device \S+ at \S+\n", self.out)
		lines = parts[k + 1].split("\n")
		return [l for l in lines if l and not l.startswith("JSON is")]


def run_all(tmp_path_factory, scenarios, cycles=None, inv=None, timeout=60):
	"""Runs one daemon per scenario, all at once, each against its own modem
	on ttyUSB3 (LTE1), until its number of cycles (default 1) has ended.
	-> {id: Result}."""
	cycles = cycles or {}
	inv = inv or inventory(LTE1=EC2X_LTE1, LTE2=NOT_FOUND)
	with contextlib.ExitStack() as stack:
		runs = {}
		for cid, sc in scenarios.items():
			tmp = tmp_path_factory.mktemp(cid)
			sim = stack.enter_context(modemsim.ModemSim(tmp, sc, "ttyUSB3"))
			d = stack.enter_context(Cellulard(tmp, inv, {"ttyUSB3": sim}))
			d.start()
			runs[cid] = (d, sim)
		results = {}
		for cid, (d, sim) in runs.items():
			d.wait_cycles(cycles.get(cid, 1), timeout=timeout)
			results[cid] = Result(d, sim)
		return results
