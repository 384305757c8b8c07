"""First-boot LTE defaults (/etc/uci-defaults/80_vt47_default_lte) with no,
one or two QMI control devices, and at boot, with the modem inventory after
it; the shipped multi-WAN configuration."""

import pytest

import sandbox
from datalink_lib import Router, ec2x_sysfs, modem

SCRIPT = "/etc/uci-defaults/80_vt47_default_lte"

# The firewall package as shipped: defaults, the lan zone, then the wan zone.
FIREWALL = """
config defaults
	option input 'ACCEPT'
	option forward 'REJECT'

config zone
	option name 'lan'
	list network 'lan'

config zone
	option name 'wan'
	list network 'wan'
	list network 'wan6'
	option input 'REJECT'
"""
# The wan zone under the name the router's store gives the shipped section.
FIREWALL_ID = FIREWALL.replace("config zone\n\toption name 'wan'", "config zone 'cfg03dc81'\n\toption name 'wan'")
# A section of that name that is not the wan zone.
FIREWALL_OTHER = FIREWALL.replace("config zone\n\toption name 'lan'", "config zone 'cfg03dc81'\n\toption name 'lan'")

NETWORK = """
config interface 'loopback'
	option ifname 'lo'
	option proto 'static'

config interface 'wan'
	option ifname 'eth0.2'
	option proto 'dhcp'
"""
SYSTEM = """
config system
	option hostname 'Qelm'
"""


def led(n):
	return {"dev": "'wwan%d'" % (n - 1), "sysfs": "'vt-47:amber:act%d'" % n, "default": "'0'",
		"trigger": "'netdev'", "mode": "'tx' 'rx'", "name": "'lte_act_%d'" % n}


def show(out, package):
	"""`uci show` lines of a package as {key: value}."""
	return dict(l.split("=", 1) for l in out.splitlines() if l.startswith(package + "."))


def leds(out):
	"""The LED sections: [{option: value}] in file order."""
	sys_ = show(out, "system")
	found = []
	i = 0
	while sys_.get("system.@led[%d]" % i) == "led":
		p = "system.@led[%d]." % i
		found.append({k[len(p):]: v for k, v in sys_.items() if k.startswith(p)})
		i += 1
	return found


# control devices, firewall, LTE interfaces made, the wan zone's networks, LED sections
CASES = [
	("none", [], FIREWALL, [], ["'wan' 'wan6'"], []),
	("wdm0", ["cdc-wdm0"], FIREWALL, ["LTE1"], ["'wan wan6 LTE1'"], [led(1)]),
	("wdm1", ["cdc-wdm1"], FIREWALL, ["LTE2"], ["'wan wan6 LTE1 LTE2'"], [led(2)]),
	("both", ["cdc-wdm0", "cdc-wdm1"], FIREWALL, ["LTE1", "LTE2"], ["'wan wan6 LTE1 LTE2'"], [led(1), led(2)]),
	("zone_by_id", ["cdc-wdm0", "cdc-wdm1"], FIREWALL_ID, ["LTE1", "LTE2"], ["'wan wan6 LTE1 LTE2'"], [led(1), led(2)]),
	("id_is_not_wan", ["cdc-wdm0"], FIREWALL_OTHER, ["LTE1"], ["'wan wan6 LTE1'"], [led(1)]),
]


@pytest.mark.parametrize("name,devs,firewall,ifaces,zone,expect_leds", CASES, ids=[c[0] for c in CASES])
def test_defaults(tmp_path, name, devs, firewall, ifaces, zone, expect_leds):
	lay = sandbox.layer(tmp_path, {"/etc/config/network": NETWORK, "/etc/config/firewall": firewall,
		"/etc/config/system": SYSTEM})
	r = sandbox.run("%s; echo \"status $?\"; uci show network; uci show firewall; uci show system; "
		"echo changes; uci changes" % SCRIPT, layers=[lay], devs={d: "/dev/null" for d in devs})
	assert r.stderr == ""
	out, _, changes = r.stdout.partition("changes\n")
	assert out.splitlines()[0] == "status 0"
	# Committed: nothing is left staged.
	assert changes == ""
	net = show(out, "network")
	for n in ("LTE1", "LTE2"):
		p = "network." + n
		if n in ifaces:
			dev = "'/dev/cdc-wdm%d'" % (int(n[-1]) - 1)
			assert {k: v for k, v in net.items() if k.startswith(p)} == \
				{p: "interface", p + ".proto": "'qmi'", p + ".device": dev}
		else:
			assert p not in net
	fw = show(out, "firewall")
	wan = [k[:-5] for k, v in fw.items() if k.endswith(".name") and v == "'wan'"]
	assert [fw[w + ".network"] for w in wan] == zone
	lan = [k[:-5] for k, v in fw.items() if k.endswith(".name") and v == "'lan'"]
	assert [fw.get(z + ".network") for z in lan] == ["'lan'"]
	assert leds(out) == expect_leds


def test_at_boot(tmp_path):
	"""The whole road of a QMI modem at boot: S10 makes LTE1 of protocol
	qmi, S20 sets it up (profile step, data call), S50's inventory leaves it
	as it is."""
	sim = modem(tmp_path, "ttyUSB2", [{"match": "AT+QICSGP=1", "lines": ['+QICSGP: 1,1,"","","",0']}],
		control="cdc-wdm0")
	lay = sandbox.layer(tmp_path, {"/etc/config/firewall": FIREWALL}, name="conf")
	ec2x_sysfs(lay, "2", 0, 0)
	r = Router(tmp_path, layers=[lay], devs={"ttyUSB2": sim.link, "cdc-wdm0": sim.control_link},
		boot=True, name="empty")
	try:
		r.start()
		r.wait_event("LTE1", "ifup", timeout=30)
		assert r.exec(["ls", "/etc/uci-defaults"]).stdout.split().count("80_vt47_default_lte") == 0
		assert r.exec(["uci", "get", "network.LTE1.proto"]).stdout == "qmi\n"
		assert r.exec(["uci", "-q", "get", "network.LTE1.ifname"]).returncode != 0
		boot = r.exec(["cat", "/tmp/boot.log"]).stdout
		assert "Checking CDC" in boot and "Creating" not in boot
		assert sim.commands() == ["AT+QICSGP=1", 'AT+QCFG="roamservice"']
		assert [c["args"][-1] for c in r.uqmi() if c["command"] == "--start-network"] == ["ipv4"]
		assert leds(r.exec(["uci", "show", "system"]).stdout) == [led(1)]
	finally:
		r.stop()
		sim.stop()


MWAN3_IFACE = ["enabled", "family", "initial_state", "track_method", "track_ip", "reliability", "count",
	"timeout", "size", "max_ttl", "check_quality", "interval", "failure_interval", "recovery_interval",
	"down", "up"]


def iface_values(enabled, family, track, reliability, interval):
	return [enabled, family, "online", "ping", track, reliability, "1", "2", "56", "60", "0", interval,
		"5", "5", "3", "3"]


def test_shipped_mwan3():
	r = sandbox.run("uci export mwan3")
	assert r.returncode == 0, r.stderr
	text = r.stdout
	sections = []
	for block in text.split("\nconfig ")[1:]:
		lines = block.strip("\n").split("\n")
		head = lines[0].split()
		opts = {}
		for l in lines[1:]:
			kind, key, value = l.strip().split(None, 2)
			value = value.strip("'")
			if kind == "list":
				opts.setdefault(key, []).append(value)
			else:
				opts[key] = value
		sections.append((head[0], head[1].strip("'"), list(opts), opts))
	assert [(t, n) for t, n, _, _ in sections] == [("globals", "globals"), ("interface", "wan"),
		("interface", "wan6"), ("member", "wan_m1_w3"), ("member", "wan6_m1_w3"), ("rule", "default_rule"),
		("interface", "LTE1"), ("interface", "LTE2"), ("member", "LTE1_m1_w3"), ("member", "LTE2_m1_w3"),
		("policy", "Policy1")]
	by = {n: (order, o) for _, n, order, o in sections}
	assert by["globals"][1] == {"mmx_mask": "0x3F00", "rtmon_interval": "5"}
	expect = {
		"wan": iface_values("1", "ipv4", ["8.8.4.4", "8.8.8.8"], "2", "10"),
		"wan6": iface_values("1", "ipv6", ["2001:4860:4860::8844", "2001:4860:4860::8888"], "2", "10"),
		"LTE1": iface_values("0", "ipv4", ["8.8.8.8"], "1", "300"),
		"LTE2": iface_values("0", "ipv4", ["8.8.8.8"], "1", "300"),
	}
	for n, values in expect.items():
		assert by[n] == (MWAN3_IFACE, dict(zip(MWAN3_IFACE, values)))
	for n, i, m in (("wan_m1_w3", "wan", "1"), ("wan6_m1_w3", "wan6", "1"), ("LTE1_m1_w3", "LTE1", "2"),
			("LTE2_m1_w3", "LTE2", "3")):
		assert by[n] == (["interface", "metric", "weight"], {"interface": i, "metric": m, "weight": "3"})
	assert by["default_rule"][1] == {"proto": "all", "sticky": "0", "use_policy": "Policy1"}
	assert by["Policy1"] == (["use_member", "last_resort"], {"use_member": ["wan_m1_w3", "wan6_m1_w3",
		"LTE1_m1_w3", "LTE2_m1_w3"], "last_resort": "unreachable"})
