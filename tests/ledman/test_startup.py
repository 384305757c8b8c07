"""ledman's start: the command line, the board's binding package, the
activity LEDs from the modem inventory, and what happens without a bus
(the activity LEDs are set first) or without a binding package."""

import pytest

from ledman_lib import (Ledman, NETDEV, VT26, VT47, bindings, callback, led, message, netdev, record,
	reply, run_once, wait_until, INITIAL)

HELP = ("Usage: led [options]\n\nLED Daemon\n\n\n"
	"    -h, --help        show this help message and exit\n"
	"    -p, --path=<str>  Path to configuration file\n\n\n")
NO_BUS = "Failed to connect to ubus\n"
EC2X = {"product": "EC2x", "modem": "ttyUSB2", "at": "ttyUSB3", "wwan": "wwan0", "cdc": "cdc-wdm0"}
EC200T = {"product": "EC200T", "modem": "ttyUSB1", "at": "ttyUSB2", "ecm": "usb0"}
NOT_FOUND = {"product": "Not Found"}


def untouched(leds, names):
	return all(leds[n] == INITIAL for n in names)


@pytest.mark.parametrize("args, status, out, err", [
	(["-h"], 0, HELP, ""),
	(["--help", "-x"], 0, HELP, ""),
	(["-x"], 1, HELP, "error: unknown option `-x`\n"),
	(["--bogus=1"], 1, HELP, "error: unknown option `--bogus=1`\n"),
	(["-p"], 1, "", "error: option `-p` requires a value\n"),
	(["--path"], 1, "", "error: option `--path` requires a value\n"),
	(["--path="], 1, "", "error: option `--path` requires a value\n"),
], ids=["help", "help_first", "unknown", "unknown_long", "p_without_value", "path_without_value",
	"path_empty"])
def test_command_line(tmp_path, args, status, out, err):
	r, leds = run_once(tmp_path, args, inventory={"LTE1": EC2X})
	assert (r.returncode, r.stdout, r.stderr) == (status, out, err)
	# Nothing else is done: no board name read, no LED set.
	assert untouched(leds, VT47)


@pytest.mark.parametrize("args", [["-p", "/tmp/x"], ["-p/tmp/x"], ["--path=/tmp/x"], ["--path", "/tmp/x"],
	["stray", "-p", "/tmp/x", "words"]], ids=["p", "p_attached", "path_equals", "path_next", "non_options"])
def test_configuration_directory(tmp_path, args):
	# The package in /tmp/x binds LTE1's activity LED to ur1, not act1.
	conf = bindings(("LTE1", "vt-47:amber:sig1", "vt-47:amber:net1", "vt-47:blue:ur1"))
	r, leds = run_once(tmp_path, args, inventory={"LTE1": EC2X, "LTE2": NOT_FOUND},
		files={"/tmp/x/cellular_led_vt47": conf})
	assert r.stdout == "path: /tmp/x\n" + netdev(led("vt-47:blue:ur1"), "wwan0")
	assert (r.returncode, r.stderr) == (255, NO_BUS)
	assert leds["vt-47:blue:ur1"] == dict(INITIAL, **NETDEV("wwan0"))
	assert untouched(leds, [n for n in VT47 if n != "vt-47:blue:ur1"])


BOTH_BOARDS = VT47 + VT26


@pytest.mark.parametrize("board, bound", [
	("talvec,vt-26", ["vt-26:green:act1"]),
	("vt-26", ["vt-26:green:act1"]),
	("talvec,vt-47", ["vt-47:amber:act1", "vt-47:amber:act2"]),
	("talvec,vt-2", ["vt-47:amber:act1", "vt-47:amber:act2"]),
	("", ["vt-47:amber:act1", "vt-47:amber:act2"]),
	(None, ["vt-47:amber:act1", "vt-47:amber:act2"]),
], ids=["vt26", "vt26_bare", "vt47", "other", "empty", "no_file"])
def test_board_choice(tmp_path, board, bound):
	# Both boards' LEDs exist; the board name picks the binding package.
	r, leds = run_once(tmp_path, board=board, leds=BOTH_BOARDS, inventory={"LTE1": EC2X, "LTE2": EC200T})
	devices = {"vt-26:green:act1": "wwan0", "vt-47:amber:act1": "wwan0", "vt-47:amber:act2": "cellular-LTE2"}
	want = "".join(netdev(led(n), devices[n]) for n in bound)
	assert r.stdout == ("Error! opening file" if board is None else "") + want
	assert (r.returncode, r.stderr) == (255, NO_BUS)
	for n in bound:
		assert leds[n] == dict(INITIAL, **NETDEV(devices[n]))
	assert untouched(leds, [n for n in BOTH_BOARDS if n not in bound])


@pytest.mark.parametrize("inventory, bound, err", [
	({"LTE1": EC2X, "LTE2": EC200T}, {"act1": "wwan0", "act2": "cellular-LTE2"}, ""),
	({"LTE2": EC2X, "LTE1": NOT_FOUND}, {"act2": "wwan0"}, ""),
	({"LTE1": {"product": "EC2x", "wwan": "wwan0", "at": "ttyUSB3"}}, {}, ""),
	({"LTE1": dict(EC2X, wwan=5)}, {"act1": "cellular-LTE1"}, ""),
	({"LTE1": dict(EC2X, wwan="../../../tmp/x"), "LTE2": EC200T}, {"act2": "cellular-LTE2"},
		"Activity LED of LTE1 not bound: the inventory's network device name is not valid\n"),
	({"LTE1": dict(EC2X, wwan="wwan0; reboot")}, {},
		"Activity LED of LTE1 not bound: the inventory's network device name is not valid\n"),
	({"LTE1": "ttyUSB2", "LTE3": EC2X}, {}, ""),
	('{"LTE1":{"modem":"ttyUSB2","wwan":"wwan0"}', {}, ""),
	# Only the first 512 bytes are read: cut, the text is no JSON.
	({"LTE1": EC2X, "pad": "x" * 600}, {}, ""),
	(None, {}, ""),
], ids=["both", "lte2_qmi", "no_modem_key", "wwan_not_text", "wwan_path", "wwan_shell",
	"not_objects", "cut_json", "longer_than_512", "no_file"])
def test_activity_leds(tmp_path, inventory, bound, err):
	r, leds = run_once(tmp_path, inventory=inventory)
	want = "".join(netdev(led("vt-47:amber:" + n), dev) for n, dev in sorted(bound.items()))
	assert r.stdout == ("Error! opening file" if inventory is None else "") + want
	assert (r.returncode, r.stderr) == (255, err + NO_BUS)
	for n, dev in bound.items():
		assert leds["vt-47:amber:" + n] == dict(INITIAL, **NETDEV(dev))
	assert untouched(leds, [n for n in VT47 if n.rsplit(":", 1)[1] not in bound])


def test_bindings_by_substring_and_limit(tmp_path):
	# LTE1-backup takes LTE1's activity LED (substring); a fifth binding is
	# refused with a message.
	conf = bindings(("LTE1-backup", "vt-47:amber:sig1", "vt-47:amber:net1", "vt-47:blue:ur1"),
		("LTE2", "vt-47:amber:sig2", "vt-47:amber:net2", None),
		("LTE2", "vt-47:amber:sig2", "vt-47:amber:net2", "vt-47:amber:act2"),
		("x", "a", "b", "c"), ("LTE2", "d", "e", "f"))
	r, leds = run_once(tmp_path, inventory={"LTE1": EC2X, "LTE2": EC200T},
		files={"/etc/config/cellular_led_vt47": conf})
	assert r.stdout == netdev(led("vt-47:blue:ur1"), "wwan0")
	err = r.stderr.splitlines()
	assert len(err) == 2 and err[1] == NO_BUS.strip()
	assert err[0].startswith("LED binding cfg") and err[0].endswith(
		" of cellular_led_vt47 ignored: at most 4 modems are driven")
	assert untouched(leds, [n for n in VT47 if n != "vt-47:blue:ur1"])


@pytest.mark.parametrize("args, files", [
	(["-p", "/tmp/none"], {}),
	([], {"/etc/config/cellular_led_vt47": "config modem\n\toption modem_id 'LTE1\n"}),
], ids=["missing", "parse_error"])
def test_no_binding_package(tmp_path, args, files):
	# Without bindings the daemon says so, drives nothing, and keeps running.
	with Ledman(tmp_path, script=[reply([record("LTE1")])], inventory={"LTE1": EC2X}, files=files) as lm:
		lm.start(args)
		wait_until(lambda: "Callback received" in lm.out(), 20, what="a cycle")
		assert lm.stop() == 0
		out, err, leds = lm.out(), lm.err(), lm.leds()
	assert out == ("path: /tmp/none\n" if args else "") + callback(message([record("LTE1")]))
	assert err.startswith("Failed to load LED configuration cellular_led_vt47: ") and err.count("\n") == 1
	assert untouched(leds, VT47)
