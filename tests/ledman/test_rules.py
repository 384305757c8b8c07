"""The signal and network LED rules, run by the shipped ledman against the
scripted `cellular` responder: a first cycle puts each LED into a known
state, the second cycle's record is the case. Four bindings per daemon, all
daemons at once."""

import contextlib

import pytest

from ledman_lib import (BLINK, HOLD, Ledman, MISSING, OFF, ON, bindings, callback, cmd_blink, cmd_off,
	cmd_on, led, message, msg_disconnected, msg_on, msg_searching, record, reply, state_is)

# Preset records of the first cycle and the LED states they leave.
P1 = dict(code=2, net_type=' "FDD LTE"', data="connected")  # signal searching, network on
P2 = dict(code=5, net_type=' "GSM"', data="connected")      # signal 2000/1000, network roaming blink
PRESET_STATE = {"P1": (BLINK(500, 500), ON), "P2": (BLINK(2000, 1000), BLINK(2000, 1000))}
PRESETS = {"P1": P1, "P2": P2}

SAME = None  # the LED keeps its preset state, nothing is written or printed for it


def sig_off(p):
	return OFF, cmd_off(p) + msg_disconnected(p)


def sig_blink(on, off):
	return lambda p: (BLINK(on, off), cmd_blink(p, on, off))


def sig_on(p):
	return ON, msg_on(p) + cmd_on(p)


def net_off(p):
	return OFF, cmd_off(p)


def net_on(p):
	return ON, cmd_on(p)


def net_roam(p):
	return BLINK(2000, 1000), cmd_blink(p, 2000, 1000)


def sig_searching_again(p):
	return BLINK(500, 500), msg_searching(p)


def sig_searching(p):
	return BLINK(500, 500), cmd_blink(p, 500, 500) + msg_searching(p)


# id, preset, record fields of the second cycle, signal LED, network LED
CASES = [
	("not_registered", "P1", dict(code=0, data="disconnected"), sig_off, net_off),
	("denied", "P2", dict(code=3, data=MISSING), sig_off, net_off),
	("unknown_registration", "P1", dict(code=4, data=""), sig_off, SAME),
	("searching", "P2", dict(code=2), sig_searching, net_on),
	("searching_again", "P1", dict(code=2), sig_searching_again, SAME),
	("gsm", "P1", dict(code=1, net_type=' "GSM"'), sig_blink(2000, 1000), SAME),
	("edge_roaming", "P1", dict(code=5, net_type=' "EDGE"'), sig_blink(2000, 1000), net_roam),
	("cdma1x_and_hdr", "P1", dict(code=1, net_type=' "CDMA1X AND HDR"', data="disconnected"),
		sig_blink(2000, 1000), net_off),
	("unknown_technology", "P1", dict(code=1, net_type=' "CAT-M"', data="unknown"), sig_blink(2000, 1000), SAME),
	("no_technology", "P1", dict(code=1, net_type=MISSING), sig_blink(2000, 1000), SAME),
	("wcdma", "P2", dict(code=1, net_type=' "WCDMA"'), sig_blink(5000, 1000), net_on),
	("hspa_plus_roaming", "P1", dict(code=5, net_type=' "HSPA+"'), sig_blink(5000, 1000), net_roam),
	("fdd_lte", "P2", dict(code=1, net_type=' "FDD LTE"'), sig_on, net_on),
	("tdd_lte_roaming", "P1", dict(code=5, net_type=' "TDD LTE"'), sig_on, net_roam),
	("none_technology", "P2", dict(code=1, net_type=' "NONE"', data="disconnected"), sig_on, net_off),
	("code_6", "P2", dict(code=6), SAME, net_on),
	("code_minus_1", "P1", dict(code=-1, data=MISSING), SAME, net_off),
	("code_as_text", "P1", dict(code="1"), sig_off, SAME),
	("no_code", "P2", dict(code=MISSING), sig_off, net_on),
	("roaming_disconnected", "P2", dict(code=5, data="disconnected"), SAME, net_off),
]
PER_DAEMON = 4
GROUPS = [CASES[i:i + PER_DAEMON] for i in range(0, len(CASES), PER_DAEMON)]


def names(k):
	return "case%d:amber:sig" % k, "case%d:amber:net" % k


def records(group, second):
	out = []
	for k, (cid, preset, fields, _, _) in enumerate(group, 1):
		f = dict(PRESETS[preset])
		if second:
			f.update(fields)
		code = f.pop("code")
		out.append(record("LTE%d" % k, code=code, **f))
	return out


@pytest.fixture(scope="module")
def results(tmp_path_factory):
	"""{group index: (ledman output, stderr, LED states)} of every daemon."""
	with contextlib.ExitStack() as stack:
		daemons = []
		for g, group in enumerate(GROUPS):
			leds = [n for k in range(1, len(group) + 1) for n in names(k)]
			conf = bindings(*[("LTE%d" % k,) + names(k) + (None,) for k in range(1, len(group) + 1)])
			script = [reply(records(group, False)), reply(records(group, True)), HOLD]
			lm = stack.enter_context(Ledman(tmp_path_factory.mktemp("group%d" % g), script=script, leds=leds,
				files={"/etc/config/cellular_led_vt47": conf}))
			lm.start()
			daemons.append(lm)
		out = {}
		for g, lm in enumerate(daemons):
			lm.wait_calls(3)
			leds = lm.leds()
			assert lm.stop() == 0
			out[g] = (lm.cycles(), lm.err(), leds)
		return out


def expected(k, case):
	"""(signal state, network state, output of the second cycle) of case k."""
	cid, preset, fields, sig_rule, net_rule = case
	sig, net = (led(n) for n in names(k))
	sig_state, net_state = PRESET_STATE[preset]
	text = ""
	if sig_rule is not SAME:
		sig_state, t = sig_rule(sig)
		text += t
	if net_rule is not SAME:
		net_state, t = net_rule(net)
		text += t
	return sig_state, net_state, text


@pytest.mark.parametrize("g, k", [(g, k) for g, group in enumerate(GROUPS) for k in range(1, len(group) + 1)],
	ids=[c[0] for c in CASES])
def test_led_states(results, g, k):
	_, _, leds = results[g]
	sig_state, net_state, _ = expected(k, GROUPS[g][k - 1])
	sig, net = names(k)
	assert state_is(leds[sig], sig_state), leds[sig]
	assert state_is(leds[net], net_state), leds[net]


@pytest.mark.parametrize("g", range(len(GROUPS)), ids=["+".join(c[0] for c in gr) for gr in GROUPS])
def test_cycle_output(results, g):
	cycles, err, _ = results[g]
	assert err == ""
	assert len(cycles) == 3  # start-up output, two cycles
	assert cycles[0] == "Error! opening file"  # no inventory
	text = message(records(GROUPS[g], True))
	want = callback(text) + "".join(expected(k, c)[2] for k, c in enumerate(GROUPS[g], 1))
	assert cycles[2] == want
