"""The LED manager in the router's boot order, end to end: the modem
inventory (S50) finds an EC2x in position 1, the cellular status daemon
(S80) polls the simulated modem, and ledman (S90, under the service manager)
drives LTE1's LEDs from its records; then the modem starts roaming on WCDMA."""

import json
import sys

import sandbox
from ledman_lib import BLINK, INITIAL, NETDEV, ON, VT47, led, state_is, wait_until

sys.path.insert(0, str(sandbox.TOP / "platform" / "sim" / "modem"))
import modemsim  # noqa: E402

ROAMING_WCDMA = [
	{"match": "AT+CREG?", "lines": ['+CREG: 2,5,"2B3C","0A1B2C3",2']},
	{"match": "AT+QNWINFO", "lines": ['+QNWINFO: "WCDMA","26201","WCDMA 2100",10700']},
]


def leds(sb):
	r = sb.exec(["/bin/sh", "-c", "cd /sys/devices/platform/leds/leds && for f in */*; do "
		"printf '%s=%s\\n' \"$f\" \"$(cat \"$f\")\"; done"])
	out = {}
	for line in r.stdout.splitlines():
		key, _, value = line.partition("=")
		name, _, attr = key.rpartition("/")
		out.setdefault(name, {})[attr] = value
	return out


def leds_when(sb, want, what):
	"""Waits until each LED of want is in its state; -> all LED states."""
	def check():
		now = leds(sb)
		return now if all(state_is(now[n], st) for n, st in want.items()) else None
	return wait_until(check, 30, what=what)


def log_when(sb, text):
	return wait_until(lambda: text in sb.exec("logread").stdout and sb.exec("logread").stdout, 10,
		what="%r in the log" % text)


def instances(sb):
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": "ledman"})])
	assert r.returncode == 0, r.stderr
	return list(json.loads(r.stdout or "{}").get("ledman", {}).get("instances", {}).values())


def running_pid(sb):
	inst = instances(sb)
	return inst[0]["pid"] if len(inst) == 1 and inst[0].get("running") else None


def test_boot_order_and_modem(tmp_path):
	with modemsim.ModemSim(tmp_path, modemsim.ec2x_lte(), "ttyUSB3") as sim, \
			sandbox.Sandbox(layers=["modem-ec2x-lte1"], devs={"ttyUSB3": str(sim.link)},
				boot=True, board="vt-47") as sb:
		links = sb.exec("ls /etc/rc.d").stdout.split()
		assert "S90ledman" in links and "K15ledman" in links
		inst = instances(sb)
		assert len(inst) == 1
		assert inst[0]["command"] == ["/usr/bin/ledman"]
		assert inst[0]["stdout"] is True and inst[0]["stderr"] is True
		assert "respawn" in inst[0]

		# The inventory lists wwan0 for the EC2x; LTE2 is "Not Found".
		assert json.loads(sb.read("/var/qelm_modems.json"))["LTE1"]["wwan"] == "wwan0"
		l = leds_when(sb, {"vt-47:amber:sig1": ON, "vt-47:amber:net1": ON}, "LTE1's LEDs on")
		assert l["vt-47:amber:act1"] == dict(INITIAL, **NETDEV("wwan0"))
		assert all(l[n] == INITIAL for n in VT47 if ":amber:" in n and n.endswith("2"))
		assert all(l[n] == INITIAL for n in ("vt-47:blue:ur1", "vt-47:blue:ur2"))
		# The status LED is the platform's: steady since the end of boot.
		assert (l["vt-47:green:usr"]["trigger"], l["vt-47:green:usr"]["brightness"]) == ("none", "255")

		# Roaming on WCDMA: the signal LED blinks 5000/1000, the network
		# LED 2000/1000.
		sim.reload(modemsim.override(modemsim.ec2x_lte(), ROAMING_WCDMA))
		leds_when(sb, {"vt-47:amber:sig1": BLINK(5000, 1000), "vt-47:amber:net1": BLINK(2000, 1000)},
			"LTE1 roaming")

		# What the simulator shows of them.
		show = sandbox.subprocess.run([str(sandbox.TOP / "tools" / "show-leds"), "--pid", str(sb.pid)],
			capture_output=True, text=True, timeout=10)
		assert show.returncode == 0 and show.stderr == ""
		lines = show.stdout.splitlines()
		assert len(lines) == len(VT47)
		assert "vt-47:amber:act1   netdev  device wwan0, rx 1, tx 1" in lines
		assert "vt-47:amber:sig1   timer   on 5000 ms, off 1000 ms" in lines
		assert "vt-47:amber:net1   timer   on 2000 ms, off 1000 ms" in lines
		assert "vt-47:amber:sig2   none    brightness 0" in lines

		# Standard output goes to the system log.
		log = log_when(sb, "ledman: Changing led " + led("vt-47:amber:net1"))
		assert "ledman: Changing netdev led %s for device wwan0" % led("vt-47:amber:act1") in log
		assert "ledman: Signal LED turning on" + led("vt-47:amber:sig1") in log

		# The service manager starts it again after it died; the new process
		# binds the activity LED once more.
		pid = running_pid(sb)
		sb.exec(["kill", "-9", str(pid)], check=True)
		wait_until(lambda: running_pid(sb) not in (None, pid), 15, what="the respawn")
		wait_until(lambda: sb.exec("logread").stdout.count("ledman: Changing netdev led") == 2, 10,
			what="the activity LED bound again")
