"""The theme's pages in Chromium: the login page, the head and body of a
page, the menus built from the session's menu tree (order, tabs, node
classes), router values shown as text, the password warning, the footer,
the behaviour script's page tweaks and the landing page."""

import re
import xml.etree.ElementTree as ET

import pytest

import web
from browser import Browser
from browser import artifacts  # noqa: F401 (used by every test)
from theme_fixture import LEGEND, MAKER_URL, MARKUP, ROOT_PASSWORD, open_page, router  # noqa: F401

STAMP = "?v=git-20.169.33769-9e01c18"


@pytest.fixture(scope="module")
def br(router):
	b = Browser(router, width=1920, height=1000)
	yield b
	b.quit()


@pytest.fixture
def logged_in(br):
	if not br.js("return document.body && document.body.classList.contains('logged-in')"):
		br.login("root", ROOT_PASSWORD)
	return br


def test_landing_page(router, br):
	r = web.request(router, "GET", "/")
	assert r.status == 200
	assert r.text.startswith('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN"')
	x = "{http://www.w3.org/1999/xhtml}"
	page = ET.fromstring(r.body)
	meta = {m.get("http-equiv"): m.get("content") for m in page.iter(x + "meta")}
	assert meta["Cache-Control"] == "no-cache, no-store, must-revalidate"
	assert meta["refresh"] == "0; URL=cgi-bin/luci/"
	links = [(a.get("href"), a.text) for a in page.iter(x + "a")]
	assert links == [("cgi-bin/luci/", "Qelm - Device Configuration Interface")]
	# a browser goes on to the web interface at once
	br.driver.delete_all_cookies()
	br.open("/")
	br.wait(lambda d: d.current_url.endswith("/cgi-bin/luci/") and br.finds("input[name=luci_password]"),
		what="the login page after the landing page")


def test_login_page(br):
	br.driver.delete_all_cookies()
	open_page(br, "/")
	r = br.js("""var menu = document.getElementById('mainmenu'), tabs = document.getElementById('tabmenu');
		return { body: document.body.className, menu: getComputedStyle(menu).display, items: menu.children.length,
			tabs: getComputedStyle(tabs).display, logo: document.getElementById('logo').getAttribute('href'),
			title: document.title, brand: document.querySelector('header .brand').textContent,
			location: window.luciLocation, page: document.body.getAttribute('data-page') };""")
	# the login form stands in for the first page, "Administration"
	assert r["body"].split() == ["lang_en", "Administration", "node-main-login"]
	assert (r["menu"], r["items"], r["tabs"], r["logo"]) == ("none", 0, "none", "#")
	assert (r["title"], r["brand"], r["location"], r["page"]) == ("Qelm - Administration", "Qelm", ["admin"], "")
	# the login button is an action button: brand blue, white text, thin light-blue border
	login = br.js("""var s = getComputedStyle(document.querySelector('input[type=submit]'));
		return [s.backgroundColor, s.color, s.borderTopColor, s.borderTopWidth];""")
	assert login == ["rgb(32, 56, 100)", "rgb(255, 255, 255)", "rgb(70, 184, 218)", "1px"]
	# the footer sits at the bottom of a window at least 585 px high
	bottom = br.js("return [Math.round(document.querySelector('footer').getBoundingClientRect().bottom), window.innerHeight]")
	assert bottom[0] == bottom[1]


def test_head_and_body_of_a_page(logged_in):
	br = logged_in
	open_page(br, "/admin/status/overview")
	r = br.js("""var meta = {};
		document.querySelectorAll('meta[name]').forEach(function(m) { meta[m.name] = m.content; });
		return { title: document.title, lang: document.documentElement.lang, body: document.body.className,
			page: document.body.getAttribute('data-page'), location: window.luciLocation, meta: meta,
			css: Array.prototype.map.call(document.querySelectorAll('link'), function(l) { return [l.rel, l.getAttribute('href')]; }),
			scripts: Array.prototype.map.call(document.querySelectorAll('script[src]'), function(s) { return s.getAttribute('src'); }),
			logo: document.getElementById('logo').getAttribute('href'), alt: document.querySelector('#logo img').alt,
			jquery: window.jQuery && jQuery.fn.jquery, doctype: document.doctype.name };""")
	assert (r["title"], r["lang"], r["doctype"]) == ("Qelm - Overview", "en", "html")
	assert r["body"].split() == ["lang_en", "Overview", "logged-in", "node-admin-status"]
	assert (r["page"], r["location"]) == ("admin-status-overview", ["admin", "status", "overview"])
	assert r["meta"] == {"viewport": "width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=0",
		"apple-mobile-web-app-capable": "yes", "mobile-web-app-capable": "yes", "theme-color": "#09c",
		"msapplication-TileColor": "#09c", "application-name": "Qelm - LuCI",
		"apple-mobile-web-app-title": "Qelm - LuCI"}
	assert r["css"] == [["stylesheet", "/luci-static/talvec/cascade.css" + STAMP],
		["shortcut icon", "/luci-static/talvec/favicon.ico"]]
	assert r["scripts"][:3] == ["/cgi-bin/luci/admin/translations/en" + STAMP,
		"/luci-static/resources/cbi.js" + STAMP, "/luci-static/resources/xhr.js" + STAMP]
	assert r["scripts"][-2:] == ["/luci-static/talvec/js/jquery.min.js" + STAMP, "/luci-static/talvec/js/script.js" + STAMP]
	assert (r["logo"], r["alt"], r["jquery"]) == ("/cgi-bin/luci/admin/status/overview", "Qelm", "3.3.1")
	# the overview polls: the header's switch shows up, labelled and on
	br.wait_js("return document.querySelector('#indicators [data-indicator=\"poll-status\"]')", what="the poll switch")
	assert br.text("#indicators [data-indicator=poll-status]") == "Auto Refresh: on"


def test_indicator_area_hidden_until_a_page_polls(logged_in):
	br = logged_in
	open_page(br, "/admin/system/flash")
	assert br.js("return getComputedStyle(document.getElementById('indicators')).display") == "none"
	br.js("L.Poll.add(function() {}, 60)")
	br.wait_js("return getComputedStyle(document.getElementById('indicators')).display != 'none'", what="the switch")
	assert br.text("#indicators [data-indicator=poll-status]") == "Auto Refresh: on"


@pytest.mark.parametrize("path, tabs, body", [
	("/admin/services/auto-reboot", ["tabmenu-item-ping-reboot active", "tabmenu-item-periodic-reboot"],
		"node-admin-services"),
	("/admin/services/auto-reboot/periodic-reboot", ["tabmenu-item-ping-reboot", "tabmenu-item-periodic-reboot active"],
		"node-admin-services"),
	("/admin/system/flash", [], "node-admin-system"),
])
def test_tab_rows(logged_in, path, tabs, body):
	br = logged_in
	open_page(br, path)
	r = br.js("""var t = document.getElementById('tabmenu');
		return { display: getComputedStyle(t).display, rows: t.querySelectorAll('ul.tabs').length,
			items: Array.prototype.map.call(t.querySelectorAll('ul.tabs > li'), function(li) {
				return [li.className, li.querySelector('a').getAttribute('href'), li.textContent]; }) };""")
	assert [i[0] for i in r["items"]] == tabs
	assert (r["display"], r["rows"]) == (("block", 1) if tabs else ("none", 0))
	if tabs:
		assert r["items"][0][1:] == ["/cgi-bin/luci/admin/services/auto-reboot/ping-reboot", "Ping Reboot"]
		active = br.js("return getComputedStyle(document.querySelector('#tabmenu li.active > a')).color")
		assert active == "rgb(32, 56, 100)"
	assert body in br.js("return document.body.className").split()


def test_menu_order_and_titles_as_text(logged_in):
	br = logged_in
	open_page(br, "/admin/sorting/first")
	r = br.js("""var sec = Array.prototype.filter.call(document.querySelectorAll('#mainmenu .nav > .slide'),
			function(li) { return li.querySelector('.menu').textContent == 'Sorting'; })[0];
		return { items: Array.prototype.map.call(sec.querySelectorAll('.slide-menu > li > a'), function(a) {
				return [a.textContent, a.getAttribute('data-title'), a.getAttribute('href')]; }),
			imgs: document.querySelectorAll('#mainmenu img, #mainmenu b').length, pwned: window.pwned === undefined,
			sections: Array.prototype.map.call(document.querySelectorAll('#mainmenu .nav > li > a'), function(a) { return a.textContent; }) };""")
	# order 10, 20, 999, none (1000), 1001; the entry without title and the
	# one whose dependency fails are left out
	assert [i[0] for i in r["items"]] == ["First", MARKUP, "Nine", "Plain", "Late"]
	assert r["items"][1][1] == MARKUP and r["items"][1][2] == "/cgi-bin/luci/admin/sorting/markup"
	assert (r["imgs"], r["pwned"]) == (0, True)
	# the root entry's children: Logout (order 999) after Sorting (90), none without a title
	assert r["sections"][-2:] == ["Sorting", "Logout"]
	assert "Status" in r["sections"] and "" not in r["sections"]


def test_page_titled_with_markup(logged_in):
	br = logged_in
	br.open("/cgi-bin/luci/admin/sorting/markup")
	br.find("#themetest-page")
	r = br.js("return [document.title, window.pwned === undefined, document.querySelectorAll('body img:not(#logo img)').length]")
	# the title's tags are stripped, its text kept as text
	assert r == ["Qelm - \u2028 bold", True, 0]


@pytest.mark.parametrize("host, shown", [
	('<b id="inj">x</b>&amp;"\'', '<b id="inj">x</b>&amp;"\''),
	# a board record without a host name
	("", "?"),
])
def test_host_name_shown_as_text(router, logged_in, host, shown):
	br = logged_in
	router.exec(["sh", "-c", 'printf "%s\\n" "$1" >/proc/sys/kernel/hostname', "-", host], check=True)
	try:
		open_page(br, "/admin/system/flash")
		r = br.js("""return { title: document.title, brand: document.querySelector('header .brand').textContent,
			app: document.querySelector('meta[name=application-name]').content, inj: !!document.getElementById('inj'),
			menu: document.querySelectorAll('#mainmenu .nav > li').length };""")
		assert r == {"title": shown + " - Backup / Flash Firmware", "brand": shown, "app": shown + " - LuCI",
			"inj": False, "menu": r["menu"]}
		assert r["menu"] > 0
	finally:
		router.exec(["hostname", "Qelm"], check=True)


def test_footer(logged_in):
	br = logged_in
	open_page(br, "/admin/system/flash")
	r = br.js("""var f = document.querySelector('footer'), a = f.querySelector('a'), m = document.getElementById('modemenu');
		return { text: a.textContent, html: a.innerHTML, href: a.getAttribute('href'), kids: a.children.length,
			inLink: a.contains(m), modes: m.children.length, shown: getComputedStyle(m).display,
			links: f.querySelectorAll('a').length };""")
	assert (r["text"], r["html"], r["kids"]) == ("Powered by Talvec Qelm Platform",) * 2 + (0,)
	assert r["href"] == MAKER_URL
	# one root entry: the mode menu holds it, hidden, and is no part of the link
	assert (r["inLink"], r["modes"], r["shown"]) == (False, 1, "none")


def test_password_warning(router, logged_in):
	br = logged_in
	warning = """var w = document.querySelector('#maincontent .alert-message.warning');
		if (!w) return null;
		var b = w.querySelector('a.btn');
		return [w.querySelector('h4').textContent, w.querySelector('p').textContent, b && b.textContent, b && b.getAttribute('href')];"""
	open_page(br, "/admin/system/flash")
	assert br.js(warning) is None
	shadow = router.read("/etc/shadow")
	router.exec(["sh", "-c", "sed 's/^root:[^:]*:/root::/' /etc/shadow >/tmp/shadow && cat /tmp/shadow >/etc/shadow"], check=True)
	try:
		text = "There is no password set on this router. Please configure a root password to protect the web interface and enable SSH."
		open_page(br, "/admin/system/flash")
		assert br.js(warning) == ["No password set!", text, None, None]
		router.exec(["touch", "/tmp/themetest_admin"], check=True)
		open_page(br, "/admin/system/flash")
		assert br.js(warning) == ["No password set!", text, "Go to password configuration...",
			"/cgi-bin/luci/admin/system/admin"]
	finally:
		router.exec(["sh", "-c", "cat >/etc/shadow; rm -f /tmp/themetest_admin"], input=shadow, check=True)


def test_page_tweaks(logged_in):
	br = logged_in
	open_page(br, "/admin/services/auto-reboot/ping-reboot")
	r = br.js("""var l = document.querySelector('legend'), t = l.nextElementSibling;
		return { tag: t.tagName, cls: t.className, text: t.textContent, kids: t.children.length,
			shown: getComputedStyle(t).display != 'none', pwned: window.pwned === undefined,
			descr: getComputedStyle(document.querySelector('.cbi-section-descr')).display,
			sizes: Array.prototype.map.call(document.querySelectorAll('input'), function(i) { return i.getAttribute('size'); }),
			updown: [document.querySelector('.cbi-button-up').value, document.querySelector('.cbi-button-down').value],
			headers: Array.prototype.filter.call(document.querySelectorAll('#mainmenu .menu'), function(a) { return a.hasAttribute('href'); }).length };""")
	assert (r["tag"], r["cls"], r["text"], r["kids"], r["shown"], r["pwned"]) == ("SPAN", "panel-title", LEGEND, 0, True, True)
	assert r["descr"] == "none"
	assert r["sizes"] and set(r["sizes"]) == {"0"}
	assert (r["updown"], r["headers"]) == (["__", "__"], 0)


def test_submenu_click_marks_item_and_navigates(logged_in):
	br = logged_in
	open_page(br, "/admin/services/auto-reboot")
	br.js("""Array.prototype.filter.call(document.querySelectorAll('#mainmenu .nav > .slide > .menu'),
		function(a) { return a.textContent == 'Sorting'; })[0].click();""")
	item = br.wait(lambda d: [li for li in br.finds("#mainmenu .slide-menu > li") if li.text == "Nine" and li.is_displayed()][0],
		what="the Nine item")
	assert "active" in br.js("arguments[0].click(); return arguments[0].className;", item).split()
	br.wait(lambda d: d.current_url.endswith("/cgi-bin/luci/admin/sorting/nine"), what="the Nine page")
	open_page(br, "/admin/sorting/nine")
	assert br.js("return document.querySelector('#mainmenu .slide-menu > li.active').textContent") == "Nine"
	assert re.search(r"(^| )node-admin-sorting( |$)", br.js("return document.body.className"))


def test_embedded_menu_tree_escapes_markup_and_line_separators(router):
	r = web.post_form(router, "/cgi-bin/luci/", {"luci_username": "root", "luci_password": ROOT_PASSWORD})
	assert r.status == 302
	sid = re.match(r"sysauth=([0-9a-f]+)", r.headers["set-cookie"]).group(1)
	page = web.request(router, "GET", "/cgi-bin/luci/admin/sorting/first", headers={"Cookie": "sysauth=" + sid}).text
	tree = re.search(r'<script type="application/json" id="menu-tree">(.*?)</script>', page).group(1)
	assert "\\u003c/script\\u003e\\u003cimg src=x" in tree and "\\u2028" in tree
	assert "<" not in tree and "\u2028" not in tree and "\u2029" not in tree
	assert "var luciLocation = [\"admin\",\"sorting\",\"first\"];" in page


def test_mode_menu_shown_with_two_root_entries(router, logged_in):
	br = logged_in
	modes = """var m = document.getElementById('modemenu');
		return [getComputedStyle(m).display, Array.prototype.map.call(m.children, function(li) {
			return [li.textContent, li.className, li.querySelector('a').getAttribute('href')]; }),
			Array.prototype.map.call(document.querySelectorAll('#mainmenu .nav > li > a'), function(a) { return a.textContent; })];"""
	router.exec(["touch", "/tmp/themetest_mode"], check=True)
	try:
		open_page(br, "/admin/system/flash")
		shown, items, side = br.js(modes)
		assert (shown, items) == ("flex", [["Administration", "active", "/cgi-bin/luci/admin"], ["Extra", "", "/cgi-bin/luci/extra"]])
		assert "Status" in side
		# the side menu follows the request path's first element
		br.open("/cgi-bin/luci/extra/page")
		br.find("#themetest-page")
		br.wait_js("return document.getElementById('modemenu').children.length == 2", what="the mode menu")
		shown, items, side = br.js(modes)
		assert [i[1] for i in items] == ["", "active"] and side == ["Extra Page"]
	finally:
		router.exec(["rm", "-f", "/tmp/themetest_mode"], check=True)
	open_page(br, "/admin/system/flash")
	assert br.js(modes)[0] == "none"
