"""Python side of the simulated modem (modem-sim), for system tests and the
simulated router.

    sim = ModemSim(workdir, scenario, name="ttyUSB3")   # scenario: dict or file
    sim.start()              # returns once the port has appeared
    sim.link                 # host path for `--dev ttyUSB3=<link>`
    ModemSim(..., control="cdc-wdm0").control_link   # the QMI control device
    sim.rx()                 # [(time, command), ...] received so far
    sim.events()             # [(time, event, data), ...]: the whole log
    sim.wait_rx("AT+QNWINFO", count=2, timeout=20)
    sim.reload(scenario)     # new answers from now on (SIGHUP)
    sim.stop()

Times are host wall-clock seconds (time.time()). `ec2x_lte()` gives the
scenario of a healthy EC2x registered on an LTE network; `override(base,
rules)` puts rules in front of a scenario's own (the first rule that matches
a command answers it).
"""

import copy
import json
import os
import pathlib
import signal
import subprocess
import time

HERE = pathlib.Path(__file__).resolve().parent
SCENARIOS = HERE / "scenarios"


def _binary():
	build = pathlib.Path(os.environ.get("QELM_BUILD") or HERE.parents[2] / "build")
	return build / "platform" / "sim" / "modem" / "modem-sim"


def load(name):
	"""A scenario shipped in scenarios/ (name without .json)."""
	with open(SCENARIOS / (name + ".json")) as f:
		return json.load(f)


def ec2x_lte():
	return load("ec2x-lte")


def override(base, rules=(), **top):
	"""A copy of `base` whose commands start with `rules`, with top-level keys replaced."""
	sc = copy.deepcopy(base)
	sc["commands"] = list(rules) + sc.get("commands", [])
	sc.update(top)
	return sc


def _unescape(s):
	out = bytearray()
	i = 0
	while i < len(s):
		c = s[i]
		if c == "\\" and i + 1 < len(s):
			n = s[i + 1]
			if n == "x":
				out.append(int(s[i + 2:i + 4], 16))
				i += 4
				continue
			out += {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\"}.get(n, n.encode())
			i += 2
			continue
		out += c.encode()
		i += 1
	return out.decode("latin-1")


class ModemSim:
	def __init__(self, workdir, scenario, name="ttyUSB3", binary=None, control=None):
		self.dir = pathlib.Path(workdir) / ("sim-" + name)
		self.dir.mkdir(parents=True, exist_ok=True)
		self.link = self.dir / name
		self.control_link = self.dir / control if control else None
		self.log = self.dir / "log"
		self.scenario_file = self.dir / "scenario.json"
		self.binary = pathlib.Path(binary) if binary else _binary()
		self.proc = None
		self._write(scenario)

	def _write(self, scenario):
		if isinstance(scenario, (str, pathlib.Path)):
			text = pathlib.Path(scenario).read_text()
		else:
			text = json.dumps(scenario, indent=1)
		tmp = self.scenario_file.with_suffix(".tmp")
		tmp.write_text(text)
		os.replace(tmp, self.scenario_file)

	def start(self, timeout=10, wait_appear=True):
		extra = ["--control-link", str(self.control_link)] if self.control_link else []
		self.proc = subprocess.Popen([str(self.binary), "--scenario", str(self.scenario_file),
			"--link", str(self.link), "--log", str(self.log)] + extra,
			stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
		deadline = time.monotonic() + timeout
		want = "appear" if wait_appear else "start"
		while not any(e[1] == want for e in self.events()):
			if self.proc.poll() is not None:
				raise RuntimeError("modem-sim ended: " + self.proc.stderr.read())
			if time.monotonic() > deadline:
				raise TimeoutError("modem-sim did not start")
			time.sleep(0.02)
		return self

	def events(self):
		try:
			text = self.log.read_text(encoding="latin-1")
		except FileNotFoundError:
			return []
		out = []
		for line in text.splitlines():
			stamp, _, rest = line.partition(" ")
			event, _, data = rest.partition(" ")
			out.append((float(stamp), event, _unescape(data)))
		return out

	def rx(self):
		return [(t, d) for t, e, d in self.events() if e == "rx"]

	def commands(self):
		return [d for t, d in self.rx()]

	def wait_rx(self, command, count=1, timeout=20):
		"""Waits until `command` has been received `count` times; its times."""
		deadline = time.monotonic() + timeout
		while True:
			times = [t for t, d in self.rx() if d == command]
			if len(times) >= count:
				return times
			if time.monotonic() > deadline:
				raise TimeoutError("modem-sim: %s received %d times, not %d; log:\n%s"
					% (command, len(times), count, self.log.read_text(encoding="latin-1")))
			time.sleep(0.05)

	def reload(self, scenario):
		self._write(scenario)
		n = sum(1 for e in self.events() if e[1] in ("reload", "reload-failed"))
		self.proc.send_signal(signal.SIGHUP)
		deadline = time.monotonic() + 5
		while sum(1 for e in self.events() if e[1] in ("reload", "reload-failed")) <= n:
			if time.monotonic() > deadline:
				raise TimeoutError("modem-sim did not reload")
			time.sleep(0.02)

	def stop(self):
		if self.proc and self.proc.poll() is None:
			self.proc.terminate()
			try:
				self.proc.wait(5)
			except subprocess.TimeoutExpired:
				self.proc.kill()
				self.proc.wait()

	def __enter__(self):
		return self.start()

	def __exit__(self, *exc):
		self.stop()
