"""Shared pieces of the LED manager's system tests: the shipped
/usr/bin/ledman in a sandbox with the bus daemon and a scripted `cellular`
responder (ledman/test/cellular_responder.cpp), LED class trees, status
records as the cellular status daemon serves them, and the texts ledman
prints for its LED writes."""

import json
import re

import sandbox
from sandbox import read_text, wait_until

RESPONDER = sandbox.BUILD / "ledman" / "cellular_responder"
LEDS = "/sys/devices/platform/leds/leds"
ATTRS = ["trigger", "brightness", "delay_on", "delay_off", "device_name", "rx", "tx"]
INITIAL = {"trigger": "[none] timer netdev", "brightness": "0", "delay_on": "0", "delay_off": "0",
	"device_name": "", "rx": "0", "tx": "0"}

VT47 = ["vt-47:green:usr", "vt-47:blue:ur1", "vt-47:blue:ur2", "vt-47:amber:sig1", "vt-47:amber:net1",
	"vt-47:amber:act1", "vt-47:amber:sig2", "vt-47:amber:net2", "vt-47:amber:act2"]
VT26 = ["vt-26:green:sig1", "vt-26:green:net1", "vt-26:green:act1"]

KEYS = ["imei", "rssi", "net_type", "registration", "registration_code", "data_connectivity",
	"roaming", "plmn_description", "plmn_code", "device", "port", "band", "sim_status"]

# The responder's step for a call that holds ledman in its call for 3 s and
# then ends it with an error and no reply table: ledman prints and writes
# nothing for it. Runs end with it, so that every cycle before it has
# certainly ended when its call arrives.
HOLD = {"delay_ms": 3000, "status": 9}


def led(name):
	return LEDS + "/" + name


def led_files(names):
	"""Layer files of an LED class tree as the kernel shows it at boot."""
	files = {}
	for n in names:
		for a in ATTRS:
			files["%s/%s/%s" % (LEDS, n, a)] = INITIAL[a] + "\n"
	return files


def record(device, code=1, net_type=' "FDD LTE"', data="connected", **changes):
	"""A cellular status record as the cellular status daemon serves it."""
	rec = {"imei": "866758041234567", "rssi": -65, "net_type": net_type,
		"registration": "registered home", "registration_code": code, "data_connectivity": data,
		"roaming": "false", "plmn_description": '"Qelm Mobile"', "plmn_code": '"22801"',
		"device": device, "port": "/dev/ttyUSB3", "band": '"LTE BAND 3"', "sim_status": " READY"}
	rec.update(changes)
	return {k: v for k, v in rec.items() if v is not MISSING}


MISSING = object()


def message(records):
	"""The `message` text of a status reply, in json-c's spaced form."""
	return json.dumps(records, separators=(", ", ": ")).replace("/", "\\/") if records else "[ ]"


def reply(records, delay_ms=0):
	return {"delay_ms": delay_ms, "reply": {"message": message(records)}}


# Texts ledman prints for its LED writes; p is the LED directory.
def cmd_off(p):
	return "LED %s status 0 changed\nLED Command echo none > %s/trigger  && echo 0 > %s/brightness" % (p, p, p)


def cmd_on(p):
	return "LED %s status 1 changed\nLED Command echo none > %s/trigger  && echo 1 > %s/brightness" % (p, p, p)


def cmd_blink(p, on, off):
	return "LED timer %s status %d: %d changed\nChanging led %s\n" % (p, on, off, p)


def msg_disconnected(p):
	return "Signal is diconnected, turning off led %s\n" % p


def msg_searching(p):
	return "Signal is searching, blinking led %s\n" % p


def msg_on(p):
	return "Signal LED turning on%s\n" % p


def callback(records_text):
	return "Callback received:< %s >\n" % records_text


def netdev(p, dev):
	return "Led path is %s\nChanging netdev led %s for device %s\n" % (p, p, dev)


# LED states as the files show them.
OFF = {"trigger": "none", "brightness": "0"}
ON = {"trigger": "none", "brightness": "1"}


def BLINK(on, off):
	return {"trigger": "timer", "delay_on": str(on), "delay_off": str(off)}


def NETDEV(dev):
	return {"trigger": "netdev", "rx": "1", "tx": "1", "device_name": dev}


def bindings(*bs):
	"""A binding package's text: bs are (modem_id, signal, network, activity)
	tuples of LED names (None leaves the option out)."""
	text = ""
	for modem_id, sig, net, act in bs:
		text += "config modem\n"
		for opt, v in (("modem_id", modem_id), ("network_led", net), ("signal_led", sig),
				("activity_led", act)):
			if v is not None:
				text += "\toption %s '%s'\n" % (opt, v if opt == "modem_id" or v.startswith("/") else led(v))
		text += "\n"
	return text


def layer(tmp_path, board="talvec,vt-47", leds=VT47, inventory=None, files=None, name="ledman-layer"):
	"""A layer with the board name, an LED class tree and the inventory."""
	f = led_files(leds)
	if board is not None:
		f["/var/sysinfo/board_name"] = board + "\n"
	if inventory is not None:
		f["/var/qelm_modems.json"] = inventory if isinstance(inventory, str) else \
			json.dumps(inventory, separators=(",", ":"))
	f.update(files or {})
	return sandbox.layer(tmp_path, files=f, name=name)


def run_once(tmp_path, args=(), timeout=30, **kw):
	"""ledman run once without a bus: -> (CompletedProcess, {led: {attr: value}})."""
	l = layer(tmp_path, **kw)
	script = "/usr/bin/ledman"
	for a in args:
		script += " '%s'" % a.replace("'", "'\\''")
	script += "; echo \"rc=$?\" >&2; " + LED_DUMP
	r = sandbox.run(["/bin/sh", "-c", script], layers=[l], timeout=timeout)
	out, _, dump = r.stdout.partition(DUMP_MARK)
	m = re.search(r"rc=(\d+)\n$", r.stderr)
	assert m, r.stderr
	r = sandbox.subprocess.CompletedProcess(r.args, int(m.group(1)), out, r.stderr[:m.start()])
	return r, parse_dump(dump)


DUMP_MARK = "\x01leds\x01\n"
LED_DUMP = ("printf '\\001leds\\001\\n'; cd %s 2>/dev/null && for f in */*; do "
	"printf '%%s=%%s\\n' \"$f\" \"$(cat \"$f\")\"; done" % LEDS)


def parse_dump(text):
	leds = {}
	for line in text.splitlines():
		key, _, value = line.partition("=")
		name, _, attr = key.rpartition("/")
		leds.setdefault(name, {})[attr] = value
	return leds


def state_is(files, want):
	"""The LED's files hold the values of want (a dict of attributes)."""
	return all(files.get(k) == v for k, v in want.items())


class Ledman:
	"""ledman in a sandbox with the bus daemon and, given a script, the
	`cellular` responder answering the script's steps (see
	cellular_responder.cpp).

	    with Ledman(tmp_path, script=[reply([...]), HOLD]) as lm:
	        lm.start(); lm.wait_calls(2); lm.stop(); lm.leds(); lm.out()
	"""

	SCRIPT, ROUT = "/tmp/cellular.script", "/tmp/responder.out"

	def __init__(self, tmp_path, script=None, bus=True, layers=(), **kw):
		files = dict(kw.pop("files", None) or {})
		files["/usr/bin/cellular_responder"] = RESPONDER.read_bytes()
		if script is not None:
			files[self.SCRIPT] = json.dumps(script)
		self.layers = [layer(tmp_path, files=files, **kw)] + list(layers)
		self.script, self.bus = script, bus
		self.sb = None
		self.ledman = None

	def __enter__(self):
		self.sb = sandbox.Sandbox(layers=self.layers, boot=False)
		self.sb.start()
		self.ledman = sandbox.Background(self.sb, "ledman")
		self.sb.exec(["chmod", "755", "/usr/bin/cellular_responder"], check=True)
		if self.bus:
			sandbox.start_bus(self.sb)
		if self.script is not None:
			self.start_responder()
		return self

	def __exit__(self, *exc):
		if self.sb is not None:
			self.sb.stop()

	def start_responder(self):
		self.sb.exec("/usr/bin/cellular_responder %s </dev/null >>%s 2>&1 &" % (self.SCRIPT, self.ROUT), check=True)
		wait_until(lambda: "ready" in read_text(self.sb, self.ROUT), 10, step=0.02, what="the responder")

	def set_script(self, script):
		self.sb.exec("cat >%s.new && mv %s.new %s" % (self.SCRIPT, self.SCRIPT, self.SCRIPT),
			input=json.dumps(script), check=True)

	def start(self, args=()):
		cmd = "/usr/bin/ledman"
		for a in args:
			cmd += " '%s'" % a
		self.ledman.start(cmd)
		return self

	def out(self):
		return self.ledman.out()

	def err(self):
		return self.ledman.err()

	def exit_status(self, timeout=15):
		return self.ledman.exit_status(timeout)

	def stop(self):
		"""Ends ledman with SIGTERM; its exit status."""
		return self.ledman.stop()

	def calls(self):
		"""[(n, call time, reply time or None)] of the responder's calls."""
		got = {}
		for kind, n, t in re.findall(r"^(call|replied) (\d+) ([\d.]+)$", read_text(self.sb, self.ROUT), re.M):
			got.setdefault(int(n), [None, None])[kind == "replied"] = float(t)
		return [(n, c, r) for n, (c, r) in sorted(got.items())]

	def wait_calls(self, n, timeout=40):
		"""Waits until the responder has received n calls."""
		wait_until(lambda: len(self.calls()) >= n, timeout, step=0.1,
			what="%d calls; ledman's output so far:\n%s" % (n, self.out()))

	def run(self, steps_before_hold, args=()):
		"""Starts ledman, lets it run the script's steps up to the hold step,
		reads the LEDs while it is held, stops it. -> LED states."""
		self.start(args)
		self.wait_calls(steps_before_hold + 1)
		leds = self.leds()
		assert self.stop() == 0
		return leds

	def leds(self):
		"""{led name: {attribute: first line}} of the LED class tree."""
		r = self.sb.exec(["/bin/sh", "-c", LED_DUMP])
		return parse_dump(r.stdout.partition(DUMP_MARK)[2])

	def cycles(self):
		"""ledman's output split at each "Callback received" line: [start-up
		output, cycle 1, ...], each cycle beginning with its callback line."""
		parts = re.split(r"(?=Callback received:<)", self.out())
		return parts
