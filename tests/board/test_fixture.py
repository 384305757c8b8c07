"""The sandbox's board fixture (tools/sandbox --board): what it derives from
a compiled device tree matches the blob as fdtget reads it, /proc keeps
working under the added /proc/mtd, and eth0 takes the factory address only
when that is a valid unicast address."""

import subprocess
import sys

import pytest

import sandbox

sys.path.insert(0, str(sandbox.TOP / "tests" / "board_info"))
from factory_block import factory_block  # noqa: E402


def fdtget(dtb, *args):
	return subprocess.run(["fdtget", "-t", "s", str(dtb)] + list(args), capture_output=True, text=True,
		check=True).stdout.strip()


def blob_leds(board):
	dtb = sandbox.BOARDS / (board + ".dtb")
	nodes = subprocess.run(["fdtget", "-l", str(dtb), "/leds"], capture_output=True, text=True,
		check=True).stdout.split()
	return [fdtget(dtb, "/leds/" + n, "label") for n in nodes]


@pytest.mark.parametrize("board", ["vt-47", "vt-26"])
def test_led_tree_and_board_name_follow_the_blob(board):
	dtb = sandbox.BOARDS / (board + ".dtb")
	r = sandbox.run("ls /sys/class/leds; echo ===; ls /sys/devices/platform/leds/leds; echo ===; "
		"cat /tmp/sysinfo/board_name /tmp/sysinfo/model; echo ===; "
		"cd /sys/class/leds && for l in *; do cat \"$l/trigger\" \"$l/brightness\"; done | sort -u; echo ===; "
		"tr '\\0' ' ' </proc/device-tree/compatible", board=board)
	assert r.returncode == 0, r.stderr
	links, devices, sysinfo, attrs, compatible = r.stdout.split("===\n")
	assert sorted(links.split()) == sorted(devices.split()) == sorted(blob_leds(board))
	assert sysinfo.splitlines() == [fdtget(dtb, "/", "compatible").split()[0], fdtget(dtb, "/", "model")]
	assert attrs.splitlines() == ["0", "[none] timer netdev"]
	assert compatible.split() == fdtget(dtb, "/", "compatible").split()


def test_proc_mtd_and_flash_devices(tmp_path):
	block = tmp_path / "mtd2"
	block.write_bytes(factory_block("488F5A102019", "HFB08DT4QK7", "r2"))
	r = sandbox.run("cat /proc/mtd; for n in 0 1 2 3 4 5 6; do "
		"echo \"$n $(wc -c </dev/mtd$n) $(wc -c </dev/mtdblock$n) $(head -c 1 /dev/mtd$n | od -An -tx1)\"; done; "
		"cmp /dev/mtd2 /dev/mtdblock2 && echo same", board="vt-47", devs={"mtd2": block})
	assert r.returncode == 0, r.stderr
	lines = r.stdout.splitlines()
	assert lines[:8] == [
		"dev:    size   erasesize  name",
		'mtd0: 00040000 00001000 "RouterBoot"',
		'mtd1: 0000f000 00001000 "bootloader1"',
		'mtd2: 00001000 00001000 "hard_config"',
		'mtd3: 0000f000 00001000 "bootloader2"',
		'mtd4: 00001000 00001000 "soft_config"',
		'mtd5: 00001000 00001000 "bios"',
		'mtd6: 00fc0000 00001000 "firmware"',
	]
	# sizes; erased flash reads 0xFF, the factory block starts with "Hard",
	# the 16 MiB partition is sparse
	assert [l.split() for l in lines[8:15]] == [
		["0", "262144", "262144", "ff"], ["1", "61440", "61440", "ff"], ["2", "4096", "4096", "48"],
		["3", "61440", "61440", "ff"], ["4", "4096", "4096", "ff"], ["5", "4096", "4096", "ff"],
		["6", "16515072", "16515072", "00"]]
	assert lines[15] == "same"


def test_proc_keeps_working():
	r = sandbox.run("""
		sleep 30 & pid=$!
		ls /proc | grep -qx "$pid" && echo listed
		[ -d /proc/$pid ] && tr '\\0' ' ' </proc/$pid/cmdline && echo
		pidof sleep
		ps -o pid,args | grep -c "^ *$pid sleep 30"
		kill $pid; wait $pid
		[ -e /proc/$pid ] || echo gone
		readlink /proc/self/exe
		echo through-fd >/proc/self/fd/1
		echo 1 >/proc/sys/net/ipv4/ip_forward && cat /proc/sys/net/ipv4/ip_forward
		grep -c . /proc/self/mounts >/dev/null && echo mounts
		echo piped | cat /dev/stdin
		grep -q '^MemTotal:' /proc/meminfo && echo meminfo
	""", board="vt-47")
	assert r.returncode == 0, r.stderr
	lines = r.stdout.splitlines()
	assert lines[0] == "listed" and lines[1] == "sleep 30 "
	assert lines[2].isdigit() and lines[3] == "1"
	assert lines[4:] == ["gone", "/bin/busybox", "through-fd", "1", "mounts", "piped", "meminfo"]


# factory bytes at offset 0x10, address of eth0 (None: the kernel's own)
MACS = [
	("488F5A102019", "48:8f:5a:10:20:1a"),
	("488F5A1020FF", "48:8f:5a:10:20:00"),
	("01005E102019", None),                 # multicast
	("000000000000", None),                 # unset
	("FFFFFFFFFFFF", None),                 # erased
]


@pytest.mark.parametrize("factory,expected", MACS, ids=[m[0] for m in MACS])
def test_eth0_takes_a_valid_factory_address(tmp_path, factory, expected):
	block = tmp_path / "mtd2"
	block.write_bytes(factory_block(factory, "X", "r2"))
	r = sandbox.run("ip -o link show dev eth0; cat /sys/class/net/eth0/address", board="vt-47",
		devs={"mtd2": block})
	assert r.returncode == 0, r.stderr
	link, address = r.stdout.splitlines()
	words = link.split()
	actual = words[words.index("link/ether") + 1]
	assert address == actual
	if expected:
		assert actual == expected
	else:
		first = int(actual[:2], 16)
		assert first & 1 == 0 and first & 2 == 2           # random: unicast, locally administered
		assert actual.replace(":", "") != factory.lower()


def test_without_factory_data_the_flash_is_erased():
	r = subprocess.run([str(sandbox.SANDBOX), "--root", str(sandbox.ROOTFS), "--board",
		str(sandbox.BOARDS / "vt-26.dtb"), "--", "sh", "-c", "od -An -tx1 -j16 -N6 /dev/mtd2; "
		"cat /sys/class/net/eth0/address"], capture_output=True, text=True)
	assert r.returncode == 0, r.stderr
	lines = r.stdout.splitlines()
	assert lines[0].split() == ["ff"] * 6
	assert int(lines[1][:2], 16) & 2 == 2


def test_bad_blob_is_refused(tmp_path):
	bad = tmp_path / "bad.dtb"
	bad.write_bytes(b"\0" * 64)
	r = subprocess.run([str(sandbox.SANDBOX), "--root", str(sandbox.ROOTFS), "--board", str(bad), "--", "true"],
		capture_output=True, text=True)
	assert r.returncode == 125 and "not a device tree blob" in r.stderr
