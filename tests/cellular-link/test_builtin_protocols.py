"""The network daemon's own protocols (static, dhcp, dhcpv6: no handler
script) and what the web interface asks of it: `network` `get_proto_handlers`,
`network.interface` `dump` and the status of such interfaces."""

import json

import pytest

import sandbox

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
	option gateway '192.168.1.254'
	list dns '192.168.1.53'

config interface 'wan'
	option ifname 'eth0.2'
	option proto 'dhcp'

config interface 'wan6'
	option ifname 'eth0.2'
	option proto 'dhcpv6'

config interface 'bad'
	option proto 'nosuchproto'
"""


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	lay = sandbox.layer(tmp_path_factory.mktemp("net"), {"/etc/config/network": NETWORK})
	with sandbox.Sandbox(layers=[lay], boot=True) as s:
		sandbox.wait_until(lambda: s.exec(["ubus", "list", "network.interface.lan"]).returncode == 0,
			15, what="netifd")
		yield s


def ubus(sb, obj, method, args=None):
	r = sb.exec(["ubus", "call", obj, method] + ([json.dumps(args)] if args else []))
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout or "{}")


def status(sb, name):
	return ubus(sb, "network.interface." + name, "status")


def test_proto_handlers(sb):
	h = ubus(sb, "network", "get_proto_handlers")
	for name in ("static", "dhcp", "dhcpv6", "cellular", "qmi"):
		assert name in h, name
	assert "ipaddr" in h["static"]["config"]
	assert h["static"]["immediate"] is True
	assert h["cellular"]["no_device"] is True


def test_static_comes_up_with_its_addresses(sb):
	st = sandbox.wait_until(lambda: status(sb, "lan")["up"] and status(sb, "lan"), what="lan up")
	assert st["l3_device"] == "br-lan"
	assert st["ipv4-address"] == [{"address": "192.168.1.1", "mask": 24}]
	assert st["route"] == [{"target": "0.0.0.0", "mask": 0, "nexthop": "192.168.1.254", "metric": 0}]
	assert st["dns-server"] == ["192.168.1.53"]
	assert st["proto"] == "static"
	assert st["uptime"] >= 0


@pytest.mark.parametrize("name, proto", [("wan", "dhcp"), ("wan6", "dhcpv6")])
def test_dhcp_clients_wait_for_a_server(sb, name, proto):
	st = status(sb, name)
	assert (st["up"], st["pending"], st["proto"]) == (False, True, proto)
	assert "l3_device" not in st


def test_dump_lists_every_interface_with_its_name(sb):
	d = ubus(sb, "network.interface", "dump")["interface"]
	assert sorted(i["interface"] for i in d) == ["lan", "loopback", "wan", "wan6"]
	assert sb.exec(["ubus", "list", "network.interface.bad"]).returncode != 0


def test_down_and_up_with_events(sb):
	sb.exec("ubus listen network.interface >/tmp/ev.log 2>&1 &", check=True)
	sandbox.wait_until(lambda: sb.exec("pidof ubus").returncode == 0, what="listener")
	ubus(sb, "network.interface.lan", "down")
	sandbox.wait_until(lambda: not status(sb, "lan")["up"], what="lan down")
	assert status(sb, "lan")["ipv4-address"] == []
	ubus(sb, "network.interface.lan", "up")
	sandbox.wait_until(lambda: status(sb, "lan")["up"], what="lan up again")
	ev = sandbox.wait_until(lambda: '"ifup"' in sandbox.read_text(sb, "/tmp/ev.log") and sandbox.read_text(sb, "/tmp/ev.log"),
		what="events")
	assert '"action":"ifdown","interface":"lan"' in ev.replace(" ", "")
	assert '"action":"ifup","interface":"lan"' in ev.replace(" ", "")
