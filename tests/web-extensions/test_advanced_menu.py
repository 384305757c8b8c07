"""The advanced menu mode: the two `luci` methods on the bus and through the
web gateway, their grants, the flag file and the caches; the gated menu
entries (menu-file dependencies with the stale tree cache, Switch by the
network controller)."""

import json
import re

import pytest

import sandbox
import web
import webext_lib
from webext_lib import Client, FLAG

NETWORK = """
config interface 'loopback'
	option ifname 'lo'
	option proto 'static'
	option ipaddr '127.0.0.1'
	option netmask '255.0.0.0'

config interface 'lan'
	option ifname 'eth0.1'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'

config switch
	option name 'switch0'
	option reset '1'
	option enable_vlan '1'
"""

VIEWER_PASSWORD = "viewer-secret"

# A login that holds the web interface's group for reading only.
RPCD = """
config rpcd 'rpcd_main'
	option socket '/var/run/ubus.sock'
	option timeout '30'

config login
	option username 'root'
	option password '$p$root'
	list read '*'
	list write '*'

config login
	option username 'viewer'
	option password '%s'
	list read 'luci-access'
"""

GATED = ["admin/status/dmesg", "admin/status/processes", "admin/system/startup", "admin/system/mounts",
	"admin/system/leds", "admin/network/switch"]
MENU_FILE_GATED = GATED[:5]
ALWAYS = ["admin/status/overview", "admin/status/syslog", "admin/system/system", "admin/system/flash",
	"admin/network/interfaces", "admin/network/dhcp", "admin/network/hosts", "admin/network/routes",
	"admin/network/diagnostics"]
DENIED = -32002


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	tmp = tmp_path_factory.mktemp("menu")
	s = webext_lib.boot(tmp, files={"/etc/config/network": NETWORK,
		"/etc/config/rpcd": RPCD % web.password_hash(VIEWER_PASSWORD, "$1$")})
	yield s
	s.stop()


@pytest.fixture
def off(sb):
	"""Mode off, caches gone, before and after the test."""
	def reset():
		sb.exec("rm -rf /var/advanced_menu /tmp/luci-* /tmp/keep /tmp/target", check=True)
	reset()
	yield
	sb.exec("umount /var/advanced_menu/busy /tmp/luci-busy/m 2>/dev/null; true")
	reset()


def bus(sb, method, args=None):
	r = sb.exec("ubus call luci %s '%s'" % (method, json.dumps(args or {})))
	return r.returncode, (json.loads(r.stdout) if r.stdout.strip() else None)


def flag_kind(sb):
	return sb.exec("if [ -L %s ]; then echo link; elif [ -d %s ]; then echo dir; elif [ -f %s ]; then echo file;"
		" elif [ -e %s ]; then echo other; else echo none; fi" % ((FLAG,) * 4)).stdout.strip()


def test_methods_on_the_bus_and_the_gateway(sb, off):
	root = webext_lib.bus_login(sb)
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": False})
	assert webext_lib.call(sb, root, "luci", "isAdvancedMenuEnabled") == [0, {"result": False}]
	# toggles through the gateway and on the bus alternate
	assert webext_lib.call(sb, root, "luci", "toggleAdvancedMenu") == [0, {"result": True}]
	assert flag_kind(sb) == "file"
	assert sb.read(FLAG) == ""
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": True})
	assert bus(sb, "toggleAdvancedMenu") == (0, {"result": True})
	assert flag_kind(sb) == "none"
	assert webext_lib.call(sb, root, "luci", "isAdvancedMenuEnabled") == [0, {"result": False}]
	# both take no arguments
	assert webext_lib.call(sb, root, "luci", "toggleAdvancedMenu", {"on": True}) == [2]
	assert webext_lib.call(sb, root, "luci", "isAdvancedMenuEnabled", {"x": 1}) == [2]
	assert flag_kind(sb) == "none"
	# the platform's own methods stay in the same object
	assert "getInitList" in sb.exec("ubus -v list luci").stdout


def test_grants(sb, off):
	viewer = web.login(sb, "viewer", VIEWER_PASSWORD)
	assert webext_lib.call(sb, viewer, "luci", "isAdvancedMenuEnabled") == [0, {"result": False}]
	with pytest.raises(web.RpcError) as e:
		webext_lib.call(sb, viewer, "luci", "toggleAdvancedMenu")
	assert e.value.code == DENIED
	assert flag_kind(sb) == "none"
	with pytest.raises(web.RpcError) as e:
		webext_lib.call(sb, web.Session({"ubus_rpc_session": web.UNAUTHENTICATED}), "luci", "isAdvancedMenuEnabled")
	assert e.value.code == DENIED
	# the board information file and the cellular status are granted for reading
	sb.exec("printf '%s' '{ \"serial_number\": \"HFB08DT4QK7\" }' >/var/qelm_board_info.json", check=True)
	r = webext_lib.call(sb, viewer, "file", "read", {"path": "/var/qelm_board_info.json"})
	assert r == [0, {"data": '{ "serial_number": "HFB08DT4QK7" }'}]
	assert sb.exec("ubus list cellular").returncode != 0 or \
		webext_lib.call(sb, viewer, "cellular", "status")[0] == 0
	root = webext_lib.bus_login(sb)
	access = webext_lib.call(sb, root, "session", "access",
		{"ubus_rpc_session": viewer.sid, "scope": "ubus", "object": "cellular", "function": "status"})
	assert access == [0, {"access": True}]
	assert webext_lib.call(sb, viewer, "file", "read", {"path": "/etc/shadow"}) == [6]


def test_toggle_deletes_the_caches_without_following_links(sb, off):
	sb.exec("mkdir -p /tmp/luci-modulecache/sub /tmp/luci-extra /tmp/keep /tmp/other"
		" && : >/tmp/luci-indexcache && : >/tmp/luci-indexcache.0123.json && : >/tmp/luci-modulecache/sub/x"
		" && : >/tmp/keep/precious && ln -s /tmp/keep /tmp/luci-extra/into-keep && ln -s /tmp/keep /tmp/luci-link"
		" && : >/tmp/other/luci-not-top", check=True)
	assert bus(sb, "toggleAdvancedMenu") == (0, {"result": True})
	assert sb.exec("ls -d /tmp/luci-* 2>/dev/null").stdout == ""
	assert sb.exists("/tmp/keep/precious") and sb.exists("/tmp/other/luci-not-top")


def test_a_link_at_the_flag_is_removed_not_followed(sb, off):
	sb.exec(": >/tmp/target && ln -s /tmp/target %s" % FLAG, check=True)
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": True})
	assert bus(sb, "toggleAdvancedMenu") == (0, {"result": True})
	assert flag_kind(sb) == "none"
	assert sb.exists("/tmp/target")
	# a dangling link counts as an entry too
	sb.exec("ln -s /tmp/nowhere %s" % FLAG, check=True)
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": True})
	assert bus(sb, "toggleAdvancedMenu") == (0, {"result": True})
	assert flag_kind(sb) == "none" and not sb.exists("/tmp/nowhere")


def test_failures_report_false_and_cache_failures_only_log(sb, off):
	# a directory at the flag with a mount point inside cannot be removed
	sb.exec("mkdir -p %s/busy && mount -t tmpfs none %s/busy" % (FLAG, FLAG), check=True)
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": True})
	assert bus(sb, "toggleAdvancedMenu") == (0, {"result": False})
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": True})
	sb.exec("umount %s/busy && rm -rf %s" % (FLAG, FLAG), check=True)
	# a cache that cannot be deleted does not change the answer
	sb.exec("mkdir -p /tmp/luci-busy/m && mount -t tmpfs none /tmp/luci-busy/m && : >/tmp/luci-indexcache", check=True)
	assert bus(sb, "toggleAdvancedMenu") == (0, {"result": True})
	assert flag_kind(sb) == "file"
	assert not sb.exists("/tmp/luci-indexcache")
	assert sb.exists("/tmp/luci-busy/m")


def menu_links(client, page="/admin/status/overview"):
	"""The pages the side menu offers: the satisfied, titled admin/SECTION/PAGE
	entries of the session's menu tree, which the theme's header embeds."""
	r = client.get(page)
	assert r.status == 200, r
	tree = json.loads(re.search(r'<script type="application/json" id="menu-tree">(.*?)</script>', r.text).group(1))

	def shown(node):
		return {name: n for name, n in node.get("children", {}).items() if n.get("satisfied") and n.get("title")}
	return {"admin/%s/%s" % (s, p) for s, sec in shown(tree["children"]["admin"]).items() for p in shown(sec)}


def status(client, path):
	return client.get("/" + path).status


def test_menu_off_on_and_the_flag_by_hand(sb, off):
	c = Client(sb).login()
	links = menu_links(c)
	assert links >= set(ALWAYS)
	assert not links & set(GATED)
	assert [status(c, p) for p in GATED] == [404] * 6
	assert status(c, "admin/network/wireless") == 404, "no wireless device"

	root = webext_lib.bus_login(sb)
	assert webext_lib.call(sb, root, "luci", "toggleAdvancedMenu") == [0, {"result": True}]
	links = menu_links(c)
	assert links >= set(ALWAYS) | set(GATED)
	assert [status(c, p) for p in GATED] == [200] * 6

	assert webext_lib.call(sb, root, "luci", "toggleAdvancedMenu") == [0, {"result": True}]
	assert not menu_links(c) & set(GATED)

	# the flag made by hand: the controller's gate follows at once, the menu
	# files' entries only once the tree cache built before is gone
	sb.exec(": >" + FLAG, check=True)
	links = menu_links(c)
	assert "admin/network/switch" in links
	assert not links & set(MENU_FILE_GATED)
	assert status(c, "admin/status/dmesg") == 404
	sb.exec("rm -rf /tmp/luci-*", check=True)
	assert menu_links(c) >= set(GATED)
	assert status(c, "admin/status/dmesg") == 200


def test_a_directory_at_the_flag(sb, off):
	c = Client(sb).login()
	sb.exec("mkdir " + FLAG, check=True)
	assert bus(sb, "isAdvancedMenuEnabled") == (0, {"result": True})
	links = menu_links(c)
	assert "admin/network/switch" in links
	assert not links & set(MENU_FILE_GATED), "the menu files want a regular file"
	assert status(c, "admin/status/processes") == 404


def test_no_switch_section_no_switch_page(sb, off):
	c = Client(sb).login()
	sb.exec("uci delete network.@switch[0] && uci commit network", check=True)
	try:
		for _ in range(2):
			assert "admin/network/switch" not in menu_links(c)
			assert status(c, "admin/network/switch") == 404
			assert bus(sb, "toggleAdvancedMenu") == (0, {"result": True})
	finally:
		sb.exec("uci add network switch >/dev/null && uci set network.@switch[0].name=switch0 && uci commit network",
			check=True)
