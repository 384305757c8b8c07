"""Shared pieces of the inventory system tests: configuration packages, the
bus with a recording `network` object, and a sandbox wrapper."""

import json

import sandbox

USB = "sys/devices/platform/1e1c0000.xhci/usb1"
RECORDER = sandbox.BUILD / "board_info" / "test" / "network_recorder"
CALLS = "/tmp/network.calls"
INVENTORY = "/var/qelm_modems.json"

NETWORK = """
config interface 'loopback'
	option ifname 'lo'
	option proto 'static'
	option ipaddr '127.0.0.1'
	option netmask '255.0.0.0'

config interface 'lan'
	option type 'bridge'
	option ifname 'eth0.1'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'

config interface 'wan'
	option ifname 'eth0.2'
	option proto 'dhcp'

config interface 'wan6'
	option ifname 'eth0.2'
	option proto 'dhcpv6'
"""

ZONE_LAN = """
config zone
	option name 'lan'
	list network 'lan'
	option input 'ACCEPT'
	option output 'ACCEPT'
	option forward 'ACCEPT'
"""


def zone_wan(network_lines, header="config zone"):
	return "\n%s\n\toption name 'wan'\n%s\toption input 'REJECT'\n\toption masq '1'\n" % (
		header, "".join("\t%s\n" % l for l in network_lines))


DEFAULT_WAN = zone_wan(["list network 'wan'", "list network 'wan6'"])
FIREWALL = "\nconfig defaults\n\toption input 'ACCEPT'\n\toption forward 'REJECT'\n" + ZONE_LAN + DEFAULT_WAN
SETTLED_FIREWALL = FIREWALL.replace(DEFAULT_WAN, zone_wan(["option network 'wan wan6 LTE1 LTE2'"]))

ADD = "adding LTE1 and LTE2 to zone"
PRESENT = "LTE1 and LTE2 already present in firewall zone"


def cellular(id, tty):
	p = "network.%s" % id
	return {p: "interface", p + ".proto": "'cellular'", p + ".pdptype": "'IP'", p + ".ipv6": "'auto'",
		p + ".roaming": "'2'", p + ".device": "'/dev/%s'" % tty}


def qmi(id, cdc, wwan=None):
	p = "network.%s" % id
	s = {p: "interface", p + ".proto": "'qmi'"}
	if wwan:
		s[p + ".ifname"] = "'%s'" % wwan
	s[p + ".device"] = "'/dev/%s'" % cdc
	return s


# Starts the bus and the recording `network` object, then waits.
WITH_BUS = """
/sbin/ubusd &
while [ ! -S /var/run/ubus.sock ]; do sleep 0.02; done
/usr/bin/network_recorder %s &
trap 'exit 0' TERM INT
sleep 2147483647 & wait
""" % CALLS
BUS_ONLY = WITH_BUS.replace("/usr/bin/network_recorder %s &" % CALLS, ": >%s" % CALLS)


class Router:
	def __init__(self, sb):
		self.sb = sb

	def modem_detect(self):
		return self.sb.exec("/usr/bin/modem_detect")

	def calls(self):
		return self.sb.read(CALLS).splitlines()

	def inventory(self):
		text = self.sb.read(INVENTORY)
		return text, json.loads(text)

	def show(self, what):
		"""`uci show` as {key: value text}; {} when the entry does not exist."""
		r = self.sb.exec(["uci", "-q", "show", what])
		return dict(l.split("=", 1) for l in r.stdout.splitlines()) if r.returncode == 0 else {}

	def wan_zones(self):
		"""The value text of `network` of each wan zone (None when unset), in file order."""
		fw = self.show("firewall")
		zones = [k[:-5] for k, v in fw.items() if k.endswith(".name") and v == "'wan'"]
		return [fw.get(z + ".network") for z in zones]




def start_router(tmp_path, started, layers=(), network=NETWORK, firewall=FIREWALL, bus=True, files=None,
		devs=None, boot=False):
	"""A running sandbox with the fixture layers and the configuration given.
	bus: True starts the bus and the recording network object, "no-object"
	the bus alone, False neither. Appended to `started`, which the caller
	stops."""
	conf = {"/usr/bin/network_recorder": RECORDER.read_bytes()}
	if network is not None:
		conf["/etc/config/network"] = network
	if firewall is not None:
		conf["/etc/config/firewall"] = firewall
	conf.update(files or {})
	layer = sandbox.layer(tmp_path, conf, modes={"/usr/bin/network_recorder": 0o755},
		name="conf%d" % len(started))
	sb = sandbox.Sandbox(layers=list(layers) + [layer], devs=devs, boot=boot)
	started.append(sb)
	if bus is False or boot:
		sb.start()
	else:
		sb.start(cmd=WITH_BUS if bus is True else BUS_ONLY)
		assert sb.wait_for(CALLS), sb.stop()
	return Router(sb)
