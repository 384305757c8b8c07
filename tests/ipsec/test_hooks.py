"""The IPsec event hooks of /etc/hotplug.d/ipsec, run as strongSwan runs
them: the router's updown script with an event's environment, through the
hot-plug dispatcher. GRE interfaces are recorded (this kernel has no GRE),
the DNS forwarder's reload is recorded, the SNAT rule is real iptables in the
sandbox's network namespace."""

import pytest

import sandbox
import ipsec_lib

IPSEC = """
config ipsec
	option rtinstall_enabled '1'

config connection 'gre_c'
	option bind_to 'gre1'

config connection 'nogre_c'
	option bind_to '-'

config connection 'dr_c'
	option defaultroute '1'

config connection 'nodr_c'
	option defaultroute '0'
"""

DHCP = """
config dnsmasq
	option domainneeded '1'
	list server '198.51.100.7'

config dhcp 'lan'
	option interface 'lan'
"""

RECORD = """#!/bin/sh
echo "%s $*" >>/tmp/calls.log
"""

FILES = {
	"/etc/config/ipsec": IPSEC,
	"/etc/config/dhcp": DHCP,
	"/sbin/ifup": RECORD % "ifup",
	"/sbin/ifdown": RECORD % "ifdown",
	"/etc/init.d/dnsmasq": RECORD % "dnsmasq",
	# a user hook that ends early: the hooks after it still run
	"/etc/ipsec.user": 'echo "user hook: $PLUTO_VERB [$1] PATH=$PATH"\nexit 3\n',
	**ipsec_lib.stub_files({"lan": ipsec_lib.ifstatus(device="br-lan", addrs=["192.168.1.1/24", "192.168.2.1/24"])}),
}
MODES = {"/sbin/ifup": 0o755, "/sbin/ifdown": 0o755, "/etc/init.d/dnsmasq": 0o755, "/etc/config/ipsec": 0o600,
	**ipsec_lib.STUB_MODES}


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	lay = sandbox.layer(tmp_path_factory.mktemp("hooks"), FILES, MODES)
	with sandbox.Sandbox(layers=[lay], boot=True) as s:
		ipsec_lib.start_stub(s, ["lan"])
		s.exec("iptables -t nat -N postrouting_wan_rule", check=True)
		# The boot's start link of the DNS forwarder ran the recorder too.
		s.exec("rm -f /tmp/calls.log", check=True)
		yield s


def event(sb, env, arg=None):
	"""Runs the router's updown script with env; returns its output."""
	cmd = ["env"] + ["%s=%s" % kv for kv in env.items()] + ["/usr/lib/ipsec/_updown"]
	if arg is not None:
		cmd.append(arg)
	r = sb.exec(cmd, check=True)
	return r.stdout + r.stderr


def calls(sb):
	r = sb.exec("cat /tmp/calls.log 2>/dev/null; rm -f /tmp/calls.log")
	return r.stdout.splitlines()


def servers(sb):
	return sb.exec("uci -q get dhcp.@dnsmasq[0].server").stdout.split()


def nat_rules(sb):
	return [l for l in sb.exec("iptables -t nat -S postrouting_wan_rule", check=True).stdout.splitlines()
		if l.startswith("-A")]


def test_dispatch_runs_every_hook_with_the_updown_argument(sb):
	out = event(sb, {"PLUTO_VERB": "up-host", "PLUTO_CONNECTION": "vpn1-gre_c",
		"PLUTO_MY_PROTOCOL": "47"}, "iptables")
	# 01-user reads /etc/ipsec.user with the argument; its exit does not
	# stop 02, which brings gre1 up.
	assert "user hook: up-host [iptables] PATH=/usr/sbin:/usr/bin:/sbin:/bin" in out
	assert calls(sb) == ["ifup gre1"]


GRE_CASES = [
	("up-host", "47", "vpn1-gre_c", ["ifup gre1"]),
	("down-host", "47", "vpn1-gre_c", ["ifdown gre1"]),
	("up-client", "47", "vpn1-gre_c", []),        # tunnel mode: not GRE's business
	("up-host", "0", "vpn1-gre_c", []),           # not protocol 47
	("up-host", "47", "vpn1-nogre_c", []),        # bind_to "-"
	("up-host", "47", "vpn1-missing_c", []),      # no such section
	("up-host", "47", "gre_c_1", []),             # further IKEv1 connection: no section
	("up-host-v6", "47", "vpn1-gre_c", []),
]


@pytest.mark.parametrize("verb,proto,conn,expected", GRE_CASES)
def test_gre_follows_its_transport_connection(sb, verb, proto, conn, expected):
	event(sb, {"PLUTO_VERB": verb, "PLUTO_CONNECTION": conn, "PLUTO_MY_PROTOCOL": proto})
	assert [c for c in calls(sb) if c.startswith("if")] == expected


def dns_event(sb, verb, conn, *dns):
	env = {"PLUTO_VERB": verb, "PLUTO_CONNECTION": conn}
	for i, d in enumerate(dns, 1):
		env["PLUTO_DNS4_%d" % i] = d
	return event(sb, env)


def test_dns_servers_join_and_leave_the_forwarder(sb):
	assert servers(sb) == ["198.51.100.7"]
	out = dns_event(sb, "up-client", "vpn1-a_c", "10.0.1.53", "10.0.1.54")
	assert "Added additional DNS servers: 10.0.1.53 10.0.1.54" in out
	assert servers(sb) == ["198.51.100.7", "10.0.1.53", "10.0.1.54"]
	assert calls(sb) == ["dnsmasq reload"]
	# committed, not only staged
	assert "10.0.1.53" in sb.read("/etc/config/dhcp")

	# the same event again adds nothing and reloads nothing
	out = dns_event(sb, "up-client", "vpn1-a_c", "10.0.1.53", "10.0.1.54")
	assert "Added" not in out
	assert calls(sb) == []

	out = dns_event(sb, "down-client", "vpn1-a_c", "10.0.1.53", "10.0.1.54")
	assert "Removed additional DNS servers: 10.0.1.53 10.0.1.54" in out
	assert servers(sb) == ["198.51.100.7"]
	assert calls(sb) == ["dnsmasq reload"]
	assert sb.exec("uci changes dhcp").stdout == ""


def test_dns_one_server_and_servers_the_user_configured(sb):
	out = dns_event(sb, "up-client", "vpn1-a_c", "10.0.1.53")
	assert "Added additional DNS servers: 10.0.1.53 \n" in out
	assert servers(sb) == ["198.51.100.7", "10.0.1.53"]
	calls(sb)
	# a server the user configured is neither added again nor removed
	out = dns_event(sb, "up-client", "vpn2-b_c", "198.51.100.7")
	assert "Added" not in out
	out = dns_event(sb, "down-client", "vpn2-b_c", "198.51.100.7")
	assert "Removed" not in out
	assert calls(sb) == []
	dns_event(sb, "down-client", "vpn1-a_c", "10.0.1.53")
	assert servers(sb) == ["198.51.100.7"]
	calls(sb)


def test_dns_server_shared_by_two_tunnels_stays_until_both_are_down(sb):
	dns_event(sb, "up-client", "vpn1-a_c", "10.0.1.53")
	out = dns_event(sb, "up-client", "vpn2-b_c", "10.0.1.53")
	assert "Added" not in out
	assert servers(sb).count("10.0.1.53") == 1
	dns_event(sb, "down-client", "vpn1-a_c", "10.0.1.53")
	assert "10.0.1.53" in servers(sb)
	out = dns_event(sb, "down-client", "vpn2-b_c", "10.0.1.53")
	assert "Removed additional DNS servers: 10.0.1.53 " in out
	assert servers(sb) == ["198.51.100.7"]
	calls(sb)


@pytest.mark.parametrize("verb,dns", [
	("up-client-v6", ["10.0.1.53"]),
	("up-host", ["10.0.1.53"]),
	("up-client", []),
	("up-client", ["10.0.1.53; reboot"]),
])
def test_dns_events_that_change_nothing(sb, verb, dns):
	dns_event(sb, verb, "vpn1-a_c", *dns)
	assert servers(sb) == ["198.51.100.7"]
	assert calls(sb) == []


def snat_event(sb, verb, conn, peer="0.0.0.0/0", ip="10.0.1.5"):
	return event(sb, {"PLUTO_VERB": verb, "PLUTO_CONNECTION": conn, "PLUTO_PEER_CLIENT": peer,
		"PLUTO_MY_SOURCEIP4_1": ip})


RULE = ('-A postrouting_wan_rule -s 192.168.1.0/24 -m comment --comment "Added by Strongswan hotplug" '
	'-j SNAT --to-source 10.0.1.5')


def test_snat_rule_while_a_default_route_tunnel_is_up(sb):
	sb.exec("iptables -t nat -A postrouting_wan_rule -s 10.9.9.0/24 -j ACCEPT", check=True)
	out = snat_event(sb, "up-client", "vpn1-dr_c")
	assert "Added firewall SNAT rule: from 192.168.1.1/24 to 10.0.1.5" in out
	rules = nat_rules(sb)
	assert rules[0] == RULE          # at the top of the chain
	# a second up event does not insert it twice
	out = snat_event(sb, "up-client", "vpn1-dr_c")
	assert nat_rules(sb).count(RULE) == 1
	out = snat_event(sb, "down-client", "vpn1-dr_c")
	assert "Removed firewall SNAT rule: from 192.168.1.1/24 to 10.0.1.5" in out
	assert RULE not in nat_rules(sb)
	sb.exec("iptables -t nat -F postrouting_wan_rule", check=True)


def test_snat_without_defaultroute_adds_nothing_but_still_removes(sb):
	out = snat_event(sb, "up-client", "vpn1-nodr_c")
	assert "Added" not in out
	assert nat_rules(sb) == []
	out = snat_event(sb, "down-client", "vpn1-nodr_c")
	# iptables reports the missing rule first; the message follows all the same
	assert "Removed firewall SNAT rule: from 192.168.1.1/24 to 10.0.1.5" in out
	assert out.index("Removed") > 0


def test_snat_refused_rule_is_reported_as_a_failure(sb):
	out = snat_event(sb, "up-client", "vpn1-dr_c", ip="not-an-address")
	assert "Added firewall SNAT rule" not in out
	assert "Failed to add firewall SNAT rule" in out
	assert nat_rules(sb) == []


@pytest.mark.parametrize("verb,peer", [("up-client-v6", "0.0.0.0/0"), ("up-client", "10.20.0.0/24"),
	("up-host", "0.0.0.0/0")])
def test_snat_events_that_change_nothing(sb, verb, peer):
	out = snat_event(sb, verb, "vpn1-dr_c", peer=peer)
	assert "SNAT" not in out
	assert nat_rules(sb) == []


def test_firewall_user_line_keeps_ipsec_traffic_out_of_masquerading(sb):
	sb.exec("sh /etc/firewall.user", check=True)
	rules = sb.exec("iptables -t nat -S POSTROUTING", check=True).stdout.splitlines()
	assert rules[1] == "-A POSTROUTING -m policy --dir out --pol ipsec -j ACCEPT"
	sb.exec("iptables -t nat -D POSTROUTING -m policy --pol ipsec --dir out -j ACCEPT", check=True)


@pytest.mark.parametrize("args,status,err", [
	([], 1, "Usage: hotplug-call SUBSYSTEM [ARGUMENT]\n"),
	(["../etc"], 1, "hotplug-call: invalid subsystem name\n"),
	(["nosuch", "x"], 0, ""),
])
def test_dispatcher_arguments(sb, args, status, err):
	r = sb.exec(["/sbin/hotplug-call"] + args)
	assert (r.returncode, r.stderr) == (status, err)
