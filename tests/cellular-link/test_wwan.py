"""The `wwan` dispatcher: the modem's id file chooses protocol `qmi` (the EC2x
and EC200T files) or, for a serial modem whose file names tty indexes,
protocol `cellular` on the data tty with only the dispatcher's options."""

import json

import pytest

import sandbox
from datalink_lib import CHAT, Router, ec2x_sysfs, iface, modem, network

OPTS = {"apn": "internet", "pdptype": "IP", "roaming": "2", "dialnumber": "*99#", "service": "umts_only"}
SERIAL_ID = {"desc": "Quectel EP06 on its serial ports", "control": 3, "data": 2}


@pytest.fixture(scope="module")
def routers(tmp_path_factory):
	started, sims = {}, []
	try:
		tmp = tmp_path_factory.mktemp("qmi")
		sim = modem(tmp, "ttyUSB2", [{"match": "AT+QICSGP=1", "lines": ['+QICSGP: 1,1,"internet","","",0']}],
			control="cdc-wdm0")
		sims.append(sim)
		lay = sandbox.layer(tmp, {}, name="sysfs")
		ec2x_sysfs(lay, "2", 0, 0)
		started["qmi"] = Router(tmp, network(iface("W", "wwan", **OPTS)), layers=[lay],
			devs={"ttyUSB2": sim.link, "cdc-wdm0": sim.control_link})
		started["qmi"].sim = sim

		tmp = tmp_path_factory.mktemp("serial")
		sim = modem(tmp, "ttyUSB2", [{"match": 'AT+QCFG="roamservice",'}])
		sims.append(sim)
		lay = sandbox.layer(tmp, {"/lib/network/wwan/2c7c:0306": json.dumps(SERIAL_ID)}, name="sysfs")
		ec2x_sysfs(lay, "2", 0, 0, product="0306")
		started["serial"] = Router(tmp, network(iface("W", "wwan", **OPTS)), layers=[lay],
			devs={"ttyUSB2": sim.link})
		started["serial"].sim = sim

		tmp = tmp_path_factory.mktemp("none")
		started["none"] = Router(tmp, network(iface("W", "wwan", **OPTS)), layers=["modem-none"])
		for r in started.values():
			r.start()
		started["qmi"].wait_event("W", "ifup")
		started["serial"].wait_event("W", "ifup")
		started["none"].wait_event("W", "setup-exit")
		yield started
	finally:
		for r in started.values():
			r.stop()
		for s in sims:
			s.stop()


def test_qmi_modem(routers):
	r = routers["qmi"]
	out = r.output("W")
	assert out[0].endswith(" using qmi on /dev/cdc-wdm0") and "Waiting for Profile Setup " in out
	assert r.sim.commands() == ["AT+QICSGP=1", 'AT+QCFG="roamservice"']
	start = [c["args"] for c in r.uqmi() if c["command"] == "--start-network"]
	assert start == [["-s", "-d", "/dev/cdc-wdm0", "--set-client-id", "wds,5", "--start-network",
		"--apn", "internet", "--ip-family", "ipv4"]]
	assert r.log("W", "setup")[0]["options"] == ["apn"]


def test_serial_modem(routers):
	r = routers["serial"]
	assert r.output("W")[0].endswith(" using comgt on /dev/ttyUSB2")
	args = [e["args"] for e in r.pppd() if e["event"] == "start"][0]
	assert args[args.index("ifname") + 1] == "wwan-W"
	# Only the dispatcher's options reach the handler: the default dial
	# number, no PDP type, no roaming mode, no mode command.
	assert args[args.index("connect") + 1] == "USE_APN='internet' DIALNUMBER='*99***1#' " + CHAT
	assert args[-1] == r.sim.link.resolve().as_posix()
	assert r.sim.commands() == ["AT+CGMI", "AT&F", "ATE1", 'AT+CGDCONT=1,"","internet"',
		'AT+QCFG="roamservice",', "ATD*99***1#"]


def test_no_usable_modem(routers):
	r = routers["none"]
	assert r.log("W", "error")[0]["errors"] == ["NO_DEVICE"]
	assert "block" in r.events("W") and "command" not in r.events("W")
	assert r.status("W")["restart_blocked"]
