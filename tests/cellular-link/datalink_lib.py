"""Shared pieces of the data link system tests: simulated modems on their
ttys, network configuration and sysfs layers, a sandbox that runs the bus and
the network daemon, and the records that the network daemon (/tmp/netifd.log),
the pppd stand-in (/tmp/pppd.log) and the uqmi stand-in (/tmp/uqmi.log) keep.

    sim = modem(tmp_path, "ttyUSB2", rules=[...])     # started ModemSim
    r = Router(tmp_path, network(iface("LTE1", "cellular", device="/dev/ttyUSB2")),
               devs={"ttyUSB2": sim.link}).start()
    r.wait_event("LTE1", "ifup")
    r.log("LTE1"), r.pppd(), r.uqmi()
"""

import json
import os
import pathlib
import sys

import sandbox

sys.path.insert(0, str(sandbox.TOP / "platform" / "sim" / "modem"))
import modemsim  # noqa: E402

USB = "sys/devices/platform/1e1c0000.xhci/usb1"
NETIFD_LOG = "/tmp/netifd.log"
PPPD_LOG = "/tmp/pppd.log"
UQMI_LOG = "/tmp/uqmi.log"

# The bus and the network daemon, as S20 starts them, without the rest of boot.
START = """
/sbin/ubusd &
while [ ! -S /var/run/ubus.sock ]; do sleep 0.02; done
/sbin/netifd >/tmp/netifd.out 2>&1 &
until ubus -t 1 list network >/dev/null 2>&1; do sleep 0.02; done
trap 'exit 0' TERM INT
: >/tmp/.sandbox-ready
sleep 2147483647 & wait
"""

CHAT = "/usr/sbin/chat -t5 -v -E -f /etc/chatscripts/cellular.chat"
EVDO = "/usr/sbin/chat -t5 -v -E -f /etc/chatscripts/evdo.chat"


def uci_quote(v):
	return "'" + v.replace("'", "'\\''") + "'"


def iface(name, proto, **options):
	"""An interface section; option values are str, or lists for list options."""
	text = "\nconfig interface '%s'\n\toption proto '%s'\n" % (name, proto)
	for k, v in options.items():
		for item in (v if isinstance(v, list) else [v]):
			text += "\t%s %s %s\n" % ("list" if isinstance(v, list) else "option", k, uci_quote(item))
	return text


def network(*sections):
	return "\nconfig interface 'loopback'\n\toption ifname 'lo'\n\toption proto 'static'\n" + "".join(sections)


def dialup(rules=(), **top):
	"""The EC2x of scenarios/ec2x-dialup.json, with rules put first."""
	return modemsim.override(modemsim.load("ec2x-dialup"), rules, **top)


def modem(tmp_path, name, rules=(), control=None, **top):
	"""A started simulated modem whose tty becomes /dev/NAME."""
	return modemsim.ModemSim(tmp_path, dialup(rules, **top), name=name, control=control).start()


def parse_lines(text):
	out = []
	for line in text.splitlines():
		try:
			out.append(json.loads(line))
		except ValueError:
			pass  # a line still being written
	return out


def _write(root, path, text):
	p = pathlib.Path(root) / path
	p.parent.mkdir(parents=True, exist_ok=True)
	p.write_text(text)


def _link(root, path, target):
	"""A relative symbolic link at PATH (under the layer) to router path TARGET."""
	p = pathlib.Path(root) / path
	p.parent.mkdir(parents=True, exist_ok=True)
	os.symlink(os.path.relpath(target, "/" + os.path.dirname(path)), p)


def ec2x_sysfs(root, port, first_tty, n, vendor="2c7c", product="0125"):
	"""Lays an EC2x into a layer directory: USB device 1-PORT ("2" is position
	1, "1" position 2) with interfaces 0-3 ttyUSB<first_tty>.. and interface
	4 wwan<n> and cdc-wdm<n>, and the links the kernel makes for them in
	/sys/class/usbmisc and /sys/bus/usb/devices."""
	dev = "%s/1-%s" % (USB, port)
	_write(root, dev + "/idVendor", vendor + "\n")
	_write(root, dev + "/idProduct", product + "\n")
	_write(root, dev + "/manufacturer", "Quectel\n")
	for i in range(5):
		_write(root, "%s/1-%s:1.%d/bInterfaceNumber" % (dev, port, i), "%02x\n" % i)
	for i in range(4):
		_write(root, "%s/1-%s:1.%d/ttyUSB%d/uevent" % (dev, port, i, first_tty + i),
			"MAJOR=188\nMINOR=%d\nDEVNAME=ttyUSB%d\n" % (first_tty + i, first_tty + i))
	_write(root, "%s/1-%s:1.4/net/wwan%d/uevent" % (dev, port, n), "INTERFACE=wwan%d\n" % n)
	cdc = "%s/1-%s:1.4/usbmisc/cdc-wdm%d" % (dev, port, n)
	_write(root, cdc + "/uevent", "MAJOR=180\nMINOR=%d\nDEVNAME=cdc-wdm%d\n" % (176 + n, n))
	_link(root, "sys/class/usbmisc/cdc-wdm%d" % n, "/" + cdc)
	_link(root, "sys/bus/usb/devices/1-%s" % port, "/" + dev)


class Router:
	"""A sandbox with the network package given, the bus and the network
	daemon (or the whole boot sequence, boot=True)."""

	def __init__(self, tmp_path, net=None, layers=(), devs=None, files=None, modes=None, boot=False,
			name="conf"):
		conf = dict(files or {})
		if net is not None:
			conf["/etc/config/network"] = net
		self.layer = sandbox.layer(tmp_path, conf, modes=modes, name=name)
		self.sb = sandbox.Sandbox(layers=list(layers) + [self.layer],
			devs={k: str(v) for k, v in (devs or {}).items()}, boot=boot)
		self.boot = boot
		self.frozen, self.frozen_status = {}, {}

	def start(self):
		if self.boot:
			self.sb.start()
		else:
			self.sb.start(cmd=START)
		return self

	def stop(self):
		return self.sb.stop()

	def exec(self, cmd, **kw):
		return self.sb.exec(cmd, **kw)

	def _records(self, path):
		if path in self.frozen:
			return self.frozen[path]
		r = self.sb.exec(["cat", path])
		return parse_lines(r.stdout) if r.returncode == 0 else []

	def freeze(self, interfaces=()):
		"""From now on the records and the status of these interfaces are
		the ones of this moment (for tests that only look at a settled state)."""
		script = "for f in %s %s; do cat $f; echo '#'; done; for i in \"$@\"; do " \
			"ubus call network.interface.$i status; echo '#'; done" % (NETIFD_LOG, PPPD_LOG)
		out = self.sb.exec(["/bin/sh", "-c", script, "sh"] + list(interfaces)).stdout.split("#\n")
		self.frozen = {NETIFD_LOG: parse_lines(out[0]), PPPD_LOG: parse_lines(out[1])}
		self.frozen_status = {i: json.loads(t) for i, t in zip(interfaces, out[2:])}

	def log(self, interface=None, event=None):
		"""The network daemon's records, of one interface ("": the daemon's
		own) and one event if given."""
		return [e for e in self._records(NETIFD_LOG)
			if (interface is None or e.get("interface", "") == interface) and (event is None or e["event"] == event)]

	def events(self, interface):
		"""The names of an interface's records, in order."""
		return [e["event"] for e in self.log(interface)]

	def output(self, interface, process="setup"):
		"""What the interface's handler printed, line by line."""
		return [e["line"] for e in self.log(interface, "output") if e["process"] == process]

	def pppd(self):
		return self._records(PPPD_LOG)

	def uqmi(self):
		return self._records(UQMI_LOG)

	def status(self, interface):
		if interface in self.frozen_status:
			return self.frozen_status[interface]
		r = self.sb.exec(["ubus", "call", "network.interface." + interface, "status"])
		assert r.returncode == 0, r.stderr
		return json.loads(r.stdout)

	def wait(self, fn, timeout=20, what="condition"):
		v = sandbox.poll(fn, timeout)
		if v is None:
			raise TimeoutError("%s not met in %s s; netifd log:\n%s" % (what, timeout,
				self.sb.exec(["cat", NETIFD_LOG]).stdout))
		return v

	def wait_event(self, interface, event, count=1, timeout=20):
		"""Waits until the interface has `count` records of `event`; returns them."""
		return self.wait(lambda: (lambda l: l if len(l) >= count else None)(self.log(interface, event)),
			timeout, "%d x %s of %s" % (count, event, interface))
