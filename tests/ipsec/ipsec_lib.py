"""Shared pieces of the IPsec system tests.

The network daemon's interface status comes from the test peer
ifstatus_stub (built with the firmware, copied into the sandbox by
`stub_layer`): it serves network.interface.NAME for every
/etc/ifstatus/NAME.json and reads the file anew on every call.
"""

import json
import pathlib

import sandbox

HERE = pathlib.Path(__file__).resolve().parent
STUB = sandbox.BUILD / "ipsec" / "ifstatus_stub"


def ifstatus(up=True, device=None, addrs=()):
	"""Text of an interface status reply: addrs as "address/prefix"."""
	st = {"up": up, "pending": False, "available": True}
	if device:
		st["l3_device"] = device
		st["device"] = device
	st["ipv4-address"] = [
		{"address": a.split("/")[0], "mask": int(a.split("/")[1])} for a in addrs]
	return json.dumps(st)


def stub_files(interfaces):
	"""Layer files of the interface status: {name: ifstatus(...)}."""
	files = {"/usr/bin/ifstatus_stub": STUB.read_bytes()}
	files["/etc/ifstatus"] = None
	for name, text in interfaces.items():
		files["/etc/ifstatus/%s.json" % name] = text
	return files


STUB_MODES = {"/usr/bin/ifstatus_stub": 0o755}


def start_stub(sb, names):
	"""Start the interface status stub inside a booted sandbox; waits until
	network.interface.NAME of every name is on the bus. The network daemon
	(which serves static and DHCP interfaces itself) is stopped first: the
	stub takes its place."""
	sb.exec("/etc/init.d/network stop </dev/null >/dev/null 2>&1")
	for name in names:
		sandbox.wait_until(lambda: sb.exec(["ubus", "list", "network.interface." + name]).returncode != 0,
			10, 0.05, what="the network daemon's network.interface." + name + " gone")
	sb.exec("ifstatus_stub /etc/ifstatus </dev/null >/tmp/ifstatus_stub.log 2>&1 &", check=True)
	for name in names:
		if not sandbox.poll(lambda: sb.exec(["ubus", "list", "network.interface." + name]).returncode == 0,
				10, 0.05):
			raise TimeoutError("interface stub did not start: "
				+ sb.exec("cat /tmp/ifstatus_stub.log").stdout)
