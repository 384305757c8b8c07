"""The IPsec status boxes in Chromium, in front of the real status service
whose `ipsec` command is a stand-in printing a text the test chooses: the
text line for line and as text, the box kept while the service is down, the
polling intervals, and the overview's box present only while the IPsec start
script is enabled."""

import json

import pytest

import browser
from browser import artifacts  # noqa: F401 (used by every test)
from ipsec_pages import LIST, PASSWORD, STATUS, STATUSALL, boot, login
from sandbox import wait_until

# strongSwan's command, played: prints what /tmp/ipsec.out holds.
FAKE_IPSEC = "#!/bin/sh\n[ -f /tmp/ipsec.out ] && cat /tmp/ipsec.out\nexit 0\n"
OVERVIEW = "/cgi-bin/luci/admin/status/overview"


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("ipsec-status"), extra={"/usr/sbin/ipsec": FAKE_IPSEC},
		modes={"/usr/sbin/ipsec": 0o755})
	yield sb
	sb.stop()


br = browser.logged_in(PASSWORD)


def set_output(sb, text):
	sb.exec("cat >/tmp/ipsec.out", input=text, check=True)


def service(sb, action):
	sb.exec(["/etc/init.d/ipsec-status", action], check=True)
	wait_until(lambda: (sb.exec("ubus list ipsec-status").returncode == 0) == (action == "start"), 10,
		what="ipsec-status " + action)


def open_box(br, path):
	"""Opens the page, stops the poller once the box's request is in it, and
	runs that request once: the test runs the box's requests itself from then
	on (the poller's own first request may not have gone out yet)."""
	br.open(path)
	br.by_id("json_string")
	br.wait_js("return window.L && L.Poll && L.Poll.queue.some(function(e) {"
		" return /ipsec_status/.test(e.fn.__poll_url__ || ''); })", what="the box's poll")
	br.wait_js("return L.Poll.queue.every(function(e) { return !e.busy; })", what="the first answers")
	br.js("L.Poll.stop()")
	br.wait_js("return L.Poll.queue.every(function(e) { return !e.busy; })", what="the poller stopped")
	refresh(br)


def poll_entry(br):
	return br.js("var e = L.Poll.queue.filter(function(e) { return /ipsec_status/.test(e.fn.__poll_url__ || ''); })[0];"
		" return { url: e.fn.__poll_url__, interval: e.interval };")


def refresh(br):
	"""One request of the box, answered and handled."""
	r = br.js_async("var done = arguments[arguments.length - 1];"
		"var e = L.Poll.queue.filter(function(e) { return /ipsec_status/.test(e.fn.__poll_url__ || ''); })[0];"
		"Promise.resolve(e.fn()).then(function() { done(true); }, function(err) { done(String(err)); });")
	assert r is True, r


def box(br):
	el = br.by_id("json_string")
	return {"text": br.js("return arguments[0].innerText", el), "html": el.get_attribute("innerHTML"),
		"lines": br.js("var d = arguments[0].firstElementChild, out = [];"
			" if (d) d.childNodes.forEach(function(n) { if (n.nodeType == 3) out.push(n.data); });"
			" return out;", el),
		"blocks": br.js("return arguments[0].children.length", el),
		"elements": br.js("return arguments[0].querySelectorAll('*').length", el),
		"breaks": br.js("return arguments[0].querySelectorAll('br').length", el)}


def test_endpoints_answer_the_text_as_json(router):
	s = login(router)
	set_output(router, "one\n<two>\n")
	for path in (STATUS, STATUSALL):
		r = s.request("GET", path)
		assert (r.status, r.headers["content-type"], json.loads(r.body)) == (200, "application/json", "one\n<two>\n")
		assert b"\\n" in r.body


@pytest.mark.parametrize("path", [LIST, "/admin/status/overview"])
def test_box_shows_the_text_line_for_line_and_as_text(router, br, path):
	set_output(router, "Security Associations (1 up, 0 connecting):\n  office-office_c[1]: ESTABLISHED\n")
	open_box(br, "/cgi-bin/luci" + path)
	b = box(br)
	assert b["lines"] == ["Security Associations (1 up, 0 connecting):", "  office-office_c[1]: ESTABLISHED"]
	assert (b["blocks"], b["breaks"]) == (1, 2)
	# the two lines stand one under the other
	tops = br.js("var r = document.createRange(), box = document.querySelector('#json_string > div'), out = [];"
		"box.childNodes.forEach(function(n) { if (n.nodeType == 3) { r.selectNodeContents(n);"
		" out.push(r.getBoundingClientRect().top); } }); return out;")
	assert len(tops) == 2 and tops[1] > tops[0]
	# a text without a line end: one line
	set_output(router, "none up")
	refresh(br)
	assert (box(br)["lines"], box(br)["breaks"]) == (["none up"], 0)
	# markup and quotes shown as the characters they are
	text = "leftid=<b>x</b> & \"peer\" 'q'"
	set_output(router, text + "\n")
	refresh(br)
	b = box(br)
	assert b["lines"] == [text]
	assert b["elements"] == 2      # the block and the line break: no <b>
	# the daemon stopped: an empty text empties the box
	set_output(router, "")
	refresh(br)
	assert box(br)["html"] == "<div></div>"


def test_box_keeps_its_content_while_the_service_is_down(router, br):
	set_output(router, "still here\n")
	open_box(br, "/cgi-bin/luci" + LIST)
	assert box(br)["text"].strip() == "still here"
	service(router, "stop")
	try:
		set_output(router, "not seen\n")
		refresh(br)
		assert box(br)["text"].strip() == "still here"
		# before any text: the loading image and "Collecting data..."
		open_box(br, "/cgi-bin/luci" + LIST)
		refresh(br)
		b = box(br)
		assert b["text"].strip() == "Collecting data..."
		assert br.js("var i = document.querySelector('#json_string img');"
			" return [i.getAttribute('src'), i.alt, i.style.verticalAlign]") == \
			["/luci-static/resources/icons/loading.gif", "Loading", "middle"]
	finally:
		service(router, "start")


def test_poll_intervals(router, br):
	open_box(br, "/cgi-bin/luci" + LIST)
	assert poll_entry(br) == {"url": "/cgi-bin/luci" + STATUSALL, "interval": 15000}
	open_box(br, OVERVIEW)
	assert poll_entry(br) == {"url": "/cgi-bin/luci" + STATUS, "interval": 5000}
	router.exec("uci set luci.main.pollinterval=3 && uci commit luci", check=True)
	try:
		open_box(br, OVERVIEW)
		assert poll_entry(br)["interval"] == 3000
		open_box(br, "/cgi-bin/luci" + LIST)
		assert poll_entry(br)["interval"] == 15000
	finally:
		router.exec("uci delete luci.main.pollinterval && uci commit luci", check=True)


def test_overview_box_follows_the_start_link(router, br):
	set_output(router, "on the overview\n")
	br.open(OVERVIEW)
	br.wait(lambda d: br.by_id("interface_field").is_displayed(), what="the box shown after the first refresh")
	br.wait(lambda d: box(br)["text"].strip() == "on the overview", what="the box's text")
	router.exec("/etc/init.d/ipsec disable", check=True)
	try:
		assert not router.exists("/etc/rc.d/S90ipsec")
		br.open(OVERVIEW)
		br.wait_js("return document.querySelector('#view .spinning') == null", what="the overview view")
		assert br.finds("#interface_field") == []
		assert "interface_field" not in login(router).get("/admin/status/overview").text
		# the list page keeps its box
		br.open("/cgi-bin/luci" + LIST)
		assert br.by_id("interface_field")
	finally:
		router.exec("/etc/init.d/ipsec enable", check=True)
	assert router.exists("/etc/rc.d/S90ipsec")
	br.open(OVERVIEW)
	br.wait(lambda d: br.by_id("interface_field").is_displayed(), what="the box back")
