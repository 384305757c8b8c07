"""The page utility module on the router: the firewall helpers stage their
changes in the web session (nothing is committed until the session's apply),
and the memory figures come from the system bus and BusyBox's free."""

import json

import pytest

import web
import webext_lib

# Runs the module inside a request of the session given as the first
# argument, as a page would, and prints the results as JSON.
SCRIPT = r"""
package.path = "/usr/lib/lua/?.lua;" .. package.path
local disp = require "luci.dispatcher"
disp.context.authsession = arg[1]
local jsonc = require "luci.jsonc"
local zor = require "luci.util_zor"
local esp = { name = "Allow-IPsec-ESP", vpn_type = "IPsec", target = "ACCEPT", src = "wan", proto = "esp" }
if arg[2] == "enable" then
	zor.enable_vpn_firewall("IPsec", "vpn", { name = "vpn", input = "ACCEPT" }, esp)
	zor.enable_vpn_firewall("IPsec", nil, nil, esp)
elseif arg[2] == "disable" then
	zor.disable_vpn_firewall("IPsec")
elseif arg[2] == "memory" then
	print(jsonc.stringify(zor.memory_usage()))
end
"""


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	s = webext_lib.boot(tmp_path_factory.mktemp("zor"), files={"/root/zor.lua": SCRIPT})
	yield s
	s.stop()


def zor(sb, sid, what):
	return sb.exec(["lua", "/root/zor.lua", sid, what], check=True).stdout


def changes(sb, session):
	r = webext_lib.call(sb, session, "uci", "changes", {"config": "firewall"})
	assert r[0] == 0
	return r[1]["changes"]


def test_firewall_changes_join_the_session(sb):
	before = sb.read("/etc/config/firewall")
	session = webext_lib.bus_login(sb)
	zor(sb, session.sid, "enable")
	staged = changes(sb, session)
	adds = [c for c in staged if c[0] == "add"]
	assert [c[2] for c in adds] == ["zone", "forwarding", "forwarding", "rule"], staged
	assert sb.read("/etc/config/firewall") == before, "nothing committed"
	# another session sees none of it
	other = webext_lib.bus_login(sb)
	assert changes(sb, other) == []
	zor(sb, session.sid, "disable")
	rule = adds[3][1]
	assert ["set", rule, "enabled", "0"] in changes(sb, session)
	# the session's apply commits it with the page's own changes
	assert webext_lib.call(sb, session, "uci", "apply", {"rollback": False}) == [0]
	assert sb.exec("uci -q get firewall.@rule[-1].name").stdout.strip() == "Allow-IPsec-ESP"
	assert sb.exec("uci -q get firewall.@rule[-1].enabled").stdout.strip() == "0"
	assert sb.exec("uci -q get firewall.@zone[-1].name").stdout.strip() == "vpn"


def test_memory_figures(sb):
	session = webext_lib.bus_login(sb)
	m = json.loads(zor(sb, session.sid, "memory"))
	info = json.loads(sb.exec("ubus call system info", check=True).stdout)
	mem_line = [l.split() for l in sb.exec("free", check=True).stdout.splitlines() if l.startswith("Mem:")][0]
	assert m["ram_total"] == pytest.approx(info["memory"]["total"] / 1048576, abs=0.01)
	# the available memory alone (the kernel's figure moves a little between reads)
	assert m["ram_free"] == pytest.approx(int(mem_line[6]) / 1024, rel=0.05)
	assert float(m["ram_used"]) == pytest.approx(m["ram_total"] - m["ram_free"], abs=0.02)
	assert float(m["ram_percentage"]) == pytest.approx(100 * float(m["ram_used"]) / m["ram_total"], abs=0.05)
	assert m["ram_percentage"] == "%.2f" % float(m["ram_percentage"])
	# no overlay on a system that runs from RAM
	assert (m["flash_used"], m["flash_total"], m["flash_percentage"]) == (0, 0, "0.00")


def test_programs_of_busybox_run_by_their_names(sb):
	"""Pages run BusyBox's programs (tar, rm, logread, ps, reboot) by their
	paths, which are links to one multi-call program: each is granted and
	runs as itself, and the grants open no other applet (the shell)."""
	session = webext_lib.bus_login(sb)
	r = webext_lib.call(sb, session, "file", "exec", {"command": "/bin/tar", "params": ["--help"]})
	assert r[0] == 0 and "tar" in r[1].get("stdout", "") + r[1].get("stderr", "")
	r = webext_lib.call(sb, session, "file", "exec", {"command": "/bin/ps", "params": ["w"]})
	assert r[0] == 0 and "PID" in r[1]["stdout"]
	for shell in ("/bin/sh", "/bin/busybox", "/bin/ash"):
		assert webext_lib.call(sb, session, "file", "exec", {"command": shell, "params": ["-c", "id"]}) == [6]
