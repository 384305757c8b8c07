"""The Interfaces and System pages in Chromium, with the advanced menu mode
off and on: the interface list (edit dialog with the protocol's tabs,
restart, stop; add and delete only in the mode), the System page's tab
"Language and Style" (hidden while empty)."""

import json

import pytest

import browser
import sandbox
import web
import webext_lib
from browser import artifacts, view_ready  # noqa: F401 (artifacts: used by every test)
from webext_lib import advanced  # noqa: F401 (a fixture)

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

config interface 'wan'
	option ifname 'eth0.2'
	option proto 'dhcp'
"""

FIREWALL = """
config zone
	option name 'lan'
	list network 'lan'

config zone
	option name 'wan'
	list network 'wan'
	list network 'wan6'
"""


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	s = webext_lib.boot(tmp_path_factory.mktemp("pages"),
		files={"/etc/config/network": NETWORK, "/etc/config/firewall": FIREWALL})
	yield s
	s.stop()


br = browser.logged_in(webext_lib.ROOT_PASSWORD, router="sb")


def revert(sb, br, *packages):
	sid = br.js("return L.env.sessionid")
	for p in packages:
		sb.exec(["ubus", "call", "uci", "revert", json.dumps({"ubus_rpc_session": sid, "config": p})], check=True)


def row_actions(br):
	return br.js("var out = {}; document.querySelectorAll('#cbi-network-interface tr[data-name]').forEach(function(r) {"
		" out[r.getAttribute('data-name')] = Array.prototype.map.call(r.querySelectorAll('button[data-action]'),"
		" function(b) { return b.getAttribute('data-action'); }); }); return out;")


def status_text(br, name):
	return br.js("var r = document.querySelector('#cbi-network-interface tr[data-name=\"' + arguments[0] + '\"]');"
		" return r ? r.querySelector('.ifstatus').textContent : null;", name)


def shown_button(br, label):
	find = ("var l = arguments[0]; return Array.prototype.filter.call(document.querySelectorAll('button'),"
		" function(b) { return b.textContent == l && b.offsetParent; })[0] || null;")
	return br.wait(lambda d: br.js(find, label), what="the button " + label)


def test_interfaces_mode_off(br, sb):
	view_ready(br, "admin/network/interfaces")
	assert row_actions(br) == {"lan": ["restart", "stop", "edit"], "wan": ["restart", "stop", "edit"]}
	assert not br.finds("#iface-add")
	assert "Add new interface..." not in br.js("return document.body.textContent")
	assert br.text("#cbi-network-lan .ifproto") == "Protocol: Static address"


def test_edit_dialog_tabs_and_save(br, sb):
	view_ready(br, "admin/network/interfaces")
	br.find("#cbi-network-lan button[data-action=edit]").click()
	br.find(".modal .cbi-tabmenu")
	tabs = br.js("return Array.prototype.map.call(document.querySelectorAll('.modal .cbi-tabmenu li'),"
		" function(l) { return [l.textContent, l.style.display != 'none']; })")
	assert tabs == [["General Settings", True], ["Advanced Settings", True]]
	# the protocol module's fields, in its tabs
	panes = br.js("var out = {}; document.querySelectorAll('.modal [data-tab]').forEach(function(p) {"
		" if (p.tagName != 'LI') out[p.getAttribute('data-tab')] = Array.prototype.map.call("
		" p.querySelectorAll('[id^=\"cbid.network.lan.\"]'), function(e) { return e.id.split('.')[3]; }); });"
		" return out;")
	assert "ipaddr" in panes["general"] and "netmask" in panes["general"]
	assert "metric" in panes["advanced"]
	br.js("var e = document.getElementById('widget.cbid.network.lan.ipaddr'); e.value = '192.168.7.1';"
		" e.dispatchEvent(new Event('input', {bubbles: true})); e.dispatchEvent(new Event('change', {bubbles: true}));")
	br.find("#iface-save").click()
	br.wait(lambda d: not br.js("var m = document.getElementById('modal_overlay'); return m && m.style.display != 'none';"),
		what="the dialog closed")
	try:
		assert ["set", "lan", "ipaddr", "192.168.7.1"] in br.staged("network")
		assert "192.168.1.1" in sb.read("/etc/config/network"), "staged, not applied"
	finally:
		revert(sb, br, "network")


def test_stop_and_restart(br, sb):
	view_ready(br, "admin/network/interfaces")
	br.wait(lambda d: "Uptime" in (status_text(br, "lan") or ""), what="lan up")
	br.find("#cbi-network-lan button[data-action=stop]").click()
	br.wait(lambda d: status_text(br, "lan") == "Not connected", what="lan down")
	status = json.loads(sb.exec("ubus call network.interface.lan status", check=True).stdout)
	assert status["up"] is False
	br.find("#cbi-network-lan button[data-action=restart]").click()
	br.wait(lambda d: "Uptime" in (status_text(br, "lan") or ""), what="lan up again")
	assert json.loads(sb.exec("ubus call network.interface.lan status", check=True).stdout)["up"] is True


def test_add_and_delete_in_the_mode(br, sb, advanced):
	view_ready(br, "admin/network/interfaces")
	assert row_actions(br)["lan"] == ["restart", "stop", "edit", "delete"]
	add = br.find("#iface-add")
	assert (add.text, add.get_attribute("title")) == ("Add new interface...", "Add new interface...")
	try:
		add.click()
		br.find("#iface-new-name").send_keys("bad-name")
		br.find("#iface-create").click()
		br.wait(lambda d: br.text(".iface-new-error"), what="the refusal")
		br.js("document.getElementById('iface-new-name').value = 'lan'")
		br.find("#iface-create").click()
		br.wait(lambda d: "already used" in br.text(".iface-new-error"), what="the name taken")
		br.js("document.getElementById('iface-new-name').value = 'guest'")
		br.select(br.find("#iface-new-proto")).select_by_value("static")
		br.find("#iface-create").click()
		# the new interface is listed and its dialog opens
		br.wait(lambda d: "guest" in row_actions(br), what="the new row")
		br.find(".modal #cbid\\.network\\.guest\\.ipaddr")
		shown_button(br, "Dismiss").click()
		changes = br.staged("network")
		assert ["add", "guest", "interface"] in changes or ["set", "guest", "interface"] in changes, changes
		assert ["set", "guest", "proto", "static"] in changes

		# deleting wan drops it from its firewall zone as well
		br.js("window.confirm = function() { return true; }")
		br.find("#cbi-network-wan button[data-action=delete]").click()
		br.wait(lambda d: "wan" not in row_actions(br), what="the row gone")
		assert ["remove", "wan"] in br.staged("network")
		# the zone's list set anew without it (as a removal and the items added)
		fw = br.staged("firewall")
		zone = [c[1] for c in fw if c[:1] == ["remove"] and c[2:] == ["network"]]
		assert len(zone) == 1, fw
		items = [c[3] for c in fw if c[0] == "list-add" and c[1] == zone[0]]
		assert "wan6" in items and "wan" not in items
	finally:
		revert(sb, br, "network", "firewall")


def tabs(br):
	return br.js("return Array.prototype.map.call(document.querySelectorAll('#view .cbi-tabmenu li'),"
		" function(l) { return [l.textContent, l.style.display != 'none']; })")


def test_system_page_tab_hidden_when_empty(br, sb):
	view_ready(br, "admin/system/system")
	assert tabs(br) == [["General Settings", True], ["Logging", True], ["Time Synchronization", True],
		["Language and Style", False]]
	assert not br.finds("[id^='cbid.luci.'][id$='.lang'], [id^='cbid.luci.'][id$='.mediaurlbase']")
	assert br.find("[id^='cbid.system.'][id$='.hostname']")
	# the NTP server list is checked server by server
	servers = "var n = document.querySelector('[id^=\"cbid.system.\"][id$=\".server\"]'), w = L.dom.findClassInstance(n);"
	assert br.js(servers + " return [w.getValue().length, w.isValid()];") == [4, True]
	assert br.js(servers + " w.addItem('not a host'); return w.isValid();") is False


def test_system_page_language_and_style_in_the_mode(br, sb, advanced):
	sb.exec("uci set luci.themes.Other=/luci-static/other && uci set luci.languages.de=Deutsch && uci commit luci",
		check=True)
	try:
		view_ready(br, "admin/system/system")
		assert tabs(br)[3] == ["Language and Style", True]
		br.js("Array.prototype.filter.call(document.querySelectorAll('#view .cbi-tabmenu li a'),"
			" function(a) { return a.textContent == 'Language and Style'; })[0].click()")
		def choices(option):
			return br.js("var s = document.querySelector('select[id^=\"widget.cbid.luci.\"][id$=\".' + arguments[0] + '\"]');"
				" return s ? Array.prototype.map.call(s.querySelectorAll('option'),"
				" function(o) { return [o.value, o.textContent]; }) : null;", option)
		assert choices("lang") == [["auto", "auto"], ["de", "Deutsch"]]
		# every registered theme (both of the first-boot selection), in name order
		assert choices("mediaurlbase") == [["/luci-static/bootstrap", "Bootstrap"], ["/luci-static/other", "Other"],
			["/luci-static/talvec", "Talvec"]]
		design = br.find("select[id^='widget.cbid.luci.'][id$='.mediaurlbase']")
		br.select(design).select_by_value("/luci-static/other")
		shown_button(br, "Save").click()
		br.wait(lambda d: ["set", "main", "mediaurlbase", "/luci-static/other"] in br.staged("luci"),
			what="the design staged")
	finally:
		revert(sb, br, "luci")
		sb.exec("uci delete luci.themes.Other; uci delete luci.languages.de; uci commit luci", check=True)
