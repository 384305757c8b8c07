"""The fixture form in Chromium: cbi.js shows and hides dependent fields as
the server marks them, and "Save & Apply" confirms the apply from the page."""

import time

import browser
from browser import artifacts  # noqa: F401 (used by every test)
import sandbox
from luci_fixture import ROLLBACK, ROOT_PASSWORD, router  # noqa: F401


br = browser.logged_in(ROOT_PASSWORD)


def test_dependent_field_follows_its_choice(br):
	br.open("/cgi-bin/luci/admin/fixture/form")
	mode = br.find("select[name$='.mode']")
	item = mode.get_attribute("name").split(".")[2]
	extra = "cbi-fixture-%s-extra" % item
	br.wait(lambda d: not br.js("var e = document.getElementById(arguments[0]); return !!(e && e.offsetParent)", extra),
		what="the extra field hidden")
	br.select(mode).select_by_value("b")
	br.js("arguments[0].dispatchEvent(new Event('change', {bubbles: true}))", mode)
	br.wait(lambda d: br.js("var e = document.getElementById(arguments[0]); return !!(e && e.offsetParent)", extra),
		what="the extra field shown")


def test_tab_without_a_shown_field_is_hidden(br):
	br.open("/cgi-bin/luci/admin/fixture/form")
	tab = "tab.fixture.global.cond"
	shown = "return document.getElementById(arguments[0]).style.display != 'none'"
	br.wait(lambda d: not br.js(shown, tab), what="the tab hidden")
	title = br.find("input[name='cbid.fixture.global.title']")
	title.clear()
	title.send_keys("show")
	br.wait(lambda d: br.js(shown, tab), what="the tab shown")
	title.send_keys("n")
	br.wait(lambda d: not br.js(shown, tab), what="the tab hidden again")


def test_save_and_apply_confirms(router, br):
	br.open("/cgi-bin/luci/admin/fixture/form")
	title = br.find("input[name='cbid.fixture.global.title']")
	title.clear()
	title.send_keys("from the browser")
	br.find("input[name='cbi.apply']").click()
	br.wait(lambda d: "Configuration changes applied." in br.text("#cbi-apply-status"),
		timeout=ROLLBACK + 15, what="the confirmation")
	time.sleep(ROLLBACK + 1)
	assert "from the browser" in router.read("/etc/config/fixture")
