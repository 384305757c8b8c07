"""The IPsec edit page over HTTP: only an instance opens it; its three
sections with their tabs and every field (label, widget, choices, default,
help); what a first save stores; the type, default route, passthrough, GRE
binding and lifetime rules; the checks of the fields as tables; uploaded
keys. Every change stays staged in the page's session."""

import html
import re

import pytest

import web
from ipsec_pages import INVALID, LIST, add, boot, cbid, edit, login, save, sections, tagged, uci

KEY = b"-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIK3c\n-----END PRIVATE KEY-----\n"


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("ipsec-edit"))
	uci(sb, "set network.guest=interface", "set network.guest.proto=static",
		"set network.guest.ipaddr=192.168.9.1", "set network.guest.netmask=255.255.255.0",
		"set network.gre1=interface", "set network.gre1.proto=gre",
		"set network.gre2=interface", "set network.gre2.proto=gre", "commit network")
	yield sb
	sb.stop()


def fresh(router, name="office"):
	"""A new session with a new instance; its edit page."""
	s = login(router)
	add(s, name)
	return s, edit(s, name)


def marked(page, section, option):
	return ('cbi-value-error" id="cbi-ipsec-%s-%s"' % (section, option)) in page.text


def lines(*texts):
	return "<br />".join(texts)


LIFETIME_HELP = ("The time is specified in seconds. The s, m, h and d suffixes explicitly define the units for "
	"seconds, minutes, hours and days, respectively")
CIPHERS = [("3des", "3DES"), ("aes128", "AES 128"), ("aes192", "AES 192"), ("aes256", "AES 256"),
	("aes128gcm8", "AES128 GCM8"), ("aes192gcm8", "AES192 GCM8"), ("aes256gcm8", "AES256 GCM8"),
	("aes128gcm12", "AES128 GCM12"), ("aes192gcm12", "AES192 GCM12"), ("aes256gcm12", "AES256 GCM12"),
	("aes128gcm16", "AES128 GCM16"), ("aes192gcm16", "AES192 GCM16"), ("aes256gcm16", "AES256 GCM16")]
HASHES = [("md5", "MD5"), ("sha1", "SHA1"), ("sha256", "SHA256"), ("sha384", "SHA384"), ("sha512", "SHA512")]
GROUPS = [(g, g.upper()) for g in ("modp768", "modp1024", "modp1536", "modp2048", "modp3072", "modp4096",
	"ecp192", "ecp224", "ecp256", "ecp384", "ecp521")]
DPD_TEXT = ("the Dead Peer Detection protocol where notification messages are periodically sent in order to "
	"check the liveliness of the IPsec peer")

# Each section's fields in page order (tab by tab): option, widget, label,
# help (a tuple: lines joined by line breaks), choices, placeholder, what a
# new instance shows.
FIELDS = {
	"office": [
		("enabled", "checkbox", "Enable", "Turns the IPsec instance on or off.", None, None, False),
		("gateway", "text", "Remote endpoint", "Domain name or IP address. Leave empty to only accept connections",
			None, None, ""),
		("authentication_method", "select", "Authentication method",
			"Choose the authentication. Pre-sahred key or x.509 standart certificates",
			[("psk", "Pre-shared key"), ("x509", "X.509")], None, "psk"),
		("pre_shared_key", "password", "Pre shared key", "A shared password used for authentication between "
			"IPsec peers. Allowed characters (a-zA-Z0-9!@#$%&*+-/=?^_`{|}~. )", None, None, ""),
		("key", "file", "Key", "Upload private key file", None, None, ""),
		("leftcert", "file", "Local certificate", "Upload this device certificate file", None, None, ""),
		("cacert", "file", "CA Certificate", "Upload CA certificate file", None, None, ""),
		("local_identifier", "text", "Local identifier",
			"How the left participant should be identified for authentication", None, "IP, FQDN", ""),
		("remote_identifier", "text", "Remote identifier",
			"How the right participant should be identified for authentication", None, "IP, FQDN", ""),
		("rightcert", "file", "Remote certificate", "Upload remote device certificate file", None, None, ""),
	],
	"office_c": [
		("mode", "select", "Mode", "What operation should be done automatically at IPsec startup",
			[("start", "Start"), ("add", "Add"), ("route", "Route")], None, "start"),
		("type", "select", "Type", ("Type of connection.",
			"Tunnel - protects internal routing information by encapsulating the entire IP packet (IP header "
			"and payload); is commonly used in site-to-site VPN connections; supports NAT traversal.",
			"Transport - only encapsulates IP payload data; is used in client-to-site VPN connections; does not "
			"support NAT traversal; usually implemented with other tunneling protocols (for example, L2TP)."),
			[("tunnel", "Tunnel"), ("transport", "Transport")], None, "tunnel"),
		("local_subnet", "text", "Local subnet", "Private subnet behind the left (local) participant, expressed "
			"as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet",
			None, "192.168.1.0/24", ""),
		("remote_subnet", "text", "Remote subnet", "Private subnet behind the right (remote) participant, "
			"expressed as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet",
			None, "192.168.2.0/24", ""),
		("bind_to", "select", "Bind to", "Bind to GRE interface to create GRE over IPsec",
			[("-", "None"), ("gre1", "gre1 (GRE)"), ("gre2", "gre2 (GRE)")], None, "-"),
		("keyexchange", "select", "Key exchange", ("Internet Key Exchange (IKE) version used for exchanging keys.",
			"IKEv1 - more commonly used but contains known issues, for example, dealing with NAT.",
			"IKEv2 - updated version with increased and improved capabilities, such as integrated NAT support, "
			"supported multihosting, deprecated exchange modes (does not use main or aggressive mode; only 4 "
			"messages required to establish a connection)."), [("ikev1", "IKEv1"), ("ikev2", "IKEv2")], None, "ikev1"),
		("defaultroute", "checkbox", "Default route", "Route all traffic through the IPSec tunnel", None, None, False),
		("aggressive", "checkbox", "Aggressive", "Aggressive can be used only on outgoing connections",
			None, None, False),
		("forceencaps", "checkbox", "Force encapsulation", "Force UDP encapsulation for ESP packets even if no NAT "
			"situation is detected. This may help to surmount restrictive firewalls", None, None, False),
		("local_firewall", "checkbox", "Local firewall", "Whether the left (local) participant is doing "
			"forwarding-firewalling (including masquerading) using iptables for traffic from the right (remote) "
			"subnet", None, None, True),
		("remote_firewall", "checkbox", "Remote firewall", "Whether the right (remote) participant is doing "
			"forwarding-firewalling (including masquerading) using iptables for traffic from the left (local) "
			"subnet", None, None, False),
		("inactivity", "text", "Inactivity", "Defines the timeout interval, after which a CHILD_SA is closed if "
			"it did not send or receive any traffic", None, "none", ""),
		("_dpd", "checkbox", "Dead peer detection", "Controls the use of " + DPD_TEXT, None, None, False),
		("dpdaction", "select", "DPD action", ("controls the use of the Dead Peer Detection protocol where "
			"notification messages", "are periodically sent in order to check the liveliness of the IPsec peer"),
			[("restart", "Restart"), ("hold", "Hold"), ("clear", "Clear"), ("none", "None")], None, "restart"),
		("dpddelay", "text", "DPD delay", "defines the period time interval with which R_U_THERE "
			"messages/INFORMATIONAL exchanges are sent to the peer", None, "30s", ""),
		("remote_sourceip", "text", "Remote source IP",
			"The internal source IP to use in a tunnel for the remote (right) peer", None, "10.0.2.0/24", ""),
		("local_sourceip", "text", "Local source IP",
			"The internal (left) source IP to use in a tunnel, also known as virtual IP", None, "10.0.1.0/24", ""),
		("rightdns", "text", "Remote DNS", "Comma separated list of DNS server addresses to exchange as "
			"configuration attributes. On the responder, only fixed IPv4/IPv6 addresses are allowed and define DNS "
			"servers assigned to the client", None, "8.8.8.8", ""),
		("leftprotoport", "text", "Locally allowed protocols", "Allowed protocols and ports over connection, also "
			"called Port Selectors. Defines in form of 'protocol/port' eg:'17/1701' or '17/%any' or 'udp/l2f'",
			None, "tcp/smtp", ""),
		("rightprotoport", "text", "Remotely allowed protocols",
			"Allowed protocols and ports over connection, also called Port Selectors", None, "tcp/smtp", ""),
		("custom", "text", "Custom option", "Syntax opton=value", None, "reqid=1", ""),
		("passthrough", "checkbox", "Passthrough", "Select passthrough interfaces", None, None, False),
	],
	"office_ph1": [
		("encryption_algorithm", "select", "Encryption algorithm", "Algorithm used for data encryption.",
			CIPHERS, None, "aes128"),
		("hash_algorithm", "select", "Authentication", "Algorithm used for exchanging authentication information.",
			HASHES, None, "sha1"),
		("dh_group", "select", "DH group", "The DH (Diffie-Hellman) group must match with another incoming "
			"connection to establish IPSec", GROUPS, None, "modp1536"),
		("force_crypto_proposal", "checkbox", "Force crypto proposal", "Only chosen proposals will be used",
			None, None, False),
		("ikelifetime", "text", "IKE lifetime", "How long the keying channel of a connection (ISAKMP or IKE SA) "
			"should last before being renegotiated. " + LIFETIME_HELP, None, "3h", ""),
		("encryption_algorithm2", "select", "Encryption algorithm", "Algorithm used for data encryption.",
			CIPHERS, None, "aes128"),
		("hash_algorithm2", "select", "Hash algorithm", "Algorithm used for exchanging hash information.",
			HASHES, None, "sha1"),
		("dh_group2", "select", "PFS group", "The PFS (Perfect Forward Secrecy) group must match with another "
			"incoming connection to establish IPSec", GROUPS + [("no_pfs", "No PFS")], None, "modp1536"),
		("force_crypto_proposal2", "checkbox", "Force crypto proposal", "Only chosen proposals will be used",
			None, None, False),
		("lifetime", "text", "Lifetime", "How long a particular instance of a connection (a set of "
			"encryption/authentication keys for user packets) should last, from successful negotiation to expiry. "
			+ LIFETIME_HELP, None, "1h", ""),
	],
}

TABS = {"office": ["General Settings", "Advanced Settings"], "office_c": ["General Settings", "Advanced Settings"],
	"office_ph1": ["Phase 1", "Phase 2"]}
# The first field of the second tab of each section.
SECOND_TAB = {"office": "rightcert", "office_c": "aggressive", "office_ph1": "encryption_algorithm2"}


def test_only_an_instance_opens_the_page(router):
	s = login(router)
	add(s, "office")
	for name in ("nosuch", "office_c", "office_ph1", "office_ph2"):
		r = s.request("GET", LIST + "/" + name)
		assert (r.status, r.headers.get("location")) == (302, "/cgi-bin/luci" + LIST), name
	r = s.request("GET", LIST + "/office")
	assert r.status == 200


def test_sections_tabs_and_fields(router):
	s, page = fresh(router)
	assert page.legends == ["IPsec instance: office", "Connection settings", "Proposal settings"]
	assert ("This section is used to configure the settings of the IPsec instance. Scroll your mouse pointer over "
		"field names in order to see helpful hints.") in html.unescape(page.text)
	assert ("This section is used to configure IKE (Internet Key Exchange) phase 1 & 2 settings. IKE is a "
		"protocol used to set up security associations (SAs) for the IPsec connection. This process is required "
		"before any IPsec tunnel can be established.") in html.unescape(page.text)
	assert "Back to Overview" in page.text and "location.href=&#34;/cgi-bin/luci%s&#34;" % LIST in page.text
	for sec, fields in FIELDS.items():
		tabs = re.findall(r'<li id="tab\.ipsec\.%s\.[a-z0-9]+" class="[^"]*"><a [^>]*>([^<]*)</a>' % sec, page.text)
		assert tabs == TABS[sec], sec
		shown = []
		for f in page.fields:
			m = re.match(r"^cbid\.ipsec\.%s\.(.+)$" % sec, f["name"])
			if m and m.group(1) not in shown:
				shown.append(m.group(1))
		assert shown == [f[0] for f in fields], sec
		for option, widget, title, description, choices, placeholder, value in fields:
			name = cbid(sec, option)
			help = "".join(description) if isinstance(description, tuple) else description
			assert (page.field(name)["kind"], page.row(name)) == (widget, (title, help)), (sec, option)
			if isinstance(description, tuple):
				assert lines(*description) in page.text, (sec, option)
			if choices:
				assert page.choices(name) == choices, (sec, option)
			assert page.field(name).get("placeholder") == placeholder, (sec, option)
			assert page.value(name) == value, (sec, option)
		second = page.text.index('id="container.ipsec.%s.' % sec, page.text.index('id="container.ipsec.%s.' % sec) + 1)
		assert page.text.index('name="%s"' % cbid(sec, SECOND_TAB[sec])) > second, sec
	# the passthrough choices: the configured interfaces but loopback
	passthrough = [f["value"] for f in page.fields if f["name"] == cbid("office_c", "passthrough")]
	assert passthrough == ["lan", "wan", "wan6", "guest", "gre1", "gre2"]


def test_first_save_stores_the_defaults(router):
	s, page = fresh(router)
	_, status = save(s, page)
	assert status == 302
	got = sections(s)
	assert got["office"] == {".type": "remote", "enabled": "0", "crypto_proposal": "office_ph1",
		"authentication_method": "psk", "tunnel": ["office_c"], "force_crypto_proposal": "0"}
	assert got["office_c"] == {".type": "connection", "crypto_proposal": "office_ph2", "mode": "start",
		"type": "tunnel", "keyexchange": "ikev1", "defaultroute": "0", "forceencaps": "no",
		"local_firewall": "yes", "remote_firewall": "no", "force_crypto_proposal": "0"}
	for ph in ("office_ph1", "office_ph2"):
		assert got[ph] == {".type": "proposal", "encryption_algorithm": "aes128", "hash_algorithm": "sha1",
			"dh_group": "modp1536"}, ph


def test_save_leaves_the_firewall_to_the_apply(router):
	s, page = fresh(router)
	_, status = save(s, page, {cbid("office", "enabled"): True})
	assert status == 302
	assert sections(s)["office"]["enabled"] == "1"
	assert tagged(s) == []
	assert "firewall" not in s.uci("changes", {})["changes"]


def test_stored_elsewhere_read_back_where_they_are_stored(router):
	s, page = fresh(router)
	_, status = save(s, page, {cbid("office_ph1", "encryption_algorithm2"): "aes256gcm16",
		cbid("office_ph1", "dh_group2"): "no_pfs", cbid("office_ph1", "hash_algorithm2"): "sha512",
		cbid("office_ph1", "force_crypto_proposal"): True, cbid("office_ph1", "force_crypto_proposal2"): True,
		cbid("office_ph1", "ikelifetime"): "8h", cbid("office_ph1", "lifetime"): "2h",
		cbid("office_ph1", "dh_group"): "ecp256"})
	assert status == 302
	got = sections(s)
	assert got["office_ph2"] == {".type": "proposal", "encryption_algorithm": "aes256gcm16",
		"hash_algorithm": "sha512", "dh_group": "no_pfs"}
	assert got["office_ph1"]["dh_group"] == "ecp256"
	assert got["office"]["force_crypto_proposal"] == "1"
	assert (got["office_c"]["force_crypto_proposal"], got["office_c"]["ikelifetime"], got["office_c"]["lifetime"]) \
		== ("1", "8h", "2h")
	page = edit(s, "office")
	assert [page.value(cbid("office_ph1", o)) for o in ("encryption_algorithm2", "dh_group2", "hash_algorithm2",
		"force_crypto_proposal", "force_crypto_proposal2", "ikelifetime", "lifetime")] == \
		["aes256gcm16", "no_pfs", "sha512", True, True, "8h", "2h"]
	# clearing the lifetimes gives the generator's defaults back
	_, status = save(s, page, {cbid("office_ph1", "ikelifetime"): "", cbid("office_ph1", "lifetime"): ""})
	assert status == 302
	assert "ikelifetime" not in sections(s)["office_c"] and "lifetime" not in sections(s)["office_c"]


TUNNEL = {"local_subnet": "192.168.1.0/24", "remote_subnet": "10.20.0.0/24", "local_sourceip": "10.0.1.1",
	"remote_sourceip": "%config", "rightdns": "8.8.8.8"}


def tunnel_instance(router):
	s, page = fresh(router)
	changes = {cbid("office_c", k): v for k, v in TUNNEL.items()}
	changes[cbid("office_c", "passthrough")] = True           # lan
	_, status = save(s, page, changes)
	assert status == 302
	c = sections(s)["office_c"]
	assert (c["local_subnet"], c["remote_subnet"], c["rightdns"], c["passthrough"]) == \
		(["192.168.1.0/24"], ["10.20.0.0/24"], ["8.8.8.8"], "lan")
	return s


def test_tunnel_to_transport(router):
	s = tunnel_instance(router)
	_, status = save(s, edit(s, "office"), {cbid("office_c", "type"): "transport"})
	assert status == 302
	got = sections(s)
	assert got["office"]["transport"] == ["office_c"] and "tunnel" not in got["office"]
	c = got["office_c"]
	assert c["type"] == "transport" and c["bind_to"] == "-"
	for gone in ("local_subnet", "remote_subnet", "defaultroute", "local_sourceip", "remote_sourceip",
			"rightdns", "passthrough"):
		assert gone not in c, gone
	# and back
	_, status = save(s, edit(s, "office"), {cbid("office_c", "type"): "tunnel"})
	got = sections(s)
	assert got["office"]["tunnel"] == ["office_c"] and "transport" not in got["office"]
	assert "bind_to" not in got["office_c"] and got["office_c"]["defaultroute"] == "0"


def test_default_route_hides_the_subnets_and_passthrough(router):
	s = tunnel_instance(router)
	_, status = save(s, edit(s, "office"), {cbid("office_c", "defaultroute"): True})
	assert status == 302
	c = sections(s)["office_c"]
	assert c["defaultroute"] == "1"
	for gone in ("local_subnet", "remote_subnet", "passthrough"):
		assert gone not in c, gone
	assert (c["local_sourceip"], c["remote_sourceip"], c["rightdns"]) == ("10.0.1.1", "%config", ["8.8.8.8"])


def test_passthrough_of_two_interfaces_is_one_option(router):
	s, page = fresh(router)
	name = cbid("office_c", "passthrough")
	_, status = save(s, page, {name: True}, extra=[(name, "guest")])    # lan, then guest
	assert status == 302
	assert sections(s)["office_c"]["passthrough"] == "lan guest"
	page = edit(s, "office")
	assert [f["value"] for f in page.fields if f["name"] == name and f["checked"]] == ["lan", "guest"]
	# nothing ticked: the option goes
	r = s.post(LIST + "/office", [f for f in page.posted() if f[0] != name])
	assert r.status == 302
	assert "passthrough" not in sections(s)["office_c"]


def test_gre_binding(router):
	s, page = fresh(router)
	bind = cbid("office_c", "bind_to")
	kind = cbid("office_c", "type")

	def auto(iface):
		return sections(s, "network")[iface].get("auto")

	for value, expected in (("gre1", {"gre1": "0", "gre2": None}), ("-", {"gre1": None, "gre2": None}),
			("gre1", {"gre1": "0", "gre2": None}), ("gre2", {"gre1": None, "gre2": "0"})):
		_, status = save(s, edit(s, "office"), {kind: "transport", bind: value})
		assert status == 302
		assert sections(s)["office_c"]["bind_to"] == value
		assert {i: auto(i) for i in ("gre1", "gre2")} == expected, value
	# a tunnel binds nothing: the interface gets its own start back
	_, status = save(s, edit(s, "office"), {kind: "tunnel"})
	assert "bind_to" not in sections(s)["office_c"]
	assert auto("gre2") is None


def test_pre_shared_key_and_x509(router):
	s, page = fresh(router)
	psk = "k3y-of-office!"
	_, status = save(s, page, {cbid("office", "pre_shared_key"): psk})
	assert status == 302
	assert sections(s)["office"]["pre_shared_key"] == psk
	page = edit(s, "office")
	# the key stands in its masked field and nowhere else
	assert page.field(cbid("office", "pre_shared_key"))["kind"] == "password"
	assert page.text.count(psk) == 1
	assert psk not in s.get(LIST).text
	# the method x509 drops the key and takes files
	fields = page.posted({cbid("office", "authentication_method"): "x509",
		cbid("office", "key"): None, cbid("office", "leftcert"): None})
	body, ctype = web.multipart(fields, {cbid("office", "key"): ("office.key", KEY),
		cbid("office", "leftcert"): ("office.crt", b"CERT\n")})
	r = web.request(router, "POST", "/cgi-bin/luci" + LIST + "/office", body,
		{"Cookie": "sysauth=" + s.sid, "Content-Type": ctype})
	assert r.status == 302, r.text[:2000]
	got = sections(s)["office"]
	assert got["authentication_method"] == "x509" and "pre_shared_key" not in got
	assert got["key"] == "/etc/luci-uploads/cbid.ipsec.office.key"
	assert got["leftcert"] == "/etc/luci-uploads/cbid.ipsec.office.leftcert"
	assert router.exec(["stat", "-c", "%a %U", got["key"]]).stdout == "600 root\n"
	assert router.read(got["key"]) == KEY.decode()
	assert "Upload private key file" in edit(s, "office").text


def check(router, section, option, value):
	"""Saves value into one field of a new instance: (stored, marked)."""
	s, page = fresh(router)
	r, status = save(s, page, {cbid(section, option): value})
	stored = sections(s)[section].get(option)
	if isinstance(stored, list):
		stored = " ".join(stored)
	if status == 302:
		return stored == value, False
	assert r.invalid and INVALID in r.text
	return stored == value, marked(r, section, option)


@pytest.mark.parametrize("value,ok", [
	("abcXYZ019", True),
	("!@#$%&*+/=?^_`{|}~.-", True),
	("x", True),
	("with blank", False),
	('with"quote', False),
	("single'quote", False),
	("semi;colon", False),
	("comma,", False),
	("paren(", False),
	("back\\slash", False),
	("<angle>", False),
	("\u00fcmlaut", False),
])
def test_pre_shared_key_check(router, value, ok):
	assert check(router, "office", "pre_shared_key", value) == ((True, False) if ok else (False, True))


@pytest.mark.parametrize("option,value,ok", [
	("local_subnet", "192.168.1.0/24", True),
	("local_subnet", "10.0.0.1", True),
	("local_subnet", "10.0.0.0/255.255.0.0", True),
	("local_subnet", "192.168.1.0/33", False),
	("local_subnet", "300.1.1.0/24", False),
	("local_subnet", "fd00::/64", False),
	("local_subnet", "lan", False),
	("remote_subnet", "10.20.0.0/16", True),
	("remote_subnet", "10.20.0.0/", False),
	("remote_sourceip", "%config", True),
	("remote_sourceip", "10.0.2.1", True),
	("remote_sourceip", "10.0.2.0/24", True),
	("remote_sourceip", "fd00::2", True),
	("remote_sourceip", "config", False),
	("remote_sourceip", "%configx", False),
	("local_sourceip", "%config", True),
	("local_sourceip", "10.0.1.300", False),
	("rightdns", "8.8.8.8", True),
	("rightdns", "2001:4860:4860::8888", True),
	("rightdns", "8.8.8.0/24", False),
	("rightdns", "dns.google", False),
	("inactivity", "0", True),
	("inactivity", "300", True),
	("inactivity", "-1", False),
	("inactivity", "5m", False),
	("leftprotoport", "17/1701", True),
	("leftprotoport", "17/%any", True),
	("rightprotoport", "udp/l2f", True),
	("rightprotoport", "tcp smtp", False),
	("rightprotoport", "tcp:25", False),
	("custom", "reqid=1", True),
	("custom", "a b", False),
	("custom", "x=1;y", False),
])
def test_connection_checks(router, option, value, ok):
	assert check(router, "office_c", option, value) == ((True, False) if ok else (False, True))


@pytest.mark.parametrize("option,value,ok", [
	("ikelifetime", "3h", True),
	("ikelifetime", "3600", True),
	("ikelifetime", "0", True),
	("ikelifetime", "1234567", True),
	("ikelifetime", "12345678", False),
	("ikelifetime", "1h30m", False),
	("ikelifetime", "h", False),
	("lifetime", "90m", True),
	("lifetime", "1w", False),
])
def test_lifetime_checks(router, option, value, ok):
	s, page = fresh(router)
	r, status = save(s, page, {cbid("office_ph1", option): value})
	assert (sections(s)["office_c"].get(option) == value) is ok
	assert (status == 302) is ok
	if not ok:
		assert marked(r, "office_ph1", option)


@pytest.mark.parametrize("value,ok", [
	("vpn.example.com", True),
	("192.0.2.1", True),
	("2001:db8::1", True),
	("bad host", False),
	("-x.example.com", False),
	("<b>x</b>", False),
])
def test_gateway_check(router, value, ok):
	assert check(router, "office", "gateway", value) == ((True, False) if ok else (False, True))


def test_a_failed_check_keeps_the_other_fields(router):
	s, page = fresh(router)
	r, status = save(s, page, {cbid("office", "gateway"): "bad host", cbid("office", "local_identifier"): "@office",
		cbid("office_c", "mode"): "route"})
	assert status == 200 and r.invalid
	got = sections(s)
	assert "gateway" not in got["office"]
	assert got["office"]["local_identifier"] == "@office" and got["office_c"]["mode"] == "route"
	# the refused value stays in its field, as text
	assert r.value(cbid("office", "gateway")) == "bad host"


def test_values_are_shown_as_text(router):
	s, page = fresh(router)
	s.uci("set", {"config": "ipsec", "section": "office", "values": {"local_identifier": '"><b>id</b>'}})
	s.uci("set", {"config": "ipsec", "section": "office_c", "values": {"local_subnet": ["<i>net</i>"]}})
	page = edit(s, "office")
	assert page.value(cbid("office", "local_identifier")) == '"><b>id</b>'
	assert page.value(cbid("office_c", "local_subnet")) == "<i>net</i>"
	assert "<b>id</b>" not in page.text and "<i>net</i>" not in page.text
