"""Real negotiations: the router's generated configuration against a peer
strongSwan in a second sandbox, the two network namespaces linked by a veth
pair (192.0.2.1 router, 192.0.2.2 peer). This kernel has no ESP: both sides
run charon with the kernel-libipsec plug-in over TUN. Nothing leaves the
machine."""

import os
import subprocess

import pytest

import sandbox
import ipsec_lib

LIBIPSEC = "kernel-libipsec {\n    load = yes\n}\n"

PSK_V2 = "a:b#c d\\e'f"          # written quoted; the peer has it in hex
ROUTER_DN = "C=CH, O=Qelm, CN=router #1"
PEER_DN = "C=CH, O=Peer, CN=peer"

ROUTER_IPSEC = """
config ipsec
	option rtinstall_enabled '1'

config remote 'v2psk'
	option enabled '1'
	option gateway '192.0.2.2'
	option authentication_method 'psk'
	option pre_shared_key '%(psk)s'
	option local_identifier '%(rdn)s'
	option remote_identifier '%(pdn)s'
	option crypto_proposal 'v2psk_ph1'
	option force_crypto_proposal '1'
	list tunnel 'v2psk_c'

config connection 'v2psk_c'
	option mode 'start'
	option keyexchange 'ikev2'
	option local_firewall 'no'
	option remote_firewall 'no'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.20.0.0/24'
	option crypto_proposal 'v2psk_ph2'

config proposal 'v2psk_ph1'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha256'
	option dh_group 'modp2048'

config proposal 'v2psk_ph2'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha256'
	option dh_group 'no_pfs'

config remote 'v1psk'
	option enabled '1'
	option gateway '192.0.2.2'
	option authentication_method 'psk'
	option pre_shared_key 'ikev1 key'
	option local_identifier '@router.v1'
	option remote_identifier '@peer.v1'
	list tunnel 'v1psk_c'

config connection 'v1psk_c'
	option keyexchange 'ikev1'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.21.0.0/24'
	list remote_subnet '10.23.0.0/24'

config remote 'cert'
	option enabled '1'
	option gateway '192.0.2.2'
	option authentication_method 'x509'
	option key '/etc/ipsec.d/private/router.pem'
	option leftcert '/etc/ipsec.d/certs/router.pem'
	option rightcert '/etc/ipsec.d/certs/peer.pem'
	option cacert '/etc/ipsec.d/cacerts/ca.pem'
	list tunnel 'cert_c'

config connection 'cert_c'
	option keyexchange 'ikev1'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.22.0.0/24'
""" % {"psk": PSK_V2.replace("'", "'\"'\"'"), "rdn": ROUTER_DN, "pdn": PEER_DN}

PEER_CONF = """config setup

conn v2psk
  keyexchange=ikev2
  left=192.0.2.2
  leftsubnet=10.20.0.0/24
  leftid="%(pdn)s"
  right=%%any
  rightsubnet=192.168.1.0/24
  rightid="%(rdn)s"
  leftauth=psk
  rightauth=psk
  auto=add

conn v1psk
  keyexchange=ikev1
  left=192.0.2.2
  leftsubnet=10.21.0.0/24,10.23.0.0/24
  leftid=@peer.v1
  right=%%any
  rightsubnet=192.168.1.0/24
  rightid=@router.v1
  authby=secret
  auto=add

conn cert
  keyexchange=ikev1
  left=192.0.2.2
  leftsubnet=10.22.0.0/24
  leftcert=/etc/ipsec.d/certs/peer.pem
  right=%%any
  rightsubnet=192.168.1.0/24
  rightcert=/etc/ipsec.d/certs/router.pem
  auto=add

ca test
  cacert=/etc/ipsec.d/cacerts/ca.pem
  auto=add
""" % {"pdn": PEER_DN, "rdn": ROUTER_DN}

PEER_SECRETS = """"%(pdn)s" "%(rdn)s" : PSK 0x%(hex)s
@peer.v1 @router.v1 : PSK "ikev1 key"
: RSA /etc/ipsec.d/private/peer.pem
""" % {"pdn": PEER_DN, "rdn": ROUTER_DN, "hex": PSK_V2.encode().hex()}

DR_IPSEC = """
config ipsec
	option rtinstall_enabled '1'

config remote 'dr'
	option enabled '1'
	option gateway '192.0.2.2'
	option authentication_method 'psk'
	option pre_shared_key 'default route key'
	option local_identifier '@router.dr'
	option remote_identifier '@peer.dr'
	list tunnel 'dr_c'

config connection 'dr_c'
	option keyexchange 'ikev2'
	option defaultroute '1'
	option local_firewall 'no'
"""

DR_PEER_CONF = """config setup

conn dr
  keyexchange=ikev2
  left=192.0.2.2
  leftsubnet=0.0.0.0/0
  leftid=@peer.dr
  right=%any
  rightid=@router.dr
  rightsourceip=10.0.1.5-10.0.1.9
  rightdns=10.0.1.53,10.0.1.54
  authby=secret
  auto=add
"""

DR_PEER_SECRETS = '@peer.dr @router.dr : PSK "default route key"\n'

DHCP = """
config dnsmasq
	option domainneeded '1'
	list server '198.51.100.7'
"""

# Every event that reaches the hooks, with the updown argument.
USER_HOOK = 'echo "$PLUTO_VERB $PLUTO_CONNECTION [$1]" >>/tmp/updown.log\n'

RECORD = '#!/bin/sh\necho "%s $*" >>/tmp/calls.log\n'


def pki(*args, stdin=None):
	return subprocess.run(["pki"] + list(args), input=stdin, capture_output=True, check=True).stdout


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
	"""A test CA and the router's and the peer's certificates, made by
	strongSwan's pki tool: ({name: certificate}, {name: private key})."""
	d = tmp_path_factory.mktemp("pki")
	keys, crts = {}, {}
	for name in ("ca", "router", "peer"):
		keys[name] = pki("--gen", "--type", "rsa", "--size", "2048", "--outform", "pem")
		(d / (name + ".key")).write_bytes(keys[name])
	crts["ca"] = pki("--self", "--ca", "--lifetime", "30", "--in", str(d / "ca.key"), "--type", "rsa",
		"--dn", "C=CH, O=Qelm Test, CN=Qelm Test CA", "--outform", "pem")
	(d / "ca.pem").write_bytes(crts["ca"])
	for name, dn in (("router", "C=CH, O=Qelm, CN=router.test"), ("peer", "C=CH, O=Peer, CN=peer.test")):
		pub = pki("--pub", "--in", str(d / (name + ".key")), "--type", "rsa")
		crts[name] = pki("--issue", "--lifetime", "30", "--cacert", str(d / "ca.pem"),
			"--cakey", str(d / "ca.key"), "--dn", dn, "--san", name + ".test", "--outform", "pem",
			stdin=pub)
	return crts, keys


def cert_files(certs, me):
	c, k = certs
	other = "peer" if me == "router" else "router"
	return {
		"/etc/ipsec.d/cacerts/ca.pem": c["ca"],
		"/etc/ipsec.d/certs/%s.pem" % me: c[me],
		"/etc/ipsec.d/certs/%s.pem" % other: c[other],
		"/etc/ipsec.d/private/%s.pem" % me: k[me],
	}


class Pair:
	"""The router (booted, with the generated configuration) and the peer
	(strongSwan started by hand), linked by veth."""

	def __init__(self, tmp, router_ipsec, peer_conf, peer_secrets, certs=None):
		common = {"/etc/strongswan.d/charon/kernel-libipsec.conf": LIBIPSEC}
		rfiles = dict(common)
		rfiles.update(ipsec_lib.stub_files({
			"lan": ipsec_lib.ifstatus(device="br-lan", addrs=["192.168.1.1/24"]),
			"wan": ipsec_lib.ifstatus(device="wan0", addrs=["192.0.2.1/24"])}))
		rfiles.update({"/etc/config/ipsec": router_ipsec, "/etc/config/dhcp": DHCP,
			"/etc/ipsec.user": USER_HOOK, "/etc/init.d/dnsmasq": RECORD % "dnsmasq"})
		pfiles = dict(common)
		pfiles.update({"/etc/ipsec.conf": peer_conf, "/etc/ipsec.secrets": peer_secrets})
		if certs:
			rfiles.update(cert_files(certs, "router"))
			pfiles.update(cert_files(certs, "peer"))
		rmodes = dict(ipsec_lib.STUB_MODES)
		rmodes.update({"/etc/config/ipsec": 0o600, "/etc/init.d/dnsmasq": 0o755})
		self.router = sandbox.Sandbox(layers=[sandbox.layer(tmp, rfiles, rmodes, name="router")], boot=True)
		self.peer = sandbox.Sandbox(layers=[sandbox.layer(tmp, pfiles, {"/etc/ipsec.secrets": 0o600},
			name="peer")], boot=False)
		self.veth = ("qr%d" % (os.getpid() % 100000), "qp%d" % (os.getpid() % 100000))

	def __enter__(self):
		self.peer.start()
		self.router.start()
		r, p = self.veth
		try:
			subprocess.run(["ip", "link", "add", r, "type", "veth", "peer", "name", p], check=True)
			subprocess.run(["ip", "link", "set", r, "netns", str(self.router.pid), "name", "wan0"], check=True)
			subprocess.run(["ip", "link", "set", p, "netns", str(self.peer.pid), "name", "eth0"], check=True)
		finally:
			subprocess.run(["ip", "link", "del", r], capture_output=True)
		for sb, dev, addr, inner in ((self.router, "wan0", "192.0.2.1/24", ["192.168.1.1/24"]),
				(self.peer, "eth0", "192.0.2.2/24", ["10.20.0.1/24", "10.21.0.1/24", "10.22.0.1/24",
					"10.23.0.1/24"])):
			cmds = ["ip addr add %s dev %s" % (addr, dev), "ip link set %s up" % dev,
				"mkdir -p /dev/net", "[ -e /dev/net/tun ] || mknod /dev/net/tun c 10 200"]
			cmds += ["ip addr add %s dev lo" % a for a in inner]
			sb.exec(" && ".join(cmds), check=True)
		ipsec_lib.start_stub(self.router, ["lan", "wan"])
		self.router.exec("iptables -t nat -N postrouting_wan_rule", check=True)
		self.peer.exec("ipsec start", check=True)
		assert sandbox.poll(lambda: self.peer.exec("ipsec status").returncode == 0)
		return self

	def __exit__(self, *exc):
		self.router.stop()
		self.peer.stop()

	def installed(self, names):
		"""Waits until every connection has an installed CHILD_SA on the router."""
		def check():
			out = self.router.exec("ipsec status").stdout
			return all(any(l.strip().startswith(n + "{") and "INSTALLED" in l for l in out.splitlines())
				for n in names) and out
		return sandbox.poll(check, timeout=30)


def test_psk_and_certificate_ikev1_and_ikev2(tmp_path, certs):
	with Pair(tmp_path, ROUTER_IPSEC, PEER_CONF, PEER_SECRETS, certs) as pair:
		r = pair.router
		# The start script runs the daemon at boot, from the package.
		r.exec("/etc/init.d/ipsec restart", check=True)
		out = pair.installed(["v2psk-v2psk_c", "v1psk-v1psk_c", "v1psk_c_1", "cert-cert_c"])
		assert out, r.exec("ipsec statusall; logread | tail -80").stdout
		# Traffic crosses the tunnel: the router's LAN address reaches the
		# peer's protected subnet through kernel-libipsec.
		ping = r.exec("ping -c 1 -W 3 -I 192.168.1.1 10.20.0.1")
		assert ping.returncode == 0, ping.stdout + ping.stderr
		# The quoted identifiers were read as themselves on both sides.
		assert ROUTER_DN in r.exec("ipsec statusall v2psk-v2psk_c").stdout
		# The hooks ran for connections without a local firewall too (their
		# leftupdown names the router's updown script, with no argument).
		log = r.read("/tmp/updown.log").splitlines()
		for name in ("v2psk-v2psk_c", "v1psk-v1psk_c", "v1psk_c_1", "cert-cert_c"):
			assert "up-client %s []" % name in log


def test_default_route_with_mode_config(tmp_path):
	with Pair(tmp_path, DR_IPSEC, DR_PEER_CONF, DR_PEER_SECRETS) as pair:
		r = pair.router
		r.exec("/etc/init.d/ipsec restart", check=True)
		assert pair.installed(["dr-dr_c"]), r.exec("ipsec statusall; logread | tail -80").stdout
		status = r.exec("ipsec statusall").stdout
		# the LAN passes by the tunnel
		assert "passth_dr_c_0" in status
		vip = [l for l in status.splitlines() if "10.0.1." in l]
		assert vip
		log = r.read("/tmp/updown.log").splitlines()
		# leftfirewall=yes: strongSwan passes "iptables" to the updown script
		assert "up-client dr-dr_c [iptables]" in log

		def snat():
			return [l for l in r.exec("iptables -t nat -S postrouting_wan_rule").stdout.splitlines()
				if "SNAT" in l]
		rules = sandbox.poll(snat)
		assert rules and rules[0] == ('-A postrouting_wan_rule -s 192.168.1.0/24 -m comment --comment '
			'"Added by Strongswan hotplug" -j SNAT --to-source 10.0.1.5')
		servers = r.exec("uci -q get dhcp.@dnsmasq[0].server").stdout.split()
		assert servers == ["198.51.100.7", "10.0.1.53", "10.0.1.54"]
		syslog = r.exec("logread").stdout
		assert "updown: Added firewall SNAT rule: from 192.168.1.1/24 to 10.0.1.5" in syslog
		assert "updown: Added additional DNS servers: 10.0.1.53 10.0.1.54" in syslog

		# Down again: no trace left.
		r.exec("ipsec down dr-dr_c", check=True)
		assert sandbox.poll(lambda: not snat())
		assert sandbox.poll(lambda: r.exec("uci -q get dhcp.@dnsmasq[0].server").stdout.split()
			== ["198.51.100.7"])
		assert r.exec("uci changes dhcp").stdout == ""
		assert "down-client dr-dr_c [iptables]" in r.read("/tmp/updown.log")
