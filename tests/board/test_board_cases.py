"""The board cases of /etc/board.d/02_network, run through the platform's
board detection and /bin/config_generate on each board's fixture (its
compiled device tree and factory data): switch, VLANs, interfaces and the MAC
addresses derived from the factory base address."""

import json
import sys

import pytest

import sandbox

sys.path.insert(0, str(sandbox.TOP / "tests" / "board_info"))
from factory_block import factory_block  # noqa: E402

GENERATE = "/bin/config_generate; echo \"rc=$?\"; uci show network; echo ===; cat /etc/board.json"

LOOPBACK = [
	"network.loopback=interface",
	"network.loopback.ifname='lo'",
	"network.loopback.proto='static'",
	"network.loopback.ipaddr='127.0.0.1'",
	"network.loopback.netmask='255.0.0.0'",
]


def lan(ifname, mac):
	dev = "lan_%s_dev" % ifname.replace(".", "_")
	return [
		"network.lan=interface",
		"network.lan.type='bridge'",
		"network.lan.ifname='%s'" % ifname,
		"network.lan.proto='static'",
		"network.lan.ipaddr='192.168.1.1'",
		"network.lan.netmask='255.255.255.0'",
		"network.lan.ip6assign='60'",
		"network.%s=device" % dev,
		"network.%s.name='%s'" % (dev, ifname),
		"network.%s.macaddr='%s'" % (dev, mac),
	]


def vt47_network(lan_mac, wan_mac):
	return LOOPBACK + lan("eth0.1", lan_mac) + [
		"network.wan=interface",
		"network.wan.ifname='eth0.2'",
		"network.wan.proto='dhcp'",
		"network.wan_eth0_2_dev=device",
		"network.wan_eth0_2_dev.name='eth0.2'",
		"network.wan_eth0_2_dev.macaddr='%s'" % wan_mac,
		"network.wan6=interface",
		"network.wan6.ifname='eth0.2'",
		"network.wan6.proto='dhcpv6'",
		"network.@switch[0]=switch",
		"network.@switch[0].name='switch0'",
		"network.@switch[0].reset='1'",
		"network.@switch[0].enable_vlan='1'",
		"network.@switch_vlan[0]=switch_vlan",
		"network.@switch_vlan[0].device='switch0'",
		"network.@switch_vlan[0].vlan='1'",
		"network.@switch_vlan[0].ports='1 2 6t'",
		"network.@switch_vlan[1]=switch_vlan",
		"network.@switch_vlan[1].device='switch0'",
		"network.@switch_vlan[1].vlan='2'",
		"network.@switch_vlan[1].ports='0 6t'",
	]


def vt26_network(lan_mac):
	return LOOPBACK + lan("eth0", lan_mac) + [
		"network.@switch[0]=switch",
		"network.@switch[0].name='switch0'",
		"network.@switch[0].reset='1'",
		"network.@switch[0].enable_vlan='0'",
	]


def generate(tmp_path, board, base_mac):
	block = tmp_path / "mtd2"
	block.write_bytes(factory_block(base_mac, "HFB08DT4QK7", "r2"))
	r = sandbox.run(GENERATE, board=board, devs={"mtd2": block})
	assert r.stderr == ""
	net, _, board_json = r.stdout.partition("===\n")
	lines = net.splitlines()
	assert lines[0] == "rc=0"
	return lines[1:], json.loads(board_json)


# board, factory base address, network package
CASES = [
	("vt-47", "488F5A102019", vt47_network("48:8f:5a:10:20:1a", "48:8f:5a:10:20:1b")),
	("vt-47", "488F5A10200F", vt47_network("48:8f:5a:10:20:10", "48:8f:5a:10:20:11")),
	# the kernel adds to the last byte alone; the WAN address carries into
	# the lower three bytes, modulo 2^24
	("vt-47", "488F5A1020FF", vt47_network("48:8f:5a:10:20:00", "48:8f:5a:10:20:01")),
	("vt-47", "488F5AFFFFFE", vt47_network("48:8f:5a:ff:ff:ff", "48:8f:5a:00:00:00")),
	("vt-26", "488F5A1020FF", vt26_network("48:8f:5a:10:20:00")),
]


@pytest.mark.parametrize("board,base,network", CASES, ids=["%s-%s" % c[:2] for c in CASES])
def test_board_cases(tmp_path, board, base, network):
	got, desc = generate(tmp_path, board, base)
	assert got == network
	model = {"vt-47": "Talvec VT-47 Series", "vt-26": "Talvec VT-26 Series"}[board]
	assert desc["model"] == {"id": "talvec," + board, "name": model}


def test_vt26_has_no_wan_and_no_vlans(tmp_path):
	_, desc = generate(tmp_path, "vt-26", "488F5A102019")
	assert desc["switch"]["switch0"]["enable"] is False
	assert desc["switch"]["switch0"]["roles"] == []
	assert "ifname" not in desc["network"].get("wan", {})


def test_invalid_factory_address_leaves_eth0_its_own(tmp_path):
	"""A multicast factory address is not taken for eth0: the interfaces get
	the address eth0 has instead (the kernel's random one)."""
	got, _ = generate(tmp_path, "vt-47", "01005E102019")
	values = dict(l.split("=", 1) for l in got)
	lan_mac = values["network.lan_eth0_1_dev.macaddr"].strip("'")
	first = int(lan_mac[:2], 16)
	assert first & 1 == 0 and first & 2 == 2          # unicast, locally administered
	assert lan_mac != "01:00:5e:10:20:1a"
	last = (int(lan_mac.replace(":", "")[6:], 16) + 1) % (1 << 24)
	assert values["network.wan_eth0_2_dev.macaddr"].strip("'") == lan_mac[:8] + ":%02x:%02x:%02x" % (
		last >> 16, (last >> 8) & 255, last & 255)


def test_existing_network_is_left_alone(tmp_path):
	own = "\nconfig interface 'lan'\n\toption ifname 'eth9'\n\toption proto 'static'\n"
	lay = sandbox.layer(tmp_path, {"/etc/config/network": own})
	r = sandbox.run("/bin/config_generate && cat /etc/config/network && uci -q get system.@system[0].hostname",
		board="vt-47", layers=[lay])
	assert r.returncode == 0, r.stderr
	assert r.stdout == own + "Qelm\n"
