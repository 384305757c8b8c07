"""The service manager's bus object `system`: board and info."""

import json
import os
import time

import pytest

from sandbox import Sandbox, layer

RELEASE = """DISTRIB_ID='Qelm'
DISTRIB_RELEASE='21.01.1'
DISTRIB_REVISION='r11306-c4a6851c72'
DISTRIB_TARGET='ramips/mt7621'
DISTRIB_ARCH='mipsel_24kc'
DISTRIB_DESCRIPTION='Qelm 21.01.1 r11306-c4a6851c72'
DISTRIB_TAINTS=''
"""


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	files = {
		"/etc/openwrt_release": RELEASE,
		"/var/sysinfo/model": "Talvec VT-47\n",
		"/etc/config/system": "\nconfig system\n\toption hostname 'Qelm'\n\toption timezone '<+0530>-5:30'\n",
	}
	with Sandbox(layers=[layer(tmp_path_factory.mktemp("system"), files)], boot=True) as s:
		yield s


def call(sb, method):
	r = sb.exec(["ubus", "call", "system", method])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout)


def test_board(sb):
	b = call(sb, "board")
	assert b["hostname"] == "Qelm"
	assert b["model"] == "Talvec VT-47"
	assert b["board_name"] == "talvec,vt-47"
	assert b["kernel"] == os.uname().release
	assert b["system"]  # the host's processor here
	assert b["release"] == {"distribution": "Qelm", "version": "21.01.1", "revision": "r11306-c4a6851c72",
		"target": "ramips/mt7621", "description": "Qelm 21.01.1 r11306-c4a6851c72"}


def test_info(sb):
	i = call(sb, "info")
	# The local time of the system settings' zone, 5:30 east of UTC.
	assert abs(i["localtime"] - (time.time() + 5.5 * 3600)) < 120
	with open("/proc/uptime") as f:
		assert abs(i["uptime"] - float(f.read().split()[0])) < 120
	assert len(i["load"]) == 3 and all(isinstance(x, int) and x >= 0 for x in i["load"])
	mem = i["memory"]
	assert mem["total"] > mem["free"] > 0
	for key in ("shared", "buffered", "available", "cached"):
		assert isinstance(mem[key], int) and mem[key] >= 0


def test_board_without_release_file(tmp_path):
	with Sandbox(boot=True) as s:
		s.exec("rm -f /etc/openwrt_release")
		b = call(s, "board")
		assert "release" not in b and b["model"] == ""
