"""ledman and the bus: a `cellular` object that answers late (the 5000 ms
time-out, the late reply dropped), one that is not there, and a bus that
goes away."""

from ledman_lib import (HOLD, Ledman, ON, callback, cmd_on, led, message, msg_on, record, reply,
	state_is, wait_until)

SIG1, NET1 = led("vt-47:amber:sig1"), led("vt-47:amber:net1")


def test_slow_responder(tmp_path):
	late = [record("LTE1", code=2, data="disconnected")]
	slow = [record("LTE1")]
	# Call 1 answers after 7 s: past the time-out. Call 2 answers after 4 s:
	# within it.
	script = [reply(late, delay_ms=7000), reply(slow, delay_ms=4000), HOLD]
	with Ledman(tmp_path, script=script) as lm:
		leds = lm.run(2)
		calls = lm.calls()
		cycles = lm.cycles()
		err = lm.err()
	# The time-out is not reported; the late reply is dropped, never applied
	# to the next cycle, which gets its own reply.
	assert err == ""
	assert cycles == ["Error! opening file", callback(message(slow)) + msg_on(SIG1) + cmd_on(SIG1) + cmd_on(NET1)]
	assert state_is(leds["vt-47:amber:sig1"], ON) and state_is(leds["vt-47:amber:net1"], ON)
	(_, call1, replied1), (_, call2, replied2), (_, call3, _) = calls
	assert replied1 < call2
	# 5 s time-out, then 5 s to the next cycle; then 4 s to the reply and 5 s.
	assert 9.5 <= call2 - call1 <= 13.5, calls
	assert 8.5 <= call3 - call2 <= 12.5, calls


def test_no_cellular_object(tmp_path):
	with Ledman(tmp_path) as lm:
		lm.start()
		wait_until(lambda: lm.err().count("\n") >= 2, 20, what="two cycles without the object")
		assert lm.err() == "Failed to look up cellular object\n" * 2
		assert all(state_is(v, {"trigger": "[none] timer netdev"}) for v in lm.leds().values())
		# Once the object is there, the next cycle drives the LEDs.
		lm.set_script([reply([record("LTE1")])])
		lm.start_responder()
		wait_until(lambda: "Callback received" in lm.out(), 20, what="a cycle with the object")
		# SIGTERM ends the loop only after the cycle that runs.
		assert lm.stop() == 0
		leds = lm.leds()
		assert state_is(leds["vt-47:amber:sig1"], ON) and state_is(leds["vt-47:amber:net1"], ON)
		assert lm.out().endswith(callback(message([record("LTE1")])) + msg_on(SIG1) + cmd_on(SIG1) + cmd_on(NET1))
		assert set(lm.err().splitlines()) == {"Failed to look up cellular object"}


def test_bus_lost_ends_the_daemon(tmp_path):
	with Ledman(tmp_path, script=[reply([record("LTE1")]), HOLD]) as lm:
		lm.start()
		lm.wait_calls(1)
		ubusd = lm.sb.exec(["pidof", "ubusd"]).stdout.split()
		assert len(ubusd) == 1
		lm.sb.exec(["kill", ubusd[0]], check=True)
		assert lm.exit_status() == 0
		assert state_is(lm.leds()["vt-47:amber:sig1"], ON)
