"""The pages of protocols `cellular` and `qmi` in the interface dialog, in
Chromium: the fields in order with their tabs, widgets, choices, defaults
and placeholders; a section written by the modem inventory and one without
`roaming`; the checks the `cellular` handler makes; the keep-alive fields;
device suggestions from a fixture /dev and /dev/tts, and a device that is
no longer there. Changes are staged in the session by the dialog's Save."""

import pytest

import browser
import cellpages_lib as lib
from browser import artifacts  # noqa: F401 (used by every test)
from cellpages_lib import Dialog, uci_set

# The fixture devices: names the pages suggest and names they pass over.
DEV = ["ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS1", "cdc-wdm0", "cdc-wdm1", "12", "ttyusb3", "tty1", "x12", "console"]
TTS = ["0", "1", "ttyS0", "foo"]
CELLULAR_DEVICES = ["/dev/12", "/dev/cdc-wdm0", "/dev/cdc-wdm1", "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB10",
	"/dev/ttyUSB2", "/dev/tts/0", "/dev/tts/1", "/dev/tts/ttyS0"]
QMI_DEVICES = ["/dev/cdc-wdm0", "/dev/cdc-wdm1"]


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	"""The modem inventory writes LTE1 for the EC2x in position 1; the other
	sections are the tests' own."""
	sb = lib.boot(tmp_path_factory.mktemp("pages"), layers=["modem-ec2x-lte1"])
	try:
		sb.exec("mkdir -p /dev/tts && cd /dev && touch %s && cd tts && touch %s" % (" ".join(DEV), " ".join(TTS)),
			check=True)
		uci_set(sb, "network.LTE2=interface", "network.LTE2.proto=cellular", "network.LTE2.device=/dev/ttyUSB99",
			"network.LTE2.service=umts_only",
			"network.KA1=interface", "network.KA1.proto=cellular", "network.KA1.device=/dev/ttyUSB2",
			"network.KA1.keepalive=5 3",
			"network.KA2=interface", "network.KA2.proto=cellular", "network.KA2.device=/dev/ttyUSB2",
			"network.KA3=interface", "network.KA3.proto=cellular", "network.KA3.device=/dev/ttyUSB2",
			"network.KA3.keepalive=4,15",
			"network.KA4=interface", "network.KA4.proto=cellular", "network.KA4.device=/dev/ttyUSB2",
			"network.KA4.keepalive=3 5 7",
			"network.CHK=interface", "network.CHK.proto=cellular", "network.CHK.device=/dev/ttyUSB2",
			"network.Q1=interface", "network.Q1.proto=qmi", "network.Q1.device=/dev/cdc-wdm1")
	except BaseException:
		sb.stop()
		raise
	yield sb
	sb.stop()


br = browser.logged_in(lib.PASSWORD)


def changes_of(br, section):
	return [c for c in br.staged("network") if c[1] == section]


PROTO = ("general", "proto", "CBI.ListValue", "Protocol", "", "")
CELLULAR_FIELDS = [
	PROTO,
	("general", "device", "CBI.Value", "Modem device", "", ""),
	("general", "apn", "CBI.Value", "APN", "", "text "),
	("general", "pincode", "CBI.Value", "PIN", "", "password "),
	("general", "username", "CBI.Value", "PAP/CHAP username", "", "text "),
	("general", "password", "CBI.Value", "PAP/CHAP password", "", "password "),
	("general", "pdptype", "CBI.ListValue", "PDP Type", "", ""),
	("general", "roaming", "CBI.ListValue", "Roaming", "", ""),
	("general", "dialnumber", "CBI.Value", "Dial number", "", "text *99***1#"),
	("advanced", "ipv6", "CBI.ListValue", "Obtain IPv6-Address", "", ""),
	("advanced", "delay", "CBI.Value", "Modem init timeout",
		"Maximum amount of seconds to wait for the modem to become ready", "text 10"),
	("advanced", "defaultroute", "CBI.FlagValue", "Use default gateway", "If unchecked, no default route is configured", ""),
	("advanced", "metric", "CBI.Value", "Use gateway metric", "", "text 0"),
	("advanced", "peerdns", "CBI.FlagValue", "Use DNS servers advertised by peer",
		"If unchecked, the advertised DNS server addresses are ignored", ""),
	("advanced", "dns", "CBI.DynamicList", "Use custom DNS servers", "", "text "),
	("advanced", "_keepalive_failure", "CBI.Value", "LCP echo failure threshold",
		"Presume peer to be dead after given amount of LCP echo failures, use 0 to ignore failures", "text 0"),
	("advanced", "_keepalive_interval", "CBI.Value", "LCP echo interval",
		"Send LCP echo requests at the given interval in seconds, only effective in conjunction with failure threshold",
		"text 5"),
	("advanced", "demand", "CBI.Value", "Inactivity timeout",
		"Close inactive connection after the given amount of seconds, use 0 to persist connection", "text 0"),
]


def test_section_of_the_inventory(router, br):
	"""LTE1 as the modem inventory wrote it: IPv4, Enable, Automatic."""
	assert router.exec("uci get network.LTE1.pdptype; uci get network.LTE1.roaming; uci get network.LTE1.ipv6").stdout \
		== "IP\n2\nauto\n"
	d = Dialog(br, "LTE1")
	assert d.fields() == CELLULAR_FIELDS
	assert d.choices("pdptype") == [("IPV4V6", "IPv4/IPv6"), ("IP", "IPv4"), ("IPV6", "IPv6")]
	assert d.choices("roaming") == [("255", "Auto"), ("1", "Disable"), ("2", "Enable")]
	assert d.choices("ipv6") == [("auto", "Automatic"), ("0", "Disabled"), ("1", "Manual")]
	assert [d.shown(o) for o in ("proto", "device", "pdptype", "roaming", "ipv6", "defaultroute", "peerdns")] == \
		["Cellular Modem", "/dev/ttyUSB2", "IPv4", "Enable", "Automatic", True, True]
	assert d.suggestions("device") == CELLULAR_DEVICES

	# metric follows the default gateway, the custom DNS servers the peer's.
	d.tab("advanced")
	assert d.visible("metric") and not d.visible("dns")
	d.row("defaultroute").find_element("css selector", "input[type=checkbox]").click()
	d.row("peerdns").find_element("css selector", "input[type=checkbox]").click()
	br.wait(lambda _: not d.visible("metric") and d.visible("dns"), what="the dependent fields")

	# Saved unchanged, nothing of it is staged but the two ticks.
	d.save()
	assert changes_of(br, "LTE1") == [["set", "LTE1", "defaultroute", "0"], ["set", "LTE1", "peerdns", "0"]]


def test_section_without_roaming(router, br):
	"""Auto selected, written as 255; the device, gone from /dev, shown and
	kept."""
	d = Dialog(br, "LTE2")
	assert (d.shown("roaming"), d.shown("pdptype"), d.shown("ipv6")) == ("Auto", "IPv4/IPv6", "Automatic")
	assert d.shown("device") == "/dev/ttyUSB99"
	assert d.suggestions("device") == CELLULAR_DEVICES + ["/dev/ttyUSB99"]
	d.save()
	changes = changes_of(br, "LTE2")
	assert ["set", "LTE2", "roaming", "255"] in changes and ["set", "LTE2", "pdptype", "IPV4V6"] in changes
	# The device, and `service`, which the page has no field for, stay.
	assert not [c for c in changes if c[2] in ("device", "service")]
	# The dialog shows what was staged.
	d = Dialog(br, "LTE2")
	assert (d.shown("roaming"), d.shown("device")) == ("Auto", "/dev/ttyUSB99")


# option, values the handler refuses, values it takes
CHECKS = [
	("apn", ['in"ternet', "inter\tnet", "x\x7f"], ["internet", "a b;c$d'e"]),
	("pincode", ["123", "123456789", "12a4", "12 4"], ["", "1234", "87654321"]),
	("dialnumber", ["*99#;ATH", "*99'#", "*99 #"], ["", "*99***1#", "+4930,p#w*W"]),
	("delay", ["0", "1.5", "-1", "x"], ["", "1", "30"]),
	("metric", ["-1", "x"], ["", "0", "10"]),
	("_keepalive_interval", ["0", "x"], ["", "1", "2.5"]),
]


def set_value(br, d, option, value):
	"""Puts value into the field as typing would (control characters too)."""
	el = d.input(option)
	br.js("var el = arguments[0]; el.value = arguments[1];"
		" ['keyup', 'change', 'blur'].forEach(function(e) { el.dispatchEvent(new Event(e)); });", el, value)
	return el


def test_checks_agree_with_the_handler(router, br):
	d = Dialog(br, "CHK")
	for option, bad, good in CHECKS:
		d.tab("advanced" if option in ("delay", "metric", "_keepalive_interval") else "general")
		for v in bad:
			set_value(br, d, option, v)
			assert d.invalid(option), (option, v)
			before = br.staged("network")
			assert "invalid" in d.save(expect_ok=False), (option, v)
			assert br.staged("network") == before
		for v in good:
			set_value(br, d, option, v)
			assert not d.invalid(option), (option, v)
	# Typed by hand, refused as well; shown masked.
	d.tab("general")
	d.type("pincode", "123")
	assert d.invalid("pincode")
	d.type("pincode", "12345")
	assert not d.invalid("pincode")
	assert d.input("pincode").get_attribute("type") == "password"

	# The device may not be emptied; any text is taken.
	d.pick("device", "")
	assert "Modem device" in d.save(expect_ok=False)
	d.pick("device", "/dev/ttyModem 1")
	d.save()
	# The last value each field took, as it stands.
	assert {c[2]: c[3] for c in changes_of(br, "CHK") if c[0] == "set"} == {
		"device": "/dev/ttyModem 1", "apn": "a b;c$d'e", "pincode": "12345", "dialnumber": "+4930,p#w*W",
		"pdptype": "IPV4V6", "roaming": "255", "ipv6": "auto", "delay": "30", "metric": "10"}


# the section's keepalive, the fields show (failure, interval), typed (None:
# left as shown), the change staged
KEEPALIVE = [
	("KA1", ("5", "3"), ("0", "10"), ["remove", "KA1", "keepalive"]),
	("KA2", ("", ""), ("3", ""), ["set", "KA2", "keepalive", "3 1"]),
	("KA3", ("4", "15"), (None, "20"), ["set", "KA3", "keepalive", "4 20"]),
	("KA4", ("3 5 7", "3 5 7"), None, None),
]


@pytest.mark.parametrize("name,shown,typed,change", KEEPALIVE, ids=[k[0] for k in KEEPALIVE])
def test_keepalive(router, br, name, shown, typed, change):
	d = Dialog(br, name)
	d.tab("advanced")
	assert (d.shown("_keepalive_failure"), d.shown("_keepalive_interval")) == shown
	if typed is None:
		return
	for option, text in zip(("_keepalive_failure", "_keepalive_interval"), typed):
		if text is not None:
			d.type(option, text)
	d.save()
	assert [c for c in changes_of(br, name) if c[2] == "keepalive"] == [change]


QMI_FIELDS = [
	PROTO,
	("general", "device", "CBI.Value", "Modem device", "", ""),
	("general", "apn", "CBI.Value", "APN", "", "text "),
	("general", "pincode", "CBI.Value", "PIN", "", "text "),
	("general", "auth", "CBI.ListValue", "Authentication Type", "", ""),
	("general", "username", "CBI.Value", "PAP/CHAP username", "", "text "),
	("general", "password", "CBI.Value", "PAP/CHAP password", "", "password "),
	("general", "pdptype", "CBI.ListValue", "PDP Type", "", ""),
	("general", "roaming", "CBI.ListValue", "Roaming", "", ""),
	("advanced", "ipv6", "CBI.FlagValue", "Enable IPv6 negotiation", "", ""),
	("advanced", "delay", "CBI.Value", "Modem init timeout",
		"Maximum amount of seconds to wait for the modem to become ready", "text 10"),
	("advanced", "mtu", "CBI.Value", "Override MTU", "", "text 1500"),
]


def test_qmi_page(router, br):
	d = Dialog(br, "Q1")
	assert d.fields() == QMI_FIELDS
	assert d.choices("pdptype") == [("ipv4v6", "IPv4/IPv6"), ("ipv4", "IPv4"), ("ipv6", "IPv6")]
	assert d.choices("roaming") == [("255", "Auto"), ("1", "Disable"), ("2", "Enable")]
	assert d.choices("auth") == [("both", "PAP/CHAP"), ("pap", "PAP"), ("chap", "CHAP"), ("none", "NONE")]
	assert [d.shown(o) for o in ("proto", "device", "auth", "pdptype", "roaming")] == \
		["QMI Cellular", "/dev/cdc-wdm1", "NONE", "IPv4/IPv6", "Auto"]
	assert d.suggestions("device") == QMI_DEVICES
	assert not d.visible("username") and not d.visible("password")
	d.choose("auth", "PAP")
	br.wait(lambda _: d.visible("username") and d.visible("password"), what="the credentials")
	d.choose("pdptype", "IPv4")
	d.choose("roaming", "Enable")
	d.save()
	assert changes_of(br, "Q1") == [["set", "Q1", "auth", "pap"], ["set", "Q1", "pdptype", "ipv4"],
		["set", "Q1", "roaming", "2"]]


def test_registrations(router, br):
	"""The protocols as the network model knows them."""
	br.open(lib.INTERFACES)
	br.find("tr[data-name=LTE1]")
	got = br.js_async("""var done = arguments[0];
		L.require('network').then(function(network) {
			return Promise.all([network.getNetwork('LTE1'), network.getNetwork('Q1')]).then(function(nets) {
				done(nets.map(function(n) {
					return [n.getI18n(), n.getIfname(), n.getOpkgPackage(), n.isFloating(), n.isVirtual(),
						n.getDevices(), n.containsDevice(n.getIfname()), n.containsDevice('eth0'),
						network.isVirtualIfname(n.getIfname())];
				}));
			});
		});""")
	# The router has IPv6 (luci getFeatures), so the cellular page offers `ipv6`.
	assert br.js("return [L.hasSystemFeature('ipv6'), L.hasSystemFeature('wifi')]") == [True, False]
	assert got == [["Cellular Modem", "cellular-LTE1", "comgt", True, True, None, True, False, True],
		["QMI Cellular", "qmi-Q1", "uqmi", True, True, None, True, False, True]]
