"""Protocol `qmi` and its profile step: /etc/gcom/setquectelprofile.gcom, run
by the real comgt on the modem's port, against simulated modems whose PDP
profile and roaming mode match, differ, refuse or stay silent; values that
must not reach the modem; a port that cannot be opened; two modems, each
with its own port; two interfaces on one modem, one after the other. The
set-up goes on to the data call in every case.

Every case runs in a sandbox of its own, all at the same time (the longest,
a silent modem, takes a minute by the script's time-outs)."""

import json

import pytest

from datalink_lib import Router, ec2x_sysfs, iface, modem, network
import sandbox

READ = "AT+QICSGP=1"
ROAM = 'AT+QCFG="roamservice"'
WRITE = 'AT+QICSGP=1,1,"internet","u","s3cret",1'
# The write of the first-boot options: no context type, no authentication.
EMPTY = 'AT+QICSGP=1,,"","","",'
FULL = {"apn": "internet", "username": "u", "password": "s3cret", "auth": "pap", "pdptype": "ipv4", "roaming": "2"}
RESET = ["Resetting device", "Process completed successfully"]
RETRY = ["Trying to set Profile", "Sending update profile command"]


def modem_holds(profile, roaming):
	return [{"match": READ, "lines": ["+QICSGP: " + profile]},
		{"match": ROAM, "lines": ['+QCFG: "roamservice",%s' % roaming]}]


def opts(**o):
	d = dict(FULL)
	d.update(o)
	return d


# name, options, modem rules, scenario keys, AT lines, lines the script prints
# (the slowest first)
CASES = [
	("silence", {}, [{"match": "AT+QICSGP*", "final": None}, {"match": "AT+QCFG*", "final": None}],
		{"echo": False}, [READ, EMPTY, EMPTY, EMPTY],
		["Checking Data Profile", "Timeout while setting Profile.", "Checking if we should retry"] +
		(RETRY + ["Timeout while setting Profile.", "Checking if we should retry"]) * 3 + ["Error occured"]),
	("error_to_everything", {}, [{"match": "AT+QICSGP*", "final": "ERROR"}, {"match": "AT+QCFG*", "final": "ERROR"}],
		{}, [READ, EMPTY, EMPTY, EMPTY],
		["Checking Data Profile", "Checking if we should retry"] + (RETRY + ["Checking if we should retry"]) * 3 +
		["Error occured"]),
	("first_boot", {}, modem_holds('1,1,"","","",0', 2), {}, [READ, ROAM],
		["Checking Data Profile", "Checking Roaming setting", "0Process completed successfully"]),
	("matching", FULL, modem_holds('1,1,"internet","u","s3cret",1', 2), {}, [READ, ROAM],
		["Checking Data Profile", "Checking Roaming setting", "0Process completed successfully"]),
	("any_auth_any_type", opts(pdptype="IP", auth=""), modem_holds('1,1,"internet","u","s3cret",2', 2), {}, [READ, ROAM],
		["Checking Data Profile", "Checking Roaming setting", "0Process completed successfully"]),
	("differing", FULL, modem_holds('1,1,"old","","",0', 2), {}, [READ, WRITE, ROAM],
		["Checking Data Profile", "Checking if we should retry"] + RETRY +
		["Checking Roaming setting", "0Process completed successfully"]),
	("case_differs", opts(apn="INTERNET"), modem_holds('1,1,"internet","u","s3cret",1', 2), {},
		[READ, WRITE.replace("internet", "INTERNET"), ROAM],
		["Checking Data Profile", "Checking if we should retry"] + RETRY +
		["Checking Roaming setting", "0Process completed successfully"]),
	("literal_values", opts(apn="a b;c$d'e", username="$(id)"), modem_holds('1,1,"a b;c$d\'e","$(id)","s3cret",1', 2),
		{}, [READ, ROAM], ["Checking Data Profile", "Checking Roaming setting", "0Process completed successfully"]),
	("roaming_change", opts(roaming="255"), modem_holds('1,1,"internet","u","s3cret",1', 2), {},
		[READ, ROAM, ROAM + ",255", "AT+CFUN=0", "AT+CFUN=1"],
		["Checking Data Profile", "Checking Roaming setting", "-1Trying to set roaming",
		'Sending commandAT+QCFG="roamservice",255'] + RESET),
	("roaming_whole_value", FULL, modem_holds('1,1,"internet","u","s3cret",1', 255), {},
		[READ, ROAM, ROAM + ",2", "AT+CFUN=0", "AT+CFUN=1"],
		["Checking Data Profile", "Checking Roaming setting", "-1Trying to set roaming",
		'Sending commandAT+QCFG="roamservice",2'] + RESET),
	("roaming_empty", opts(roaming=""), modem_holds('1,1,"internet","u","s3cret",1', 255), {}, [READ, ROAM],
		["Checking Data Profile", "Checking Roaming setting", "0Process completed successfully"]),
]


HOSTILE = {"H_apn": {"apn": 'in"ternet'}, "H_user": {"username": "u\tx"}, "H_pass": {"password": 'a"b'},
	"H_roam": {"roaming": "2;reboot"}}


UNINITIALIZED = {"output": '"UIM uninitialized"', "status": 1}
SIM_STATES = {
	"sim_late": ({"--get-pin-status": [UNINITIALIZED, UNINITIALIZED, {"output": '{"pin1_status":"disabled"}'}]}, {}),
	"sim_never": ({"--get-pin-status": UNINITIALIZED}, {"timeout": "3"}),
	"pin_required": ({"--get-pin-status": {"output": '{"pin1_status":"not_verified"}'}}, {}),
	"pin_refused": ({"--verify-pin1": {"output": "", "status": 1}}, {"pincode": "4711"}),
}
# The state each ends in: None for a data call.
SIM_OUTCOME = {"sim_late": None, "sim_never": "SIM_NOT_INITIALIZED", "pin_required": "PIN_REQUIRED",
	"pin_refused": "PIN_FAILED"}


def extras(tmp_path_factory):
	"""The sandboxes beside the profile table: {name: (router, [modems])}."""
	out = {}
	# Values that must not reach the modem: the profile step is skipped (no
	# port is needed), the set-up goes on.
	tmp = tmp_path_factory.mktemp("hostile")
	lay = sandbox.layer(tmp, {}, name="sysfs")
	sections, devs = [], {}
	for n, (name, o) in enumerate(HOSTILE.items()):
		ec2x_sysfs(lay, str(n + 1), 4 * n, n)
		sections.append(iface(name, "qmi", device="/dev/cdc-wdm%d" % n, **opts(**o)))
		devs["cdc-wdm%d" % n] = "/dev/null"
	out["hostile"] = (Router(tmp, network(*sections), layers=[lay], devs=devs), [])
	# The port of the modem cannot be opened.
	tmp = tmp_path_factory.mktemp("no_port")
	lay = sandbox.layer(tmp, {}, name="sysfs")
	ec2x_sysfs(lay, "2", 0, 0)
	out["no_port"] = (Router(tmp, network(iface("LTE1", "qmi", device="/dev/cdc-wdm0", **FULL)), layers=[lay],
		devs={"cdc-wdm0": "/dev/null"}), [])
	# Two modems, and two interfaces on a third.
	tmp = tmp_path_factory.mktemp("modems")
	lay = sandbox.layer(tmp, {}, name="sysfs")
	sims = [modem(tmp, "ttyUSB2", modem_holds('1,1,"internet","u","s3cret",1', 2), control="cdc-wdm0"),
		modem(tmp, "ttyUSB6", modem_holds('1,1,"second","","",0', 2), control="cdc-wdm1"),
		modem(tmp, "ttyUSB10", modem_holds('1,1,"internet","u","s3cret",1', 2), control="cdc-wdm2")]
	ec2x_sysfs(lay, "2", 0, 0)
	ec2x_sysfs(lay, "1", 4, 1)
	ec2x_sysfs(lay, "3", 8, 2)
	net = network(iface("LTE1", "qmi", device="/dev/cdc-wdm0", **opts(roaming="255")),
		iface("LTE2", "qmi", device="/dev/cdc-wdm1", apn="second"),
		iface("X1", "qmi", device="/dev/cdc-wdm2", **FULL), iface("X2", "qmi", device="/dev/cdc-wdm2", **FULL))
	devs = {}
	for sim in sims:
		devs[sim.link.name] = sim.link
		devs[sim.control_link.name] = sim.control_link
	out["modems"] = (Router(tmp, net, layers=[lay], devs=devs), sims)
	# The SIM states that the platform's steps handle (the uqmi stand-in's
	# answers); the modem's port is not there, so the profile step is short.
	for name, (answers, o) in SIM_STATES.items():
		tmp = tmp_path_factory.mktemp(name)
		lay = sandbox.layer(tmp, {"/etc/uqmi-answers.json": json.dumps(answers)}, name="sysfs")
		ec2x_sysfs(lay, "2", 0, 0)
		out[name] = (Router(tmp, network(iface("LTE1", "qmi", device="/dev/cdc-wdm0", **o)), layers=[lay],
			devs={"cdc-wdm0": "/dev/null"}), [])
	return out


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
	started = {}
	try:
		for name, o, rules, top, _, _ in CASES:
			tmp = tmp_path_factory.mktemp(name)
			sim = modem(tmp, "ttyUSB2", rules, control="cdc-wdm0", **top)
			lay = sandbox.layer(tmp, {}, name="sysfs")
			ec2x_sysfs(lay, "2", 0, 0)
			r = Router(tmp, network(iface("LTE1", "qmi", device="/dev/cdc-wdm0", **o)), layers=[lay],
				devs={"ttyUSB2": sim.link, "cdc-wdm0": sim.control_link})
			started[name] = (r, [sim])
			r.start()
		for name, (r, sims) in extras(tmp_path_factory).items():
			started[name] = (r, sims)
			r.start()
		for name, (r, sims) in started.items():
			if SIM_OUTCOME.get(name):
				r.wait_event("LTE1", "setup-exit", timeout=90)
				continue
			for i in {"hostile": HOSTILE, "modems": ["LTE1", "LTE2", "X1", "X2"]}.get(name, ["LTE1"]):
				r.wait_event(i, "ifup", timeout=90)
		yield started
	finally:
		for r, sims in started.values():
			r.stop()
			for sim in sims:
				sim.stop()


def printed(r, name="LTE1"):
	"""What the profile script printed: the set-up's lines between the
	step's start and the next step of the handler."""
	out = r.output(name)
	first = out.index("Waiting for Profile Setup ")
	last = out.index("Waiting for network registration")
	return out[first + 1:last]


@pytest.mark.parametrize("name,o,rules,top,lines,messages", CASES, ids=[c[0] for c in CASES])
def test_profile(runs, name, o, rules, top, lines, messages):
	r, (sim,) = runs[name]
	assert sim.commands() == lines
	assert printed(r) == messages
	# Whatever the script's end, the set-up goes on to the data call.
	calls = [c["command"] for c in r.uqmi()]
	assert calls[-2:] == ["--get-client-id", "--start-network"]
	# The profile holds the password: it reaches the modem alone.
	assert not [l for l in r.output("LTE1") if "s3cret" in l]


def test_retry_follows_quiet(runs):
	"""A differing profile is written after 12 s of quiet on the line."""
	r, (sim,) = runs["differing"]
	t = dict((d, t) for t, d in reversed(sim.rx()))
	assert t[WRITE] - t[READ] >= 12


@pytest.mark.parametrize("name,args", [
	("first_boot", ["--ip-family", "ipv4"]),
	("matching", ["--apn", "internet", "--auth-type", "pap", "--username", "u", "--password", "s3cret",
		"--ip-family", "ipv4"]),
])
def test_data_call(runs, name, args):
	r, sims = runs[name]
	start = [c["args"] for c in r.uqmi() if c["command"] == "--start-network"]
	assert start == [["-s", "-d", "/dev/cdc-wdm0", "--set-client-id", "wds,5", "--start-network"] + args]
	st = r.status("LTE1")
	assert st["up"] and st["l3_device"] == "wwan0"


SKIPPED = "apn, username or password holds a double quote or a control character, or roaming is not 1, 2 or 255: profile set-up skipped"


@pytest.mark.parametrize("name", list(HOSTILE))
def test_hostile_values_skip_the_profile_step(runs, name):
	r, _ = runs["hostile"]
	assert printed(r, name) == [SKIPPED]
	assert r.status(name)["up"]


def test_port_that_cannot_be_opened(runs):
	r, _ = runs["no_port"]
	out = printed(r)
	assert "Checking Data Profile" not in out and not [l for l in r.output("LTE1") if "s3cret" in l]
	assert r.status("LTE1")["up"]
	assert r.exec("ls /var/lock").stdout.split() == []


def test_each_modem_its_own_port(runs):
	r, sims = runs["modems"]
	assert sims[0].commands() == [READ, ROAM, ROAM + ",255", "AT+CFUN=0", "AT+CFUN=1"]
	assert sims[1].commands() == [READ, ROAM]


def test_one_script_at_a_time_on_a_port(runs):
	r, sims = runs["modems"]
	assert sims[2].commands() == [READ, ROAM, READ, ROAM]
	times = {}
	for i in ("X1", "X2"):
		lines = [(e["time"], e["line"]) for e in r.log(i, "output")]
		times[i] = (min(t for t, l in lines if l == "Checking Data Profile"),
			min(t for t, l in lines if l.endswith("Process completed successfully")))
	first, second = sorted(times.values())
	assert second[0] > first[1]
	assert r.exec("ls /var/lock").stdout.split() == []


def test_teardown_stops_the_data_call(runs):
	r, _ = runs["matching"]
	assert r.exec(["ubus", "call", "network.interface.LTE1", "down"]).returncode == 0
	r.wait_event("LTE1", "down")
	calls = [c["args"][3:] for c in r.uqmi()][-2:]
	assert calls == [["--set-client-id", "wds,5", "--stop-network", "1234567"],
		["--set-client-id", "wds,5", "--release-client-id", "wds"]]
	assert "ifdown" in r.events("LTE1") and not r.status("LTE1")["up"]


@pytest.mark.parametrize("name", list(SIM_STATES))
def test_sim_states(runs, name):
	r, _ = runs[name]
	waits = [c for c in r.uqmi() if c["command"] == "--get-pin-status"]
	errors = [c for e in r.log("LTE1", "error") for c in e["errors"]]
	if SIM_OUTCOME[name] is None:
		assert len(waits) == 4 and errors == [] and r.status("LTE1")["up"]
		assert r.output("LTE1")[:2] == ["Waiting for SIM initialization", "Waiting for Profile Setup "]
	else:
		assert errors == [SIM_OUTCOME[name]] and "block" in r.events("LTE1")
		assert "--start-network" not in [c["command"] for c in r.uqmi()]
	if name == "sim_never":
		assert len(waits) == 3 and "Waiting for Profile Setup " not in r.output("LTE1")
	if name == "pin_refused":
		assert [c["args"][-1] for c in r.uqmi() if c["command"] == "--verify-pin1"] == ["4711"]
