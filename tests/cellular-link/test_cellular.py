"""Protocol `cellular`: declarations, the modem preparation per manufacturer
and `service`, the SIM PIN, evdo, hostile option values and the exact pppd
command line, with the real chat and comgt talking to simulated modems.

All interfaces of the table set up at once under one network daemon, each
on a modem of its own."""

import os

import pytest

import sandbox
from datalink_lib import CHAT, EVDO, Router, iface, modem, network, parse_lines

NEUTRAL = ["AT+CGMI", "AT&F", "ATE1", 'AT+CGDCONT=1,"IP","internet"', 'AT+QCFG="roamservice",2', "ATD*99***1#"]
DIAL = NEUTRAL[1:]


def cgmi(text):
	return {"match": "AT+CGMI", "lines": [text]}


def cpin(*answers):
	"""AT+CPIN? answered with these lines, in turn (the last one then stays)."""
	rules = [{"match": "AT+CPIN?", "times": 1, "lines": [a]} for a in answers[:-1]]
	return rules + [{"match": "AT+CPIN?", "lines": [answers[-1]]}]


BASE = {"apn": "internet", "pdptype": "IP", "roaming": "2"}

# name, options beyond BASE, modem rules (None: no modem), AT lines expected,
# the final state: "dial" (pppd connected) or the error code.
CASES = [
	# The manufacturer's answer chooses the mode command, by the first row that
	# matches; `service` chooses its code.
	("quectel", {}, [], NEUTRAL, "dial"),
	("novatel_umts", {"service": "umts_only"}, [cgmi("Novatel Wireless")],
		["AT+CGMI", "AT$NWRAT=2,2"] + DIAL, "dial"),
	("novatel_gprs", {"service": "gprs_only"}, [cgmi("Novatel Wireless")],
		["AT+CGMI", "AT$NWRAT=1,2"] + DIAL, "dial"),
	("novatel_auto", {"service": "umts"}, [cgmi("Novatel Wireless")],
		["AT+CGMI", "AT$NWRAT=0,2"] + DIAL, "dial"),
	("option_umts", {"service": "umts_only"}, [cgmi("Option N.V.")], ["AT+CGMI", "AT_OPSYS=1"] + DIAL, "dial"),
	("option_gprs", {"service": "gprs_only"}, [cgmi("Option N.V.")], ["AT+CGMI", "AT_OPSYS=0"] + DIAL, "dial"),
	("option_auto", {}, [cgmi("Option N.V.")], ["AT+CGMI", "AT_OPSYS=3"] + DIAL, "dial"),
	("huawei_umts", {"service": "umts_only"}, [cgmi("HUAWEI")],
		["AT+CGMI", "AT^SYSCFG=14,2,3FFFFFFF,2,4"] + DIAL, "dial"),
	("huawei_gprs", {"service": "gprs_only"}, [cgmi("Huawei Technologies")],
		["AT+CGMI", "AT^SYSCFG=13,1,3FFFFFFF,2,4"] + DIAL, "dial"),
	("huawei_auto", {"service": "lte"}, [cgmi("huawei")], ["AT+CGMI", "AT^SYSCFG=2,2,3FFFFFFF,2,4"] + DIAL, "dial"),
	("first_row_wins", {"service": "gprs_only"}, [cgmi("Huawei Option")], ["AT+CGMI", "AT_OPSYS=0"] + DIAL, "dial"),
	("case_matters", {"service": "gprs_only"}, [cgmi("novatel option")], NEUTRAL, "dial"),
	("sierra", {"service": "umts_only"}, [cgmi("Sierra Wireless, Incorporated")],
		["AT+CGMI", "AT+CGATT?"] + DIAL, "dial"),
	("sierra_waits_attach", {}, [cgmi("Sierra Wireless, Incorporated"),
		{"match": "AT+CGATT?", "times": 2, "lines": ["+CGATT: 0"]}],
		["AT+CGMI", "AT+CGATT?", "AT+CGATT?", "AT+CGATT?"] + DIAL, "dial"),
	# The SIM PIN.
	("pin_ready", {"pincode": "1234"}, cpin("+CPIN: READY"), ["AT+CGMI", "AT+CFUN=1", "AT+CPIN?"] + DIAL, "dial"),
	("pin_entered", {"pincode": "1234"}, cpin("+CPIN: SIM PIN", "+CPIN: READY"),
		["AT+CGMI", "AT+CFUN=1", "AT+CPIN?", 'AT+CPIN="1234"'] + DIAL, "dial"),
	("pin_rejected", {"pincode": "87654321"}, cpin("+CPIN: SIM PIN") + [{"match": "AT+CPIN=*", "final": "+CME ERROR: 16"}],
		["AT+CGMI", "AT+CFUN=1", "AT+CPIN?", 'AT+CPIN="87654321"'], "PIN_FAILED"),
	("pin_puk", {"pincode": "1234"}, cpin("+CPIN: SIM PUK"), ["AT+CGMI", "AT+CFUN=1", "AT+CPIN?"] + DIAL, "dial"),
	("pin_pin2", {"pincode": "1234"}, cpin("+CPIN: SIM PIN2"), ["AT+CGMI", "AT+CFUN=1", "AT+CPIN?"] + DIAL, "dial"),
	("pin_errors", {"pincode": "1234"}, [{"match": "AT+CPIN?", "final": "+CME ERROR: 14"}],
		["AT+CGMI", "AT+CFUN=1"] + ["AT+CPIN?"] * 4, "PIN_FAILED"),
	("pin_no_answer", {"pincode": "1234"}, [{"match": "AT+CPIN?", "final": None}],
		["AT+CGMI", "AT+CFUN=1", "AT+CPIN?"], "PIN_FAILED"),
	# evdo: no manufacturer query, no PIN, no default dial number.
	("evdo", {"service": "evdo", "pincode": "1234"}, [], ["AT&F", "ATE1", "ATD#777"], "dial"),
	("cdma", {"service": "cdma"}, [], ["AT&F", "ATE1", "ATD#777"], "dial"),
	# Values reach the modem literally inside the AT commands.
	("apn_literal", {"apn": "a b;c$HOME'd`e`$(x)\\f", "dialnumber": "*99#", "pdptype": "IPV4V6", "roaming": "255"},
		[], ["AT+CGMI", "AT&F", "ATE1", 'AT+CGDCONT=1,"IPV4V6","a b;c$HOME\'d`e`$(x)f"',
		'AT+QCFG="roamservice",255', "ATD*99#"], "dial"),
	("empty_values", {"apn": "", "pdptype": "", "roaming": ""}, [],
		["AT+CGMI", "AT&F", "ATE1", 'AT+CGDCONT=1,"",""', 'AT+QCFG="roamservice",'], "dial_error"),
	# Values that must not reach the modem: refused before it is touched.
	("bad_apn_quote", {"apn": 'in"ternet'}, [], [], "INVALID_OPTION"),
	("bad_apn_control", {"apn": "inter\tnet"}, [], [], "INVALID_OPTION"),
	("bad_roaming", {"roaming": "2;reboot"}, [], [], "INVALID_OPTION"),
	("bad_roaming_value", {"roaming": "3"}, [], [], "INVALID_OPTION"),
	("bad_pdptype", {"pdptype": "ip"}, [], [], "INVALID_OPTION"),
	("bad_dialnumber", {"dialnumber": "*99#;ATH"}, [], [], "INVALID_OPTION"),
	("bad_dialnumber_quote", {"dialnumber": "*99'#"}, [], [], "INVALID_OPTION"),
	("bad_pin_short", {"pincode": "123"}, [], [], "INVALID_OPTION"),
	("bad_pin_long", {"pincode": "123456789"}, [], [], "INVALID_OPTION"),
	("bad_pin_letters", {"pincode": "12a4"}, [], [], "INVALID_OPTION"),
	("bad_delay", {"delay": "1; touch /tmp/pwned"}, [], [], "INVALID_OPTION"),
	# No tty: unavailable.
	("no_tty", {"device": "/dev/ttyUSB99"}, None, [], "unavailable"),
	("no_device", {"device": ""}, None, [], "unavailable"),
]

PPP_OPTIONS = {"username": "user", "password": "s3cr3t-pw", "keepalive": "3 10", "keepalive_adaptive": "0",
	"mtu": "1400", "persist": "1", "maxfail": "3", "holdoff": "5", "pppd_options": "debug  noipdefault *",
	"pppname": "lte-up", "ipv6": "0", "connect": "/bin/touch /tmp/pwned", "demand": "0"}


@pytest.fixture(scope="module")
def dialled(tmp_path_factory):
	"""Every case of the table (and one with the generic PPP options) set up
	at once; returns (router, {name: modem}, {name: canonical tty})."""
	tmp = tmp_path_factory.mktemp("cellular")
	sims, ttys, sections, devs = {}, {}, [], {}
	cases = CASES + [("ppp_options", PPP_OPTIONS, [], NEUTRAL, "dial")]
	for n, (name, opts, rules, _, _) in enumerate(cases):
		o = dict(BASE, device="/dev/ttyUSB%d" % (10 + n))
		o.update(opts)
		if name == "quectel":
			o.update(ipv6="auto", metric="10", foo="bar", connect="/bin/touch /tmp/pwned")
		if rules is not None:
			sims[name] = modem(tmp, "ttyUSB%d" % (10 + n), rules)
			devs["ttyUSB%d" % (10 + n)] = sims[name].link
			ttys[name] = os.readlink(sims[name].link)
		sections.append(iface(name, "cellular", **o))
	r = Router(tmp, network(*sections), devs=devs).start()

	def settled(log, name, outcome):
		ev = [e["event"] for e in log if e.get("interface") == name]
		if outcome == "dial_error":
			return ev.count("setup") >= 2
		if "block" in ev or ("available" in ev and "setup-exit" in ev):
			return True
		return "ifup" in ev

	try:
		r.wait(lambda: (lambda log: all(settled(log, c[0], c[4]) for c in cases))(r.log()), timeout=45,
			what="every set-up")
		r.freeze([c[0] for c in cases])
		yield r, sims, ttys
	finally:
		r.stop()
		for s in sims.values():
			s.stop()


def pppd_of(r, name):
	"""The pppd records of an interface (pppd's ipparam)."""
	recs = r.pppd()
	pids = {e["pid"] for e in recs if e["event"] == "start" and "ipparam" in e["args"]
		and e["args"][e["args"].index("ipparam") + 1] == name}
	return [e for e in recs if e["pid"] in pids]


@pytest.mark.parametrize("name,opts,rules,lines,outcome", CASES, ids=[c[0] for c in CASES])
def test_setup(dialled, name, opts, rules, lines, outcome):
	r, sims, ttys = dialled
	events = r.events(name)
	if rules is not None:
		got = sims[name].commands()
		# The first attempt; a dial that failed is tried again.
		assert got[:len(lines)] == lines
		if outcome not in ("dial", "dial_error"):
			assert got == lines
	errors = [c for e in r.log(name, "error") for c in e["errors"]]
	status = r.status(name)
	if outcome == "dial":
		assert "ifup" in events and status["up"]
		assert [e["status"] for e in pppd_of(r, name) if e["event"] == "connect"] == [0]
		assert errors == []
	elif outcome == "dial_error":
		# The modem refuses the roaming command without a mode: chat ends,
		# pppd ends, and the network daemon sets the interface up again.
		assert events.count("setup") >= 2
		assert [e["status"] for e in pppd_of(r, name) if e["event"] == "exit"][0] == 8
		assert "block" not in events and errors == []
	elif outcome == "unavailable":
		assert r.log(name, "available")[0]["available"] is False
		assert not status["available"] and not status["up"]
		assert "command" not in events and events.count("setup") == 1
	else:
		assert errors == [outcome]
		assert "block" in events and "command" not in events
		assert events.count("setup") == 1 and status["restart_blocked"] and not status["up"]
		assert status["errors"] == [{"subsystem": "cellular", "code": outcome}]
		assert r.log(name, "setup-exit")[0]["status"] == 1
		if outcome == "INVALID_OPTION":
			assert len(r.output(name)) == 1 and r.output(name)[0].startswith("cellular: option ")


def connect_of(opts):
	o = dict(BASE)
	o.update(opts)
	words = ["%s='%s'" % (k, o[v]) for k, v in (("USE_APN", "apn"), ("USE_PDPTYPE", "pdptype"),
		("USE_ROAMING", "roaming")) if o.get(v)]
	return " ".join(words + ["DIALNUMBER='%s'" % o.get("dialnumber", "*99***1#"), CHAT])


TAIL = ["noaccomp", "nopcomp", "novj", "nobsdcomp", "noauth", "set", "EXTENDPREFIX=1", "lock", "crtscts", "921600"]
HOOKS = ["ip-up-script", "/lib/netifd/ppp-up", "ip-down-script", "/lib/netifd/ppp-down"]


def test_pppd_command_line(dialled):
	r, sims, ttys = dialled
	args = [e["args"] for e in pppd_of(r, "quectel") if e["event"] == "start"][0]
	assert args == ["nodetach", "ipparam", "quectel", "ifname", "cellular-quectel",
		"lcp-echo-interval", "1", "lcp-echo-failure", "5", "lcp-echo-adaptive", "+ipv6",
		"nodefaultroute", "usepeerdns", "maxfail", "1"] + HOOKS + ["connect", connect_of({})] + TAIL + [ttys["quectel"]]
	# The handler is given the options it declared, and only those; its own
	# connect command replaces the section's.
	assert r.log("quectel", "setup")[0]["options"] == ["connect", "ipv6", "device", "apn", "pdptype", "roaming"]
	assert r.exec("test -e /tmp/pwned").returncode != 0


def test_generic_ppp_options(dialled):
	r, sims, ttys = dialled
	args = [e["args"] for e in pppd_of(r, "ppp_options") if e["event"] == "start"][0]
	assert args == ["nodetach", "ipparam", "ppp_options", "ifname", "lte-up",
		"lcp-echo-interval", "10", "lcp-echo-failure", "3", "nodefaultroute", "usepeerdns",
		"persist", "maxfail", "3", "holdoff", "5", "user", "user", "password", "s3cr3t-pw"] + HOOKS + \
		["mtu", "1400", "mru", "1400", "connect", connect_of({})] + TAIL + [ttys["ppp_options"], "debug", "noipdefault", "*"]
	assert r.status("ppp_options")["l3_device"] == "lte-up"
	# The password reaches pppd alone: the network daemon's log masks it.
	assert not [w for w in texts(r.log()) if "s3cr3t-pw" in w]
	assert "********" in r.log("ppp_options", "command")[0]["command"]


@pytest.mark.parametrize("name,dialnumber", [("evdo", ""), ("cdma", "")])
def test_evdo_connect_command(dialled, name, dialnumber):
	r, sims, ttys = dialled
	args = [e["args"] for e in pppd_of(r, name) if e["event"] == "start"][0]
	connect = args[args.index("connect") + 1]
	assert connect == "USE_APN='internet' USE_PDPTYPE='IP' USE_ROAMING='2' DIALNUMBER='' " + EVDO


def test_values_are_single_words(dialled):
	"""Quotes, blanks, semicolons and dollar signs reach chat as they are:
	the connect command's shell runs nothing from them."""
	r, sims, ttys = dialled
	args = [e["args"] for e in pppd_of(r, "apn_literal") if e["event"] == "start"][0]
	connect = args[args.index("connect") + 1]
	assert connect.startswith("USE_APN='a b;c$HOME'\\''d`e`$(x)\\f' USE_PDPTYPE='IPV4V6' USE_ROAMING='255' DIALNUMBER='*99#' ")
	assert r.exec("test -e /tmp/pwned").returncode != 0


def test_link_state_reaches_the_daemon(dialled):
	r, sims, ttys = dialled
	st = r.status("quectel")
	assert (st["l3_device"], st["ipv4-address"], st["dns-server"]) == \
		("cellular-quectel", [{"address": "192.0.2.10", "mask": 32, "ptpaddress": "192.0.2.1"}],
		["198.51.100.1", "198.51.100.2"])
	assert st["route"] == [{"target": "0.0.0.0", "mask": 0, "nexthop": "192.0.2.1", "metric": 10}]
	# The platform's shell queries read it.
	out = r.exec(". /lib/functions/network.sh; network_get_ipaddr a quectel; network_get_device d quectel; "
		"network_is_up quectel && echo \"$a $d up\"").stdout
	assert out == "192.0.2.10 cellular-quectel up\n"


def texts(v):
	if isinstance(v, str):
		yield v
	elif isinstance(v, dict):
		for x in v.values():
			yield from texts(x)
	elif isinstance(v, list):
		for x in v:
			yield from texts(x)


def test_secrets_stay_out_of_the_records(dialled):
	"""Neither the PINs nor the password appear in what the network daemon
	records of the handlers' messages and output."""
	r, sims, ttys = dialled
	words = list(texts(r.log()))
	for secret in ("1234", "87654321", "s3cr3t-pw"):
		assert not [w for w in words if secret in w]
	assert r.exec("stat -c %a /tmp/netifd.log /tmp/pppd.log").stdout.split() == ["600", "600"]


def test_declarations():
	r = sandbox.run("for p in cellular qmi wwan ppp; do echo \"== $p\"; /lib/netifd/proto/$p.sh '' dump; done")
	assert r.returncode == 0, r.stderr
	out = {}
	for block in r.stdout.split("== ")[1:]:
		name, _, rest = block.partition("\n")
		out[name] = parse_lines(rest)
	generic = [["username", "string"], ["password", "string"], ["keepalive", "string"],
		["keepalive_adaptive", "boolean"], ["demand", "int"], ["pppd_options", "string"],
		["connect", "string"], ["disconnect", "string"], ["ipv6", "string"], ["authfail", "boolean"],
		["mtu", "int"], ["pppname", "string"], ["unnumbered", "string"], ["persist", "boolean"],
		["maxfail", "int"], ["holdoff", "int"]]
	assert out["cellular"] == [{"name": "cellular", "config": generic + [[o, "string"] for o in
		("device", "apn", "service", "pincode", "delay", "dialnumber", "pdptype", "roaming")],
		"no-device": True, "available": True}]
	qmi = [c[0] for c in out["qmi"][0]["config"]]
	assert qmi.index("roaming") == qmi.index("pdptype") + 1 and qmi.index("profile") == qmi.index("roaming") + 1
	assert out["wwan"] == [{"name": "wwan", "config": [[o, "string"] for o in
		("apn", "auth", "username", "password", "pincode", "delay", "modes")], "no-device": True, "available": True}]
	# The PPP helpers declare no protocol of their own.
	assert out["ppp"] == []
