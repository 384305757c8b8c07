"""The status overview frame in Chromium with fixture includes (name order,
hidden until content, kept when a render returns nothing, the
server-rendered includes), and the reconnect wait against an address that
answers late."""

import pytest

from browser_pages import br, sb  # noqa: F401 (fixtures)
from browser import artifacts, view_ready  # noqa: F401 (artifacts: used by every test)


FRAME = ["10_first", "20_memory", "25_empty", "30_network", "40_toggle"]


def sections(br):
	return br.js("return Array.prototype.map.call(document.querySelectorAll('.status-includes > .cbi-section'),"
		" function(s) { return [s.id.replace('status-include-', ''), s.style.display != 'none',"
		" (s.querySelector('h3') || {}).textContent]; })")


def test_overview_includes(br):
	view_ready(br, "admin/status/overview")
	br.wait_js("return window.toggleRuns >= 3 && window.emptyLoads >= 3", timeout=30, what="three polls")
	got = sections(br)
	# The firmware's own includes (10_system, ...) stand among them, in name order too.
	names = [s[0] for s in got]
	assert names == sorted(names)
	assert [n for n in names if n in FRAME] == FRAME
	shown = {s[0]: s[1] for s in got}
	assert shown["10_first"] and shown["20_memory"] and shown["30_network"]
	# Hidden until it renders content, which it never does.
	assert not shown["25_empty"]
	# Its later renders return nothing: the first content stays.
	assert shown["40_toggle"] and br.text("#toggle-content") == "run 1"
	titles = {s[0]: s[2] for s in got}
	assert (titles["10_first"], titles["20_memory"]) == ("First", "Memory")
	# Refreshed at each poll.
	br.wait(lambda d: br.text("#first-list") != "Loads: 1", what="a refresh")
	# The server-rendered includes are shown once the first refresh is done.
	assert br.find("#server-include").is_displayed()


def test_badge_and_values_as_text(br):
	view_ready(br, "admin/status/overview")
	box = br.find("#first-box")
	img = box.find_element("css selector", ".ifacebadge img")
	assert img.get_attribute("src").endswith("/luci-static/resources/icons/signal-0.png")
	assert img.get_attribute("title") == "Signal: -91 dBm"
	assert "Label: <i>raw</i>" in box.text and "Gone" not in box.text
	assert not box.find_elements("css selector", "i")
	# The icon the badge names is served.
	assert br.js_async("var i = new Image(), done = arguments[0]; i.onload = function() { done(i.width); };"
		" i.onerror = function() { done(0); }; i.src = L.resource('icons/signal-0.png');") > 0


def test_network_include_shows_the_daemon_state(br):
	view_ready(br, "admin/status/overview")
	net = br.find("#status-include-30_network")
	br.wait(lambda d: "lan" in net.text, what="the lan box")
	assert "192.168.1.1/24" in net.text and "Protocol: static" in net.text


def test_reconnect_waits_for_a_late_address(br, sb):
	view_ready(br, "admin/test/reconnect#127.0.0.1:8097,127.0.0.1:8098")
	br.find("#wait").click()
	br.wait(lambda d: "Still waiting for device" in d.page_source, timeout=30, what="a failed round")
	assert br.js("return location.port") == ""
	# The second address starts answering now.
	sb.exec("busybox httpd -p 127.0.0.1:8098 -h /www", check=True)
	br.wait(lambda d: d.execute_script("return location.host") == "127.0.0.1:8098", timeout=30, what="the reload")
	assert br.js("return location.pathname") == "/cgi-bin/luci/"


@pytest.mark.parametrize("view, shows", [
	("status/syslog", "#syslog"),
	("status/dmesg", "#dmesg"),
	("status/processes", "#processes tr td"),
	("system/startup", "#startup-list tr[data-name=uhttpd]"),
	("system/mounts", "#mounts"),
	("system/leds", "#cbi-system"),
	("network/switch", "#cbi-network"),
	("network/dhcp", "#cbi-dhcp"),
	("network/hosts", "#cbi-dhcp"),
	("network/routes", "#cbi-network"),
	("network/diagnostics", "#diag-output"),
])
def test_platform_views_open(br, view, shows):
	view_ready(br, "admin/test/" + view.replace("/", "_"))
	assert not br.finds("#view .alert-message.error"), br.text("#view")
	br.find(shows)
