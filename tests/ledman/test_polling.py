"""ledman's polling cycle with the shipped VT-47 bindings: LEDs are written
only when their state changes, and a cycle runs every 5 s after the end of
the previous one."""

import time

from ledman_lib import (HOLD, Ledman, ON, callback, cmd_blink, cmd_on, led, message, msg_on,
	msg_searching, record, reply, state_is)

SIG1, NET1 = led("vt-47:amber:sig1"), led("vt-47:amber:net1")
SIG2, NET2 = led("vt-47:amber:sig2"), led("vt-47:amber:net2")


def test_changes_only(tmp_path):
	steps = [
		[record("LTE1"), record("LTE2", code=2, data="disconnected")],
		[record("LTE1"), record("LTE2", code=2, data="disconnected")],
		[record("LTE1", net_type=' "GSM"'), record("LTE2", code=5, net_type=' "TDD LTE"')],
		[record("LTE1", net_type=' "WCDMA"'), record("LTE2", net_type=' "TDD LTE"')],
		[record("LTE1")],  # LTE2 no longer reported: its LEDs stay
	]
	# Calls 2 and 3 are held for 1 s: time to change files behind ledman's
	# back, and to look at the LEDs after cycle 2.
	script = [reply(r, delay_ms=1000 if i in (1, 2) else 0) for i, r in enumerate(steps)] + [HOLD]
	with Ledman(tmp_path, script=script) as lm:
		started = time.time()
		lm.start()
		lm.wait_calls(2)
		lm.sb.exec("echo tampered >%s/brightness; echo tampered >%s/trigger; echo tampered >%s/delay_on"
			% (SIG1, NET1, SIG2), check=True)
		lm.wait_calls(3)
		after2 = lm.leds()
		lm.wait_calls(len(steps) + 1)
		leds = lm.leds()
		assert lm.stop() == 0
		cycles = lm.cycles()
		calls = lm.calls()
		err = lm.err()

	assert err == ""
	want = [
		msg_on(SIG1) + cmd_on(SIG1) + cmd_on(NET1) + cmd_blink(SIG2, 500, 500) + msg_searching(SIG2),
		# Nothing changed: no write, the signal messages again.
		msg_on(SIG1) + msg_searching(SIG2),
		# On to blinking; searching to on, off to the roaming blink.
		cmd_blink(SIG1, 2000, 1000) + msg_on(SIG2) + cmd_on(SIG2) + cmd_blink(NET2, 2000, 1000),
		# Other delays blink anew; blinking to on.
		cmd_blink(SIG1, 5000, 1000) + msg_on(SIG2) + cmd_on(NET2),
		msg_on(SIG1) + cmd_on(SIG1),
	]
	assert cycles[0] == "Error! opening file"
	assert cycles[1:] == [callback(message(r)) + w for r, w in zip(steps, want)]

	# Cycle 2 wrote nothing: what was changed behind its back is still there.
	name = lambda p: p.rsplit("/", 1)[1]
	assert after2[name(SIG1)]["brightness"] == "tampered"
	assert after2[name(NET1)]["trigger"] == "tampered"
	assert after2[name(SIG2)]["delay_on"] == "tampered"
	assert state_is(after2[name(NET2)], {"trigger": "[none] timer netdev", "brightness": "0"})

	assert state_is(leds[name(SIG1)], ON)
	assert state_is(leds[name(NET1)], {"trigger": "tampered", "brightness": "1"})  # on since cycle 1
	assert state_is(leds[name(SIG2)], ON)
	assert state_is(leds[name(NET2)], ON)
	assert leds[name(NET2)]["delay_on"] == "2000"

	# The first cycle 1 s after start, each next one 5 s after the end of the
	# previous one (loose bounds: the sandbox is shared with other tests).
	assert 0.5 <= calls[0][1] - started <= 4
	for (n, call, replied), (_, next_call, _) in zip(calls, calls[1:]):
		assert 4.5 <= next_call - replied <= 7.5, calls
