"""From the protocol pages to the protocol handlers: values entered in the
interface dialogs of a `qmi` interface (LTE1, written by the first-boot
defaults on the EC2x's control device) and a `cellular` one (LTE2, on a
modem of its own), saved and applied from the page, reach the `qmi`
handler's profile step (the modem's AT port, the uqmi stand-in) and the
`cellular` handler's pppd command line (the pppd stand-in, the real chat and
comgt) at the next set-up."""

import sys

import pytest

import browser
import cellpages_lib as lib
from browser import artifacts  # noqa: F401 (used by every test)
import sandbox
from cellpages_lib import Dialog, uci_set
from sandbox import wait_until

sys.path.insert(0, str(sandbox.TOP / "tests" / "cellular-link"))
from datalink_lib import CHAT, NETIFD_LOG, PPPD_LOG, UQMI_LOG, dialup, ec2x_sysfs, parse_lines  # noqa: E402

import modemsim  # noqa: E402  (put on the path by datalink_lib)

PROFILE_WRITE = 'AT+QICSGP=1,1,"internet","u","s3cret",1'


@pytest.fixture(scope="module")
def modems(tmp_path_factory):
	"""The EC2x's port on USB interface 2 (the profile step's) with its
	control device, and the modem of LTE2, which asks for its PIN once."""
	tmp = tmp_path_factory.mktemp("modems")
	qmi = modemsim.ModemSim(tmp, dialup(), name="ttyUSB2", control="cdc-wdm0").start()
	ppp = modemsim.ModemSim(tmp, dialup([{"match": "AT+CPIN?", "times": 1, "lines": ["+CPIN: SIM PIN"]}]),
		name="ttyUSB7").start()
	yield qmi, ppp
	qmi.stop()
	ppp.stop()


@pytest.fixture(scope="module")
def router(tmp_path_factory, modems):
	qmi, ppp = modems
	tmp = tmp_path_factory.mktemp("round")
	lay = sandbox.layer(tmp, {}, name="sysfs")
	ec2x_sysfs(lay, "2", 0, 0)
	sb = lib.boot(tmp, layers=[lay],
		devs={"ttyUSB2": qmi.link, "cdc-wdm0": qmi.control_link, "ttyUSB7": ppp.link})
	yield sb
	sb.stop()


br = browser.logged_in(lib.PASSWORD)


def records(sb, path):
	return parse_lines(sandbox.read_text(sb, path))


def events(sb, interface, event):
	return [e for e in records(sb, NETIFD_LOG) if e.get("interface") == interface and e["event"] == event]


def test_values_reach_the_handlers(router, br, modems):
	qmi, ppp = modems
	assert router.exec("uci get network.LTE1.proto; uci get network.LTE1.device").stdout == "qmi\n/dev/cdc-wdm0\n"
	wait_until(lambda: events(router, "LTE1", "ifup"), 60, what="LTE1 up with the first-boot options")
	uci_set(router, "network.LTE2=interface", "network.LTE2.proto=cellular", "network.LTE2.device=/dev/ttyUSB7")

	d = Dialog(br, "LTE1")
	d.type("apn", "internet")
	d.choose("auth", "PAP")
	d.type("username", "u")
	d.type("password", "s3cret")
	d.choose("pdptype", "IPv4")
	d.choose("roaming", "Disable")
	d.save()

	d = Dialog(br, "LTE2")
	d.type("apn", "web.apn")
	d.type("pincode", "1234")
	d.type("username", "user")
	d.type("password", "pw")
	d.choose("pdptype", "IPv4")
	d.choose("roaming", "Disable")
	d.type("dialnumber", "*99#")
	d.tab("advanced")
	d.type("_keepalive_failure", "3")
	d.type("_keepalive_interval", "10")
	d.save()

	setups = len(events(router, "LTE1", "setup"))
	br.find(".cbi-page-actions .cbi-button-apply").click()
	br.wait(lambda _: "Configuration changes applied." in br.js("return document.body.textContent"), timeout=60,
		what="the confirmed apply")
	assert router.exec("uci get network.LTE1.roaming; uci get network.LTE2.keepalive; uci get network.LTE2.pincode") \
		.stdout == "1\n3 10\n1234\n"

	# The apply reloads the network daemon, whose next set-up of each takes them.
	wait_until(lambda: len(events(router, "LTE1", "setup")) > setups and events(router, "LTE2", "ifup"), 60,
		what="the set-ups with the page's values")

	# cellular: the pppd command line, and what chat and comgt sent.
	start = [e["args"] for e in records(router, PPPD_LOG) if e["event"] == "start" and "LTE2" in e["args"]][0]
	assert start[start.index("connect") + 1] == \
		"USE_APN='web.apn' USE_PDPTYPE='IP' USE_ROAMING='1' DIALNUMBER='*99#' " + CHAT
	assert start[start.index("lcp-echo-interval"):start.index("lcp-echo-interval") + 4] == \
		["lcp-echo-interval", "10", "lcp-echo-failure", "3"]
	assert start[start.index("user"):start.index("user") + 4] == ["user", "user", "password", "pw"]
	assert start[-1] == ppp.link.resolve().as_posix()
	sent = ppp.commands()
	for line in ('AT+CPIN="1234"', 'AT+CGDCONT=1,"IP","web.apn"', 'AT+QCFG="roamservice",1', "ATD*99#"):
		assert line in sent

	# qmi: the profile written into the modem, then the data call.
	wait_until(lambda: 'AT+QCFG="roamservice",1' in qmi.commands(), 60, what="the profile step")
	assert PROFILE_WRITE in qmi.commands()
	wait_until(lambda: len(events(router, "LTE1", "ifup")) >= 2, 60, what="LTE1 up again")
	start = [c["args"] for c in records(router, UQMI_LOG) if c["command"] == "--start-network"][-1]
	assert start[start.index("--apn"):] == ["--apn", "internet", "--auth-type", "pap", "--username", "u",
		"--password", "s3cret", "--ip-family", "ipv4"]
