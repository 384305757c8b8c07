"""The start order: /etc/rc.d of the staged tree holds exactly the start and
kill links of the router, a boot of the sandbox runs them in that order (the
platform's scripts that it does not run say so in the boot log), shutdown
runs the kill links, and the end of boot sets the LEDs: the status LED
steady (S95 done), then the LED sections of package system (S96 led)."""

import os

import pytest

import sandbox

START = {
	"00": ["sysfixtime", "urngd"],
	"10": ["boot", "system"],
	"11": ["sysctl"],
	"12": ["log", "rpcd"],
	"19": ["dnsmasq", "dropbear", "firewall", "mwan3"],
	"20": ["network"],
	"35": ["odhcpd"],
	"40": ["fstab"],
	"50": ["cron", "qelm_modems", "uhttpd"],
	"54": ["periodic_reboot"],
	"60": ["xl2tpd"],
	"75": ["ser2net"],
	"80": ["cellulard", "ipsec-status", "modbus-rtu-to-tcp", "ucitrack"],
	"81": ["board_info"],
	"90": ["ipsec", "ledman"],
	"94": ["gpio_switch"],
	"95": ["done", "ping_reboot"],
	"96": ["led"],
	"98": ["sysntpd"],
	"99": ["bootcount", "set-irq-affinity", "urandom_seed"],
}
KILL = {
	"10": ["gpio_switch", "ipsec", "periodic_reboot", "ping_reboot", "ser2net"],
	"15": ["ledman"],
	"20": ["cellulard", "ipsec-status", "modbus-rtu-to-tcp"],
	"50": ["dropbear"],
	"85": ["odhcpd"],
	"89": ["log"],
	"90": ["boot", "network", "sysfixtime", "umount"],
}
S_LINKS = ["S%s%s" % (n, s) for n in sorted(START) for s in START[n]]
K_LINKS = ["K%s%s" % (n, s) for n in sorted(KILL) for s in KILL[n]]
STANDINS = {"sysfixtime", "urngd", "sysctl", "dnsmasq", "firewall", "mwan3", "odhcpd", "fstab",
	"xl2tpd", "ucitrack", "gpio_switch", "sysntpd", "bootcount", "set-irq-affinity", "urandom_seed", "umount"}


def test_rc_d_holds_exactly_the_start_and_kill_links():
	rc = sandbox.ROOTFS / "etc" / "rc.d"
	links = {n: os.readlink(rc / n) for n in os.listdir(rc)}
	assert sorted(links) == sorted(S_LINKS + K_LINKS)
	for name, target in links.items():
		script = name[3:]
		assert target == "../init.d/" + script
		assert os.access(rc / target, os.X_OK)
	# the one-shot scripts have no kill link
	assert not [n for n in links if n.startswith("K") and n[3:] in ("qelm_modems", "board_info")]


LED_SECTIONS = """#!/bin/sh
# test: LED sections as the first-boot scripts write them
s=$(uci add system led); uci set system.$s.name=act; uci set system.$s.sysfs=vt-47:amber:act2
uci set system.$s.default=0; uci set system.$s.trigger=netdev; uci set system.$s.dev=wwan1
uci add_list system.$s.mode=tx; uci add_list system.$s.mode=rx
s=$(uci add system led); uci set system.$s.name=blink; uci set system.$s.sysfs=vt-47:amber:sig2
uci set system.$s.trigger=timer; uci set system.$s.delayon=500; uci set system.$s.delayoff=1500
s=$(uci add system led); uci set system.$s.name=lit; uci set system.$s.sysfs=vt-47:blue:ur1
uci set system.$s.default=1
s=$(uci add system led); uci set system.$s.name=gone; uci set system.$s.sysfs=vt-47:red:nowhere
uci set system.$s.default=1
echo "first-boot script ran"
uci commit system
"""


def leds(sb, name):
	d = "/sys/class/leds/" + name
	return {a: sb.read("%s/%s" % (d, a)).rstrip("\n") for a in ("trigger", "brightness", "delay_on", "delay_off",
		"device_name", "rx", "tx")}


@pytest.fixture(scope="module")
def booted(tmp_path_factory):
	"""(boot log after boot, LED states, bus services, the whole log after shutdown)."""
	tmp = tmp_path_factory.mktemp("order")
	lay = sandbox.layer(tmp, {"/etc/uci-defaults/50_test_leds": LED_SECTIONS})
	sb = sandbox.Sandbox(board="vt-47", layers=[lay], keep=tmp / "keep").start(timeout=60)
	try:
		log = sb.read("/tmp/boot.log")
		states = {n: leds(sb, n) for n in ("vt-47:green:usr", "vt-47:amber:act2", "vt-47:amber:sig2",
			"vt-47:blue:ur1", "vt-47:amber:net2")}
		services = sb.exec("ubus call service list").stdout
	finally:
		sb.stop()
	return log, states, services, (tmp / "keep" / "root" / "tmp" / "boot.log").read_text()


def notes(log, kind):
	return [l.split()[1] for l in log.splitlines() if l.startswith("boot: %s" % kind) and l.endswith(
		" boot" if kind == "S" else " shutdown")]


def test_boot_runs_the_start_links_in_order(booted):
	log, _, _, _ = booted
	assert notes(log, "S") == S_LINKS
	lines = log.splitlines()
	for link in S_LINKS:
		name = link[3:]
		at = lines.index("boot: %s boot" % link)
		if name in STANDINS:
			assert lines[at + 1] == "%s: start (stand-in)" % name
	# the first-boot scripts run inside S10 boot, before the network starts
	at = lines.index("first-boot script ran")
	assert lines.index("boot: S10boot boot") < at < lines.index("boot: S10system boot")
	assert "boot: S10boot boot ended" not in log and "config_generate" not in log
	assert lines[-1] == "boot: boot done"


def test_shutdown_runs_the_kill_links_in_order(booted):
	_, _, _, whole = booted
	lines = whole.splitlines()
	after = lines[lines.index("boot: shutdown"):]
	assert notes("\n".join(after), "K") == K_LINKS
	for link in K_LINKS:
		if link[3:] in STANDINS:
			assert after[after.index("boot: %s shutdown" % link) + 1] == "%s: stop (stand-in)" % link[3:]
	assert after[-1] == "boot: halted"


def test_stand_ins_register_nothing_with_the_service_manager(booted):
	_, _, services, _ = booted
	for name in STANDINS:
		assert '"%s"' % name not in services


def test_end_of_boot_sets_the_leds(booted):
	log, states, _, _ = booted
	# S95 done: the status LED (device tree alias led-running) lit steadily
	assert (states["vt-47:green:usr"]["trigger"], states["vt-47:green:usr"]["brightness"]) == ("none", "255")
	# S96 led: the system LED sections, after the LED manager (S90)
	assert states["vt-47:amber:act2"] == {"trigger": "netdev", "brightness": "0", "delay_on": "0",
		"delay_off": "0", "device_name": "wwan1", "rx": "1", "tx": "1"}
	assert (states["vt-47:amber:sig2"]["trigger"], states["vt-47:amber:sig2"]["delay_on"],
		states["vt-47:amber:sig2"]["delay_off"]) == ("timer", "500", "1500")
	assert (states["vt-47:blue:ur1"]["trigger"], states["vt-47:blue:ur1"]["brightness"]) == ("none", "255")
	assert states["vt-47:amber:net2"]["trigger"] == "[none] timer netdev"
	lines = log.splitlines()
	at = lines.index("boot: S96led boot")
	assert lines[at + 1] == "led: gone: no LED vt-47:red:nowhere"


# boot stage, LED state of vt-47:green:usr after it
STAGES = [
	("boot", ("timer", "200", "200")),
	("failsafe", ("timer", "50", "50")),
	("upgrade", ("timer", "100", "100")),
	("running", ("none", "0", "0")),
]


@pytest.mark.parametrize("stage,state", STAGES, ids=[s[0] for s in STAGES])
def test_status_led_by_boot_stage(stage, state):
	L = "/sys/class/leds/vt-47:green:usr"
	r = sandbox.run(". /lib/functions/leds.sh; status_led_set %s; cat %s/trigger %s/delay_on %s/delay_off "
		"%s/brightness" % (stage, L, L, L, L), board="vt-47")
	assert r.returncode == 0, r.stderr
	out = r.stdout.split()
	assert tuple(out[:3]) == state
	assert out[3] == ("255" if stage == "running" else "0")


def test_board_without_status_led_is_left_alone():
	r = sandbox.run(". /lib/functions/leds.sh; status_led_set boot && status_led_set running && "
		"cat /sys/class/leds/*/trigger | sort -u", board="vt-26")
	assert r.returncode == 0 and r.stdout == "[none] timer netdev\n"
