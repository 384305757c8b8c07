"""cellulard with simulated modems: the exact reply text of `cellular`
`status`, the log of a cycle, the commands the modem receives, the timing of
cycles, two modems, and calls that arrive during a cycle."""

import re
import time

import pytest

from cellulard_lib import (Cellulard, EC2X_LTE1, EC200T_LTE2, HEALTHY, NOT_FOUND, QUERIES, SETUP,
	inventory, modemsim, spaced, unpolled)

HEALTHY_TEXT = (
	'[ { "imei": "866758041234567", "rssi": -65, "net_type": " \\"FDD LTE\\"", '
	'"registration": "registered home", "registration_code": 1, "data_connectivity": "connected", '
	'"roaming": "false", "plmn_description": "\\"Qelm Mobile\\"", "plmn_code": "\\"22801\\"", '
	'"device": "LTE1", "port": "\\/dev\\/ttyUSB3", "band": "\\"LTE BAND 3\\"", "sim_status": " READY" } ]')

CYCLE_LOG = [
	"SIM Status:  READY",
	"Checking IMEI: 866758041234567",
	"Found new IMEI 866758041234567",
	"RSSI: -65",
	'CREG Response is  2,1,"1A2B","0C1D2E3",7',
	"Reg Code: 1",
	'COPS: "Qelm Mobile"',
	"Data:  1",
	'Network type:  "FDD LTE"',
	'PLMN: "22801"',
	'Band: "LTE BAND 3"',
	"Finished updating",
]

# An EC200T in position 2, roaming, not attached, with a slash in its operator's name.
ROAMING_RULES = [
	{"match": "AT+GSN", "lines": ["869876543210987"]},
	{"match": "AT+CSQ", "lines": ["+CSQ: 12,99"]},
	{"match": "AT+CREG?", "lines": ['+CREG: 2,5,"2B3C","0A1B2C3",7']},
	{"match": "AT+COPS?", "lines": ['+COPS: 0,0,"Roam/Net",7']},
	{"match": "AT+CGATT?", "lines": ["+CGATT: 0"]},
	{"match": "AT+QNWINFO", "lines": ['+QNWINFO: "TDD LTE","26201","LTE BAND 40",38950']},
]
ROAMING = dict(HEALTHY, imei="869876543210987", rssi=-89, registration="registered roaming",
	registration_code=5, roaming="true", plmn_description='"Roam/Net"', data_connectivity="disconnected",
	net_type=' "TDD LTE"', plmn_code='"26201"', band='"LTE BAND 40"', device="LTE2", port="/dev/ttyUSB7")


def test_healthy_modem(tmp_path):
	# The SIM query takes 1 s, so that a cycle has a length to measure.
	scenario = modemsim.override(modemsim.ec2x_lte(),
		[{"match": "AT+CPIN?", "delay_ms": 1000, "lines": ["+CPIN: READY"]}])
	with modemsim.ModemSim(tmp_path, scenario, "ttyUSB3") as sim, \
			Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1, LTE2=NOT_FOUND), {"ttyUSB3": sim}) as d:
		d.start()
		d.wait_cycles(2)
		text = d.status()
		assert text == HEALTHY_TEXT
		assert spaced([HEALTHY]) == HEALTHY_TEXT
		# No cache, no change without a cycle; arguments change nothing.
		assert d.status() == text
		assert d.status({"device": "LTE2", "x": [1]}) == text

		got = sim.commands()
		assert got[:2 + 2 * len(QUERIES)] == SETUP + QUERIES + QUERIES
		assert got.count("ATE0") == 1 and got.count("AT+CREG=2") == 1

		lines = d.out().split("\n")
		assert lines[0].startswith("Updating status for device LTE1 at ")
		assert re.fullmatch(r"Uart Init OK, fd\(\d+\)\.\r?", lines[1])  # (the harness reads text: CR LF becomes LF)
		assert lines[2:2 + len(CYCLE_LOG)] == CYCLE_LOG
		second = lines[2 + len(CYCLE_LOG):]
		assert second[0].startswith("Updating status for device LTE1 at ")
		assert second[1:1 + len(CYCLE_LOG)] == CYCLE_LOG
		assert [l for l in lines if l.startswith("JSON is")] == ["JSON is  " + text] * 3
		assert d.err() == ""

		# The first cycle 1 s after start; the next 5 s after the previous one ended.
		ate0 = sim.wait_rx("ATE0")[0]
		assert 0.7 <= ate0 - d.started <= 4.0
		qnwinfo = sim.wait_rx("AT+QNWINFO")[0]
		cpin2 = sim.wait_rx("AT+CPIN?", 2)[1]
		assert 1.0 <= qnwinfo - ate0 <= 3.5
		assert 4.8 <= cpin2 - qnwinfo <= 7.5
		stamps = [t for dev, t in d.cycle_stamps()]
		assert 5 <= (stamps[1] - stamps[0]) % 86400 <= 9
		assert d.stop() == 0


def test_port_never_opens(tmp_path):
	# The inventory names a tty that is not there: the record keeps its unset
	# values, and every cycle tries the open again.
	with Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1, LTE2=NOT_FOUND)) as d:
		d.start()
		d.wait_object()
		expected = spaced([unpolled("LTE1", "/dev/ttyUSB3")])
		assert d.status() == expected
		assert expected == ('[ { "imei": "", "rssi": 0, "net_type": "", "registration": "", '
			'"registration_code": 0, "data_connectivity": "", "roaming": "", "plmn_description": "", '
			'"plmn_code": "", "device": "LTE1", "port": "\\/dev\\/ttyUSB3", "band": "", "sim_status": "" } ]')
		d.wait_cycles(2)
		assert d.status() == expected
		assert d.err().splitlines()[:2] == ["file open error: No such file or directory"] * 2
		body = [l for l in d.out().splitlines() if not l.startswith(("Updating status", "JSON is"))]
		assert body[:2] == ["Finished updating"] * 2


def test_two_modems(tmp_path):
	with modemsim.ModemSim(tmp_path, modemsim.ec2x_lte(), "ttyUSB3") as sim1, \
			modemsim.ModemSim(tmp_path, modemsim.override(modemsim.ec2x_lte(), ROAMING_RULES), "ttyUSB7") as sim2, \
			Cellulard(tmp_path, inventory(LTE2=EC200T_LTE2, LTE1=EC2X_LTE1),
				{"ttyUSB3": sim1, "ttyUSB7": sim2}) as d:
		d.start()
		d.wait_cycles(1, modems=2)
		assert d.status() == spaced([HEALTHY, ROAMING])
		assert '"plmn_description": "\\"Roam\\/Net\\""' in d.status()
		# LTE1 first, both under the time stamp of the cycle's start.
		stamps = d.cycle_stamps()
		assert [dev for dev, t in stamps[:2]] == ["LTE1", "LTE2"]
		assert stamps[0][1] == stamps[1][1]
		assert sim1.commands()[:9] == SETUP + QUERIES and sim2.commands()[:9] == SETUP + QUERIES
		assert sim1.wait_rx("AT+QNWINFO")[0] <= sim2.wait_rx("ATE0")[0]


def test_only_second_position(tmp_path):
	with modemsim.ModemSim(tmp_path, modemsim.override(modemsim.ec2x_lte(), ROAMING_RULES), "ttyUSB7") as sim, \
			Cellulard(tmp_path, inventory(LTE1=NOT_FOUND, LTE2=EC200T_LTE2), {"ttyUSB7": sim}) as d:
		d.start()
		d.wait_cycles(1)
		assert d.status() == spaced([ROAMING])
		assert [dev for dev, t in d.cycle_stamps()] == ["LTE2"]


def test_call_during_cycle_is_answered_after_it(tmp_path):
	scenario = modemsim.override(modemsim.ec2x_lte(),
		[{"match": "AT+COPS?", "delay_ms": 2500, "lines": ['+COPS: 0,0,"Qelm Mobile",7']}])
	with modemsim.ModemSim(tmp_path, scenario, "ttyUSB3") as sim, \
			Cellulard(tmp_path, inventory(LTE1=EC2X_LTE1), {"ttyUSB3": sim}) as d:
		d.start()
		sim.wait_rx("AT+COPS?")
		text = d.status()
		answered = time.time()
		# Answered from the table as the whole cycle left it.
		assert text == HEALTHY_TEXT
		assert sim.wait_rx("AT+QNWINFO")[0] <= answered
		out = d.out()
		assert out.index("Finished updating") < out.index("JSON is")
