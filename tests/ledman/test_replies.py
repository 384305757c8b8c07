"""Replies of `cellular` `status` that carry nothing usable: after a good
reply has lit LTE1's LEDs, each bad one prints its message, changes no LED
and leaves the daemon running. Every case in a daemon of its own, all at
once."""

import contextlib

import pytest

from ledman_lib import HOLD, Ledman, ON, callback, cmd_on, led, message, msg_on, record, reply, state_is

SIG1, NET1 = led("vt-47:amber:sig1"), led("vt-47:amber:net1")

BAD = [
	("no_message", {"reply": {"other": "x"}}, "No data received\n"),
	("message_not_text", {"reply": {"message": 5}}, "No data received\n"),
	("message_array", {"reply": {"message": [record("LTE1", code=0)]}}, "No data received\n"),
	("message_null", {"reply": {"message": None}}, "No data received\n"),
	("not_json", {"reply": {"message": "not json"}},
		callback("not json") + "Unable to parse response correctly\n"),
	("cut_json", {"reply": {"message": message([record("LTE1", code=0)])[:80]}},
		callback(message([record("LTE1", code=0)])[:80]) + "Unable to parse response correctly\n"),
	("object_not_array", {"reply": {"message": '{"device": "LTE1", "registration_code": 0}'}},
		callback('{"device": "LTE1", "registration_code": 0}')),
	("no_usable_record", {"reply": {"message": message([1, None, "LTE1", [], {"device": 1, "registration_code": 0},
		{"registration_code": 0, "data_connectivity": "disconnected"}, record("LTE3", code=0)])}},
		callback(message([1, None, "LTE1", [], {"device": 1, "registration_code": 0},
			{"registration_code": 0, "data_connectivity": "disconnected"}, record("LTE3", code=0)]))),
	("error_without_table", {"status": 4}, ""),
	("no_table", {}, ""),
]


@pytest.fixture(scope="module")
def bad_results(tmp_path_factory):
	"""Each bad reply after a good one, every daemon at once."""
	with contextlib.ExitStack() as stack:
		runs = []
		for cid, step, _ in BAD:
			lm = stack.enter_context(Ledman(tmp_path_factory.mktemp(cid),
				script=[reply([record("LTE1")]), step, HOLD]))
			lm.start()
			runs.append(lm)
		out = {}
		for (cid, _, _), lm in zip(BAD, runs):
			lm.wait_calls(3)
			leds = lm.leds()
			status = lm.stop()
			out[cid] = (status, lm.out(), lm.err(), leds)
		return out


@pytest.mark.parametrize("cid, want", [(c, w) for c, _, w in BAD], ids=[c for c, _, _ in BAD])
def test_bad_reply(bad_results, cid, want):
	status, out, err, leds = bad_results[cid]
	good = callback(message([record("LTE1")])) + msg_on(SIG1) + cmd_on(SIG1) + cmd_on(NET1)
	assert out == "Error! opening file" + good + want
	assert err == ""
	assert status == 0
	assert state_is(leds["vt-47:amber:sig1"], ON) and state_is(leds["vt-47:amber:net1"], ON)
	assert all(state_is(leds[n], {"trigger": "[none] timer netdev"})
		for n in leds if n not in ("vt-47:amber:sig1", "vt-47:amber:net1"))
