"""The router of the theme's tests: the installed firmware with its own
theme choice (the first-boot scripts pick Talvec), a root password and a
fixture menu of pages drawn by one template:

    admin/system/flash                "Backup / Flash Firmware", no children
    admin/system/admin                "Administration", while /tmp/themetest_admin exists
    admin/services/auto-reboot        "Auto Reboot", with the tabs "Ping Reboot" (1)
                                      and "Periodic Reboot" (2)
    admin/sorting/...                 "Sorting": entries of order 10, 999, none and
                                      1001, one without title, one whose dependency
                                      fails and one whose title holds markup (MARKUP)
    extra/page                        a second root entry "Extra" with "Extra Page",
                                      while /tmp/themetest_mode exists

beside the installed menu (the status overview among it). The page
template has a legend holding markup as text, a blank section description,
a table with a title row, sortable-list buttons and a form row.

    open_page(br, path)   loads /cgi-bin/luci + path and waits until the
                          behaviour script has set the page up
    MAKER_URL             the footer link's address (the build's setting)
"""

import re

import pytest

import sandbox
import web

ROOT_PASSWORD = "theme-pass"
MARKUP = "</script><img src=x onerror=\"window.pwned=1\">\u2028<b>bold</b>"
LEGEND = "<img src=x onerror=\"window.pwned=2\"> Settings"


def _lua(s):
	"""A Lua string literal of s (every byte but plain ones as \\ddd)."""
	out = []
	for b in s.encode():
		c = chr(b)
		out.append(c if b < 128 and (c.isalnum() or c in " /-_.,=!") else "\\%d" % b)
	return '"' + "".join(out) + '"'


CONTROLLER = """-- Pages of the theme's tests, all drawn by themetest/page.
module("luci.controller.themetest", package.seeall)

function index()
	local page = template("themetest/page")
	entry({ "admin", "system", "flash" }, page, _("Backup / Flash Firmware"), 70)
	if require("luci.sysio").stat("/tmp/themetest_admin") then
		entry({ "admin", "system", "admin" }, page, _("Administration"), 2)
	end
	entry({ "admin", "services", "auto-reboot" }, firstchild(), _("Auto Reboot"), 60)
	entry({ "admin", "services", "auto-reboot", "ping-reboot" }, page, _("Ping Reboot"), 1)
	entry({ "admin", "services", "auto-reboot", "periodic-reboot" }, page, _("Periodic Reboot"), 2)
	entry({ "admin", "sorting" }, firstchild(), _("Sorting"), 90)
	entry({ "admin", "sorting", "late" }, page, _("Late"), 1001)
	entry({ "admin", "sorting", "plain" }, page, _("Plain"))
	entry({ "admin", "sorting", "nine" }, page, _("Nine"), 999)
	entry({ "admin", "sorting", "first" }, page, _("First"), 10)
	entry({ "admin", "sorting", "untitled" }, page, nil, 5)
	entry({ "admin", "sorting", "markup" }, page, %s, 20)
	if require("luci.sysio").stat("/tmp/themetest_mode") then
		entry({ "extra" }, firstchild(), _("Extra"), 20)
		entry({ "extra", "page" }, page, _("Extra Page"), 1)
	end
end
""" % _lua(MARKUP)

MENU = """{
	"admin/sorting/gated": {
		"title": "Gated",
		"order": 15,
		"action": { "type": "template", "path": "themetest/page" },
		"depends": { "fs": { "/tmp/themetest_nosuchfile": "file" } }
	}
}
"""

PAGE = """<%%+header%%>
<div class="cbi-map">
	<h2 name="content">Fixture page</h2>
	<fieldset class="cbi-section">
		<legend><%%=pcdata(%s)%%></legend>
		<div class="cbi-section-descr">  </div>
		<p id="themetest-page">page <%%=pcdata(table.concat(disp.context.path, "/"))%%></p>
		<table class="table">
			<tr class="tr table-titles"><th class="th">Name</th><th class="th">Value</th></tr>
			<tr class="tr"><td class="td">one</td><td class="td">1</td></tr>
		</table>
		<input class="cbi-button cbi-button-up" type="button" value="up" />
		<input class="cbi-button cbi-button-down" type="button" value="down" />
		<div class="cbi-value" id="themetest-row">
			<label class="cbi-value-title" for="themetest-input">Name</label>
			<div class="cbi-value-field"><input type="text" id="themetest-input" size="20" /></div>
		</div>
	</fieldset>
</div>
<%%+footer%%>
""" % _lua(LEGEND)


def files(extra=None):
	f = {
		"/etc/shadow": "root:%s:0:0:99999:7:::\n" % web.password_hash(ROOT_PASSWORD),
		"/usr/lib/lua/luci/controller/themetest.lua": CONTROLLER,
		"/usr/share/luci/menu.d/themetest.json": MENU,
		"/usr/lib/lua/luci/view/themetest/page.htm": PAGE,
	}
	f.update(extra or {})
	return f


def boot(tmp_path, extra=None):
	top = sandbox.layer(tmp_path, files(extra), {"/etc/shadow": 0o600}, name="theme")
	return web.boot([top])


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("theme"))
	yield sb
	sb.stop()


def _maker_url():
	cache = (sandbox.BUILD / "CMakeCache.txt").read_text()
	return re.search(r"^QELM_MAKER_URL:STRING=(.*)$", cache, re.M).group(1)


MAKER_URL = _maker_url()


def open_page(br, path):
	br.open("/cgi-bin/luci" + path)
	br.wait_js("""var l = document.querySelector('.main > .loading');
		return document.readyState == 'complete' && l && getComputedStyle(l).display == 'none'
			&& /(^| )node-/.test(document.body.className);""", what="the page set up by the theme")
