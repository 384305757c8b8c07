"""The simulated router's hardware and fixture layers, as `make sim` boots it
(tools/sim) and the boot benchmark (bench/boot) times it.

    hw = Hardware(work).start()    # modems and Modbus device running
    sb = sandbox.Sandbox(layers=hw.layers, devs=hw.devs, boot=True, board=hw.board)
    ... hw.password is root's password for the web interface ...
    hw.stop()

Needs tests/lib and platform/sim/modem on sys.path (sandbox, web, modemsim)
and $QELM_BUILD set before they are imported.
"""

import secrets
import subprocess

import modemsim
import sandbox
import web


class Hardware:
	"""An EC2x in position 1 (AT port ttyUSB3, PPP port ttyUSB2 where the
	dial-up scenario exists), the VT-47 board with its factory data, a Modbus
	RTU device (unit 1, 115200 bit/s) on ttyS0 with the gateway enabled, a
	reboot that is only recorded, and root's password made up for the run."""

	board = "vt-47"

	def __init__(self, work):
		self.work = work
		self.sims, self.procs = [], []
		self.devs, self.layers, self.password = {}, [], None

	def start(self):
		try:
			self._modem(modemsim.ec2x_lte(), "ttyUSB3")
			dialup = modemsim.SCENARIOS / "ec2x-dialup.json"
			if dialup.exists():
				self._modem(dialup, "ttyUSB2")
			self.devs["ttyS0"] = self._modbus_device()
			self.devs["mtd2"] = sandbox.LAYERS / "factory-vt47" / "dev" / "mtd2"
			# A reboot asked for (from the web interface's flash page, after
			# an upgrade, or by the watchdog) is only recorded: the simulated
			# router keeps running.
			self.layers = ["modem-ec2x-lte1", "recording-reboot",
				sandbox.TOP / "platform" / "sim" / "modbus" / "layer", self._web_layer()]
		except BaseException:
			self.stop()
			raise
		return self

	def stop(self):
		for s in self.sims:
			s.stop()
		for p in self.procs:
			p.terminate()
			p.wait()
		self.sims, self.procs = [], []

	def _modem(self, scenario, name):
		sim = modemsim.ModemSim(self.work, scenario, name=name).start()
		self.sims.append(sim)
		self.devs[name] = sim.link
		return sim

	def _modbus_device(self):
		link = self.work / "ttyS0"
		proc = subprocess.Popen([str(sandbox.BUILD / "platform" / "sim" / "modbus" / "modbus-sim-device"),
			"--link", str(link), "--unit", "1", "--speed", "115200"], stdin=subprocess.DEVNULL,
			stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
		self.procs.append(proc)
		if proc.stdout.readline().strip() != "ready":
			raise RuntimeError("modbus-sim-device did not start")
		return link

	def _web_layer(self):
		"""A layer giving root a password made up for this run."""
		self.password = secrets.token_urlsafe(9)
		with open(sandbox.ROOTFS / "etc" / "shadow") as f:
			lines = f.read().splitlines()
		hashed = web.password_hash(self.password)
		lines = [("root:" + hashed + ":" + l.split(":", 2)[2]) if l.startswith("root:") else l for l in lines]
		return sandbox.layer(self.work, {"/etc/shadow": "\n".join(lines) + "\n"}, {"/etc/shadow": 0o600},
			name="web")
