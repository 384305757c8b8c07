"""The one-shot start scripts qelm_modems (S50) and board_info (S81), and both at boot."""

import json

import pytest

import sandbox
from routerlib import INVENTORY, SETTLED_FIREWALL, cellular

MTD2 = sandbox.LAYERS / "factory-vt47" / "dev" / "mtd2"
BOARD_FILE = ('{ "mac_internal": "488F5A102019", "serial_number": "HFB08DT4QK7", "mac_wan": "488F5A10201B", '
	'"board_version": "r2", "mac_lan": "488F5A10201A" }')


@pytest.fixture
def mtd2(tmp_path):
	"""A copy of the factory-vt47 block to bind as /dev/mtd2."""
	p = tmp_path / "mtd2"
	p.write_bytes(MTD2.read_bytes())
	return {"mtd2": p}


@pytest.mark.parametrize("action,runs", [("boot", 1), ("start", 1), ("stop", 1), ("reload", 1), ("restart", 2)])
def test_each_action_runs_the_program(router, mtd2, action, runs):
	r = router(["modem-none"], firewall=SETTLED_FIREWALL, devs=mtd2)
	res = r.sb.exec(["/etc/init.d/qelm_modems", action])
	assert (res.returncode, res.stderr) == (0, "")
	assert res.stdout.count("Network restart not required\n") == runs
	res = r.sb.exec(["/etc/init.d/board_info", action])
	assert (res.returncode, res.stderr) == (0, "")
	assert res.stdout.count("488F5A10201B\nHFB08DT4QK7\nr2") == runs
	assert r.sb.read("/var/qelm_board_info.json") == BOARD_FILE


def test_restart_runs_the_inventory_twice(router):
	r = router(["modem-ec2x-lte1"])
	res = r.sb.exec(["/etc/init.d/qelm_modems", "restart"])
	assert res.returncode == 0
	lines = res.stdout.splitlines()
	assert lines.count(r.sb.read(INVENTORY)) == 2
	assert lines.count("restarting network") == 1 and lines.count("Network restart not required") == 1
	assert r.calls() == ["restart {}"]


def rc_links(r):
	out = r.sb.exec("cd /etc/rc.d && for l in *; do echo \"$l $(readlink \"$l\")\"; done").stdout
	return [l for l in out.splitlines() if "qelm_modems" in l or "board_info" in l]


def test_only_start_links(router):
	r = router(bus=False)
	shipped = ["S50qelm_modems ../init.d/qelm_modems", "S81board_info ../init.d/board_info"]
	assert rc_links(r) == shipped
	for script in ("qelm_modems", "board_info"):
		assert r.sb.exec(["/etc/init.d/" + script, "enabled"]).returncode == 0
	# Disabling board_info removes its start link alone; enabling brings it back, still without a kill link.
	assert r.sb.exec(["/etc/init.d/board_info", "disable"]).returncode == 0
	assert rc_links(r) == shipped[:1]
	assert r.sb.exec(["/etc/init.d/board_info", "enabled"]).returncode != 0
	assert r.sb.exec(["/etc/init.d/board_info", "enable"]).returncode == 0
	assert r.sb.exec(["/etc/init.d/qelm_modems", "enable"]).returncode == 0
	assert rc_links(r) == shipped


def test_boot_writes_both_files(router, mtd2):
	r = router(["modem-ec2x-lte1"], network=None, devs=mtd2, boot=True)
	record = json.loads(r.sb.read(INVENTORY))
	assert record["LTE1"]["at"] == "ttyUSB3" and record["LTE2"] == {"product": "Not Found"}
	assert r.show("network.LTE1") == cellular("LTE1", "ttyUSB2")
	assert r.wan_zones() == ["'wan wan6 LTE1 LTE2'"]
	assert r.sb.read("/var/qelm_board_info.json") == BOARD_FILE
