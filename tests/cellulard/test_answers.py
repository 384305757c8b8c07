"""What the modem's answers make of the record, end to end: SIM states and
error results, registration, signal, operator, attach state, network
information, IMEI, a modem that keeps echoing, texts that look like formats.
Every case is a daemon of its own against its own simulated modem; they all
run at once."""

import pytest

from cellulard_lib import HEALTHY, modemsim, run_all, spaced


def answer(cmd, *lines, final="OK"):
	return {"match": cmd, "lines": list(lines), "final": final}


# id: (rules in front of the healthy modem's, changes to the healthy record, lines the first cycle prints)
CASES = {
	"sim_pin": ([answer("AT+CPIN?", "+CPIN: SIM PIN")], {"sim_status": " SIM PIN"}, ["SIM Status:  SIM PIN"]),
	"sim_not_inserted": ([answer("AT+CPIN?", final="+CME ERROR: 10")], {"sim_status": "SIM not inserted"}, []),
	"sim_error_as_text": ([answer("AT+CPIN?", final="+CME ERROR: SIM not inserted")],
		{"sim_status": "SIM not inserted"}, []),
	"sim_busy": ([answer("AT+CPIN?", final="+CME ERROR: 14")], {"sim_status": "SIM busy"}, []),
	"cme_code_unknown": ([answer("AT+CPIN?", final="+CME ERROR: 99")], {"sim_status": ""}, []),
	# The last error of the cycle is what sim_status shows.
	"later_error_wins": ([answer("AT+COPS?", final="+CME ERROR: 30")],
		{"sim_status": "No network service", "plmn_description": ""}, []),
	"cms_error": ([answer("AT+CGATT?", final="+CMS ERROR: 512")],
		{"sim_status": "SIM not ready", "data_connectivity": ""}, []),
	"cms_code_unknown": ([answer("AT+CSQ", final="+CMS ERROR: 3")], {"sim_status": "", "rssi": 0}, []),
	"plain_error": ([answer("AT+CSQ", final="ERROR")], {"rssi": 0}, []),
	"roaming": ([answer("AT+CREG?", '+CREG: 2,5,"1A2B","0C1D2E3",7')],
		{"registration": "registered roaming", "registration_code": 5, "roaming": "true"}, ["Reg Code: 5"]),
	"searching": ([answer("AT+CREG?", "+CREG: 2,2")],
		{"registration": "searching", "registration_code": 2}, ["CREG Response is  2,2"]),
	"denied": ([answer("AT+CREG?", "+CREG: 2,3")], {"registration": "denied", "registration_code": 3}, []),
	"registration_unknown_code": ([answer("AT+CREG?", "+CREG: 2,7")],
		{"registration": "error", "registration_code": 7}, []),
	"registration_mode_only": ([answer("AT+CREG?", "+CREG: 2")],
		{"registration": "", "registration_code": 0, "roaming": ""}, ["CREG Response is  2"]),
	"signal_31": ([answer("AT+CSQ", "+CSQ: 31,99")], {"rssi": -51}, ["RSSI: -51"]),
	"signal_0": ([answer("AT+CSQ", "+CSQ: 0,99")], {"rssi": -113}, ["RSSI: -113"]),
	"signal_not_known": ([answer("AT+CSQ", "+CSQ: 99,99")], {"rssi": -113}, ["RSSI: -113"]),
	"signal_out_of_range": ([answer("AT+CSQ", "+CSQ: 45,99")], {"rssi": 0}, []),
	"operator_mode_only": ([answer("AT+COPS?", "+COPS: 0")], {"plmn_description": ""}, ["COPS: (null)"]),
	"operator_with_comma": ([answer("AT+COPS?", '+COPS: 0,0,"Net, Inc",7')], {"plmn_description": '"Net'},
		['COPS: "Net']),
	"operator_like_a_format": ([answer("AT+COPS?", '+COPS: 0,0,"%s%n%x",7')], {"plmn_description": '"%s%n%x"'},
		['COPS: "%s%n%x"']),
	"detached": ([answer("AT+CGATT?", "+CGATT: 0")], {"data_connectivity": "disconnected"}, ["Data:  0"]),
	"no_service": ([answer("AT+QNWINFO", "+QNWINFO: No Service")], {"net_type": "", "plmn_code": "", "band": ""}, []),
	"lte_tdd": ([answer("AT+QNWINFO", '+QNWINFO: "TDD LTE","46000","LTE BAND 41",40936')],
		{"net_type": ' "TDD LTE"', "plmn_code": '"46000"', "band": '"LTE BAND 41"'},
		['Network type:  "TDD LTE"', 'PLMN: "46000"', 'Band: "LTE BAND 41"']),
	"imei_14_characters": ([answer("AT+GSN", "86675804123456")], {"imei": ""},
		["Checking IMEI: 86675804123456", "Error in reading IMEI"]),
	"imei_any_15_characters": ([answer("AT+GSN", "IMEI-NOT-DIGITS")], {"imei": "IMEI-NOT-DIGITS"}, []),
	# A modem that refuses ATE0 goes on echoing: the echo is one more line.
	"echo_stays_on": ([{"match": "ATE0", "final": "ERROR"}], {},
		["Checking IMEI: AT+GSN", "Error in reading IMEI", "Checking IMEI: 866758041234567"]),
}


@pytest.fixture(scope="module")
def results(tmp_path_factory):
	scenarios = {cid: modemsim.override(modemsim.ec2x_lte(), rules) for cid, (rules, _, _) in CASES.items()}
	return run_all(tmp_path_factory, scenarios)


@pytest.mark.parametrize("cid", list(CASES))
def test_answer(results, cid):
	rules, changes, lines = CASES[cid]
	r = results[cid]
	assert r.status == spaced([dict(HEALTHY, **changes)])
	cycle = r.cycle(0)
	pos = 0
	for line in lines:  # in this order, among the cycle's lines
		assert line in cycle[pos:], "%r not in %r" % (line, cycle)
		pos = cycle.index(line, pos) + 1
	assert cycle[-1] == "Finished updating"
	assert r.err == ""
