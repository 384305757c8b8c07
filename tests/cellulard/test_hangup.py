"""A modem that hangs up (its USB device goes away) and comes back: the
daemon closes the port at once, ends the cycle, and opens the port again
(with "ATE0" and "AT+CREG=2") in a later cycle once it is there. All cases
run at once, each with its own daemon and modem."""

import re

import pytest

from cellulard_lib import HEALTHY, QUERIES, SETUP, modemsim, run_all, spaced

HUNG_UP = r"/dev/ttyUSB3: (modem hung up|read failed: .*); port closed"
CSQ = {"match": "AT+CSQ", "times": 1, "lines": ["+CSQ: 24,99"]}
# After it came back the modem reports a better signal.
BACK = {"match": "AT+CSQ", "lines": ["+CSQ: 31,99"]}


def hangup(reappear_ms):
	return {"hangup": True, "reappear_ms": reappear_ms}


# id: (rules or top-level keys, cycles to run)
CASES = {
	# Second cycle: gone at AT+CSQ, back 2 s later, before the third cycle.
	"back_before_next_cycle": ([CSQ, {"match": "AT+CSQ", "times": 1, "steps": [hangup(2000)]}, BACK], 3),
	# Back only after the third cycle, which finds no port.
	"away_for_a_cycle": ([CSQ, {"match": "AT+CSQ", "times": 1, "steps": [hangup(8000)]}, BACK], 4),
	# Gone in the middle of an answer in the first cycle.
	"mid_answer": ([{"match": "AT+CSQ", "times": 1, "steps": [{"write": "\r\n+CSQ: 3"}, hangup(1000)]}, BACK], 2),
	# Gone between two cycles, while nothing is asked; back at once.
	"while_idle": ({"urcs": [{"after_command": "AT+QNWINFO", "after_ms": 1000, "count": 1,
		"steps": [hangup(300)]}]}, 3),
}


@pytest.fixture(scope="module")
def results(tmp_path_factory):
	scenarios = {}
	for cid, (sc, _) in CASES.items():
		if isinstance(sc, dict):
			scenarios[cid] = dict(modemsim.ec2x_lte(), **sc)
		else:
			scenarios[cid] = modemsim.override(modemsim.ec2x_lte(), sc)
	return run_all(tmp_path_factory, scenarios, {cid: c[1] for cid, c in CASES.items()})


def test_back_before_next_cycle(results):
	r = results["back_before_next_cycle"]
	assert r.status == spaced([dict(HEALTHY, rssi=-51)])
	assert r.commands[:25] == SETUP + QUERIES + QUERIES[:3] + SETUP + QUERIES
	# The cycle with the hang-up ends there, without waiting for time-outs.
	assert r.cycle(1) == ["SIM Status:  READY", "Checking IMEI: 866758041234567",
		"Found new IMEI 866758041234567", "Finished updating"]
	assert re.fullmatch(r"Uart Init OK, fd\(\d+\)\.\r?", r.cycle(2)[0])
	assert "RSSI: -51" in r.cycle(2)
	assert re.fullmatch(HUNG_UP, r.err.strip()), r.err
	stamps = [t for dev, t in r.stamps]
	assert 5 <= (stamps[2] - stamps[1]) % 86400 <= 8


def test_away_for_a_cycle(results):
	r = results["away_for_a_cycle"]
	assert r.status == spaced([dict(HEALTHY, rssi=-51)])
	err = r.err.strip().split("\n")
	assert re.fullmatch(HUNG_UP, err[0]), err
	assert err[1:] == ["file open error: No such file or directory"]
	assert r.cycle(2) == ["Finished updating"]
	assert re.fullmatch(r"Uart Init OK, fd\(\d+\)\.\r?", r.cycle(3)[0])
	assert r.commands[:25] == SETUP + QUERIES + QUERIES[:3] + SETUP + QUERIES


def test_mid_answer(results):
	r = results["mid_answer"]
	assert r.status == spaced([dict(HEALTHY, rssi=-51)])
	assert r.cycle(0)[-2:] == ["Found new IMEI 866758041234567", "Finished updating"]
	assert r.commands[:14] == SETUP + QUERIES[:3] + SETUP + QUERIES


def test_while_idle(results):
	r = results["while_idle"]
	assert r.status == spaced([HEALTHY])
	# The next cycle finds the port hung up before its first command.
	assert r.cycle(1) == ["Finished updating"]
	assert re.fullmatch(r"Uart Init OK, fd\(\d+\)\.\r?", r.cycle(2)[0])
	assert r.commands[:18] == SETUP + QUERIES + SETUP + QUERIES
	assert re.fullmatch(HUNG_UP, r.err.strip()), r.err
	assert [e for t, e, d in r.sim.events() if e in ("appear", "hangup")] == ["appear", "hangup", "appear"]
