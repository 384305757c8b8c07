"""The router's root tree for its MIPS target, booted on the emulated Malta
board through its start order (the boot check, ctest label `target`).

The cross build's tree (make rootfs-target) goes into the image's RAM file
system archive together with the board's fixture layers: factory data at
/dev/mtd2, the VT-47's LEDs, the modem controller with no modem in either
position, the board name, and a gateway configuration that enables the
Modbus gateway on the board's second UART. The emulated board boots it with
Debian's 4kc-malta kernel: /init hands over to /sbin/init, which mounts,
places the fixture files, and runs the start links. The check reads the
console on the first UART (ttyS0), types its commands into the console's
shell, and at the end powers the board off.

The serial ports: ttyS0 (UART 1, I/O 0x3F8) is the console; ttyS1 (UART 2,
I/O 0x2F8) is the gateway's port, whose far end is a file here, standing for
a field device that never answers; ttyS2 (the board's third UART) is unused.

On failure the console log stays in BUILD/target-boot.console.log.
"""

import glob
import json
import os
import pathlib
import re
import subprocess
import time

import pytest

from boot_lib import Board, board_tree, image_archive, initrd_for_emulator

TOP = pathlib.Path(os.environ.get("QELM_TOP") or pathlib.Path(__file__).resolve().parents[2])
BUILD = pathlib.Path(os.environ.get("QELM_BUILD") or TOP / "build-mipsel")
ROOTFS = BUILD / "rootfs"
LAYERS = TOP / "tests" / "layers"
DEBS = TOP / "build-mipsel" / "debs"
CONSOLE_LOG = BUILD / "target-boot.console.log"

BOOT_TIMEOUT = 300

# The start and kill links of the router, in their run order.
START_ORDER = """
	S00sysfixtime S00urngd S10boot S10system S11sysctl S12log S12rpcd
	S19dnsmasq S19dropbear S19firewall S19mwan3 S20network S35odhcpd S40fstab
	S50cron S50qelm_modems S50uhttpd S54periodic_reboot S60xl2tpd S75ser2net
	S80cellulard S80ipsec-status S80modbus-rtu-to-tcp S80ucitrack S81board_info
	S90ipsec S90ledman S94gpio_switch S95done S95ping_reboot S96led S98sysntpd
	S99bootcount S99set-irq-affinity S99urandom_seed""".split()
KILL_ORDER = """
	K10gpio_switch K10ipsec K10periodic_reboot K10ping_reboot K10ser2net
	K15ledman K20cellulard K20ipsec-status K20modbus-rtu-to-tcp K50dropbear
	K85odhcpd K89log K90boot K90network K90sysfixtime K90umount""".split()
GATEWAY_CONFIG = """
config global 'global'
	option enabled '1'

config modbus_rtu_to_tcp
	option dbglvl '2'
	option logname 'mbus.log'
	option ttyport '/dev/ttyS1'
	option ttyspeed '9600'
	option ttymode '8N1'
	option trxcntl '0'
	option serveraddr '0.0.0.0'
	option serverport '1502'
	option maxconn '32'
	option maxtry '3'
	option conntimeout '60'
	option rqstpause '100'
	option respwait '500'
"""

BOARD_INFO = ('{ "mac_internal": "488F5A102019", "serial_number": "HFB08DT4QK7", '
	'"mac_wan": "488F5A10201B", "board_version": "r2", "mac_lan": "488F5A10201A" }')
RELEASE = {"distribution": "Qelm", "version": "21.01.1", "revision": "r11063-85e04e9f46",
	"target": "ramips/mt7621", "description": "Qelm 21.01.1 20210125_0519 "}
NO_MODEMS = {"LTE1": {"product": "Not Found"}, "LTE2": {"product": "Not Found"}}

# Read holding register 0 of unit 1: the TCP request, the RTU frame the
# gateway sends on the serial line, and its answer when the unit is silent
# (exception 0x0B, the target device failed to respond).
MODBUS_REQUEST = bytes.fromhex("000100000006" "010300000001")
RTU_FRAME = bytes.fromhex("010300000001840A")
GATEWAY_EXCEPTION = bytes.fromhex("000100000003" "01830B")


def kernel():
	found = sorted(glob.glob(str(DEBS / "kernel" / "boot" / "vmlinuz-*-4kc-malta")))
	assert found, "no kernel of the emulated board in %s (run tools/setup)" % DEBS
	return found[-1]


@pytest.fixture(scope="module")
def board(request, tmp_path_factory):
	assert (ROOTFS / "sbin" / "init").exists(), "no target tree at %s (run make rootfs-target)" % ROOTFS
	work = tmp_path_factory.mktemp("target-boot")
	# The VT-47's LED class tree, derived from its compiled device tree.
	leds = work / "leds"
	subprocess.run([str(TOP / "tools" / "boardfix.py"), "leds", str(BUILD / "board" / "vt-47.dtb"), str(leds)],
		check=True)
	layers = [LAYERS / n for n in ("modem-none", "factory-vt47")] + [leds]
	tree = board_tree(ROOTFS, str(work), layers, {
		"/etc/sandbox/board_name": "talvec,vt-47\n",
		"/etc/config/modbus-rtu-to-tcp": GATEWAY_CONFIG,
	})
	initrd = work / "initrd.cpio"
	initrd.write_bytes(initrd_for_emulator(image_archive(tree)))
	b = Board(kernel(), initrd, CONSOLE_LOG, work / "uart2")
	b.uart2 = work / "uart2"
	b.start()
	try:
		b.console.wait_for(r"^boot: boot done$", BOOT_TIMEOUT)
		b.boot_time = time.monotonic() - b.started
		b.console.wait_for(r"^Please press Enter to activate this console\.$", 60)
		b.console.send("\n")
		# Kernel messages stay off the console from here on.
		status, _ = b.console.run("dmesg -n 1")
		assert status == 0
		status, uptime = b.console.run("cut -d ' ' -f 1 /proc/uptime")
		print("\nboot check: start links done %.1f s after the emulator started, "
			"console up at kernel uptime %s s" % (b.boot_time, uptime.strip()))
		yield b
	finally:
		b.stop()
		if request.session.testsfailed:
			print("boot check: console log in %s" % CONSOLE_LOG)
		else:
			CONSOLE_LOG.unlink()


def sh(board, cmd, timeout=60):
	status, out = board.console.run(cmd, timeout)
	assert status == 0, "%s: status %d\n%s" % (cmd, status, out)
	return out


def poll(fn, timeout=30, step=0.5):
	deadline = time.monotonic() + timeout
	while True:
		v = fn()
		if v or time.monotonic() > deadline:
			return v
		time.sleep(step)


def links(board, kind):
	return [l for l in sh(board, "ls -1 /etc/rc.d").split() if l.startswith(kind)]


def test_start_links_ran_in_order(board):
	ran = re.findall(r"^boot: (S\d\d\S+) boot$", board.console.text, re.M)
	assert links(board, "S") == sorted(START_ORDER)
	assert ran == START_ORDER
	assert not re.search(r"^boot: .* ended with status", board.console.text, re.M)


def test_early_boot(board):
	assert "Trying to unpack rootfs image as initramfs" in board.console.text
	assert "Initramfs unpacking failed" not in board.console.text
	assert sh(board, "cat /tmp/sysinfo/board_name; readlink /var") == "talvec,vt-47\ntmp\n"
	mounts = {tuple(l.split()[1:3]) for l in sh(board, "cat /proc/mounts").splitlines()}
	assert {("/proc", "proc"), ("/sys", "sysfs"), ("/dev", "devtmpfs"), ("/dev/pts", "devpts"),
		("/tmp", "tmpfs")} <= mounts
	# The emulated board has no flash: /dev/mtd2 is the fixture's factory
	# data. Its LEDs are the fixture's too, on a RAM disk over the kernel's.
	assert sh(board, "head -c 4 /dev/mtd2") == "Hard"
	leds = sh(board, "ls -1 /sys/class/leds").split()
	assert leds == sh(board, "ls -1 /sys/devices/platform/leds/leds").split()
	assert len(leds) == 9 and "vt-47:green:usr" in leds


def test_bus_and_cellular_status(board):
	objects = sh(board, "ubus list").split()
	assert {"service", "network", "cellular", "ipsec-status"} <= set(objects)
	assert json.loads(sh(board, "cat /var/qelm_modems.json")) == NO_MODEMS
	reply = json.loads(sh(board, "ubus call cellular status"))
	assert json.loads(reply["message"]) == []


def test_board_information_from_the_factory_data(board):
	assert sh(board, "cat /var/qelm_board_info.json") == BOARD_INFO


def instances(board):
	services = json.loads(sh(board, "ubus call service list"))
	return {name: [i for i in s.get("instances", {}).values() if i.get("running")]
		for name, s in services.items()}


def test_led_manager_and_gateway_run(board):
	running = instances(board)
	for name in ("cellulard", "ledman", "modbus-rtu-to-tcp", "ipsec-status"):
		assert len(running.get(name, [])) == 1, name
	# The LED manager asks the cellular status daemon over the bus.
	assert poll(lambda: "ledman: Callback received:" in sh(board, "logread"))
	# The gateway holds the second UART and serves Modbus TCP on it: the
	# network daemon's stand-in sets up no kernel interface, so the loopback
	# is brought up here.
	pid = running["modbus-rtu-to-tcp"][0]["pid"]
	assert "/dev/ttyS1" in sh(board, "ls -l /proc/%d/fd" % pid)
	octal = "".join("\\%03o" % c for c in MODBUS_REQUEST)
	out = sh(board, "ip link set lo up && printf '%s' | nc -w 5 127.0.0.1 1502 | od -An -tx1" % octal)
	assert bytes.fromhex(out.replace("\n", " ")) == GATEWAY_EXCEPTION
	assert poll(lambda: board.uart2.read_bytes().startswith(RTU_FRAME), 10)


def test_system_board_reports_the_release(board):
	reply = json.loads(sh(board, "ubus call system board"))
	assert reply["board_name"] == "talvec,vt-47"
	assert reply["release"] == RELEASE


def test_orphans_are_reaped(board):
	# The shell that started it ends at once: the sleep is handed to the init.
	pid = int(sh(board, "sh -c 'sleep 1 >/dev/null 2>&1 & echo $!'"))
	assert poll(lambda: sh(board, "[ -e /proc/%d ] || echo gone" % pid).strip() == "gone", 30)


def test_clean_shutdown_runs_the_kill_links(board):
	assert links(board, "K") == sorted(KILL_ORDER)
	start = len(board.console.text)
	board.console.send("poweroff\n")
	assert board.wait(120) == 0
	board.console.close()
	text = board.console.text[start:]
	# The shell's prompt (with its line editing's escape sequence) may come
	# before a note, on the same line.
	ran = re.findall(r"boot: (K\d\d\S+) shutdown$", text, re.M)
	assert ran == KILL_ORDER
	assert re.search(r"boot: poweroff requested$(.|\n)*^boot: halted$(.|\n)*^init: poweroff$", text, re.M)
	assert "reboot: Power down" in text
	assert not re.search(r"^boot: .* ended with status", text, re.M)
