"""The AT channel against a simulated modem that is slow, silent, late, splits
its answers, or floods the port with unsolicited reports. Every case is a
daemon of its own against its own modem; they all run at once."""

import pytest

from cellulard_lib import HEALTHY, modemsim, run_all, spaced

CREG_REPORT = '+CREG: 1,"1A2B","0C1D2E3",7'
HEALTHY_CSQ = {"match": "AT+CSQ", "lines": ["+CSQ: 24,99"]}


def silent(cmd, times=-1):
	return {"match": cmd, "final": None, "times": times}


# id: (scenario, cycles, changes to the healthy record, check of the run or None)
CASES = {
	"signal_silent": ([silent("AT+CSQ")], 1, {"rssi": 0}, "csq_waits_1500ms"),
	"network_info_silent": ([silent("AT+QNWINFO")], 1, {"net_type": "", "plmn_code": "", "band": ""}, None),
	# An answer that stops answering keeps the values of its last good answer.
	"silent_later": ([dict(HEALTHY_CSQ, times=1), silent("AT+CSQ")], 2, {}, "no_rssi_in_second_cycle"),
	"split_inside_line": ([{"match": "AT+CSQ", "lines": ["+CSQ: 24,99"], "split_at": [8], "split_delay_ms": 300}],
		1, {}, None),
	"split_many_times": ([{"match": "AT+CREG?", "lines": ['+CREG: 2,1,"1A2B","0C1D2E3",7'],
		"split_at": [1, 5, 12, 20, 31, 36], "split_delay_ms": 60}], 1, {}, None),
	# "\r\n+CME ERROR: 1" and then "0\r\n": code 10, not 1.
	"error_code_split": ([{"match": "AT+CPIN?", "final": "+CME ERROR: 10", "split_at": [15],
		"split_delay_ms": 300}], 1, {"sim_status": "SIM not inserted"}, None),
	"flood_before_answer": ([{"match": "AT+CSQ", "lines": [CREG_REPORT] * 40 + ["+CSQ: 24,99"]}], 1, {}, None),
	"flood_in_pieces": ([{"match": "AT+CSQ", "steps": [{"lines": [CREG_REPORT] * 10}, {"delay_ms": 50},
		{"lines": [CREG_REPORT] * 10}, {"delay_ms": 50}, {"lines": ["+CSQ: 24,99"]}, {"final": "OK"}]}],
		1, {}, None),
	"line_longer_than_buffer": ([{"match": "AT+CSQ", "steps": [{"write": "\r\n" + "x" * 300},
		{"lines": ["+CSQ: 24,99"]}, {"final": "OK"}]}], 1, {}, None),
	# A registration report after the answer: its status is its first field.
	"report_after_answer": ([{"match": "AT+CREG?", "lines": ['+CREG: 2,5,"1A2B","0C1D2E3",7', CREG_REPORT]}],
		1, {}, "two_creg_lines"),
	# Registration reports every 20 ms from AT+CREG=2 on, between and inside answers.
	"report_stream": ({"urcs": [{"after_command": "AT+CREG=2", "every_ms": 20, "line": CREG_REPORT}]}, 2, {}, None),
	# The whole answer comes after its time-out: it is not taken for the next command's.
	"late_answer": ([{"match": "AT+COPS?", "times": 1, "delay_ms": 6000,
		"lines": ['+COPS: 0,0,"Late Net",7']}], 2, {}, None),
	# The end of an answer comes after its time-out: the answer counts for nothing.
	"late_end_of_answer": ([{"match": "AT+CSQ", "times": 1, "steps": [{"lines": ["+CSQ: 5,99"]},
		{"delay_ms": 2000}, {"final": "OK"}]}], 2, {}, "no_rssi_in_first_cycle"),
}


@pytest.fixture(scope="module")
def results(tmp_path_factory):
	scenarios = {}
	for cid, (sc, _, _, _) in CASES.items():
		if isinstance(sc, dict):
			scenarios[cid] = dict(modemsim.ec2x_lte(), **sc)
		else:
			scenarios[cid] = modemsim.override(modemsim.ec2x_lte(), sc)
	return run_all(tmp_path_factory, scenarios, {cid: c[1] for cid, c in CASES.items()})


def rx_time(r, cmd, k=0):
	return [t for t, d in r.sim.rx() if d == cmd][k]


CHECKS = {
	"csq_waits_1500ms": lambda r: 1.4 <= rx_time(r, "AT+CREG?") - rx_time(r, "AT+CSQ") <= 4.0,
	"no_rssi_in_second_cycle": lambda r: not any(l.startswith("RSSI") for l in r.cycle(1)),
	"no_rssi_in_first_cycle": lambda r: not any(l.startswith("RSSI") for l in r.cycle(0))
		and "RSSI: -65" in r.cycle(1),
	"two_creg_lines": lambda r: [l for l in r.cycle(0) if l.startswith("Reg Code")] == ["Reg Code: 5", "Reg Code: 1"],
}


@pytest.mark.parametrize("cid", list(CASES))
def test_channel(results, cid):
	sc, cycles, changes, check = CASES[cid]
	r = results[cid]
	assert r.status == spaced([dict(HEALTHY, **changes)])
	assert r.commands.count("ATE0") == 1
	if check:
		assert CHECKS[check](r), r.out
	assert r.err == ""
