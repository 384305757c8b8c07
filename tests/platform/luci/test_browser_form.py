"""Forms in Chromium: a client-side view over rpc, fs and uci with the form
module's field kinds, tabs, dependencies and datatype checks, saved and
applied; a server-rendered form through cbi.js (dependencies, dynamic lists,
hidden fields not posted)."""

import pytest

import sandbox
import web
from browser_pages import br, sb  # noqa: F401 (fixtures)
from browser import artifacts, view_ready  # noqa: F401 (artifacts: used by every test)

FORM = "admin/test/form"


def field(br, option, sid="main", pkg="webtest"):
	return br.by_id("cbid.%s.%s.%s" % (pkg, sid, option))


def row(br, option, sid="main", pkg="webtest"):
	return br.by_id("cbi-%s-%s-%s" % (pkg, sid, option))


def shown(el):
	return el.value_of_css_property("display") != "none"


def uci(sb, key):
	return sb.exec(["uci", "-q", "get", key]).stdout.strip()


def test_view_loads_through_rpc_and_fs(br):
	view_ready(br, FORM)
	got = br.wait_js("return window.loaded")
	assert got["echo"] == "hello <b>x</b>"
	assert got["missing"] == "missing-default"
	assert got["list"] == ["hello.txt"]
	assert got["read"] == "hello\n"
	assert got["lines"] == ["hello"]
	assert got["denied"] == "PermissionError"


def test_fields_show_stored_values_defaults_and_text(br):
	view_ready(br, FORM)
	assert br.find("[id='cbid.webtest.main.value'] input").get_attribute("value") == "first"
	assert br.select(br.find("[id='cbid.webtest.main.mode'] select")).first_selected_option.text == "Mode B"
	echo = row(br, "_echo")
	assert "hello <b>x</b>" in echo.text
	assert not echo.find_elements("css selector", "b")
	assert br.find("[id='cbid.webtest.main.port'] input").get_attribute("placeholder") == "502"
	assert br.find("[id='cbid.webtest.main.secret'] input").get_attribute("type") == "password"


def test_tabs_and_empty_tab_hidden(br):
	view_ready(br, FORM)
	tabs = br.finds("#cbi-webtest .cbi-tabmenu li")
	assert [t.get_attribute("data-tab") for t in tabs] == ["general", "advanced", "empty"]
	assert [shown(t) for t in tabs] == [True, True, False]
	assert shown(row(br, "value")) and not br.find("div[data-tab=advanced]").is_displayed()
	tabs[1].find_element("css selector", "a").click()
	br.wait(lambda d: row(br, "dns").is_displayed(), what="the advanced tab")
	assert not row(br, "value").is_displayed()
	tabs[0].find_element("css selector", "a").click()
	br.wait(lambda d: row(br, "value").is_displayed(), what="the general tab")


def test_depends_follow_the_flag(br):
	view_ready(br, FORM)
	extra = row(br, "extra")
	assert not shown(extra)
	br.find("[id='cbid.webtest.main.enabled'] input[type=checkbox]").click()
	br.wait(lambda d: shown(extra), what="Extra shown")
	br.find("[id='cbid.webtest.main.enabled'] input[type=checkbox]").click()
	br.wait(lambda d: not shown(extra), what="Extra hidden")


@pytest.mark.parametrize("option, value, invalid", [
	("port", "70000", True),
	("port", "8080", False),
	("required", "", True),
	# A datatype the browser does not know is left to the server.
	("pattern", "NOT lower!", False),
])
def test_datatype_checks_while_typing(br, option, value, invalid):
	view_ready(br, FORM)
	if option in ("pattern", "required"):
		br.find(".cbi-tabmenu li[data-tab=advanced] a").click()
	inp = br.find("[id='cbid.webtest.main.%s'] input" % option)
	inp.clear()
	inp.send_keys(value + "\t" if value else "\t")
	br.wait(lambda d: ("cbi-input-invalid" in inp.get_attribute("class")) == invalid, what="the field's mark")


def test_suggestions_and_dynamic_list(br):
	view_ready(br, FORM)
	br.find(".cbi-tabmenu li[data-tab=advanced] a").click()
	dd = br.find("[id='cbid.webtest.main.device']")
	assert br.js("return Array.prototype.map.call(arguments[0].querySelectorAll('li[data-value]:not(.placeholder)'),"
		" function(li) { return li.getAttribute('data-value'); })", dd) == ["/srv/pub/hello.txt"]
	dl = br.find("[id='cbid.webtest.main.dns']")
	add = dl.find_element("css selector", ".add-item input")
	add.send_keys("1.2.3.4\n")
	add.send_keys("not-an-ip\n")
	br.wait(lambda d: len(dl.find_elements("css selector", ".item")) == 1, what="one list item")
	assert "cbi-input-invalid" in add.get_attribute("class")
	add.clear()


def test_invalid_field_blocks_save(br, sb):
	view_ready(br, FORM)
	inp = br.find("[id='cbid.webtest.main.port'] input")
	inp.clear()
	inp.send_keys("99999\t")
	br.find(".cbi-page-actions .cbi-button-save").click()
	msg = br.find(".alert-message.danger")
	assert "Some fields are invalid" in msg.text
	assert uci(sb, "webtest.main.port") == ""


def test_save_and_apply(br, sb):
	view_ready(br, FORM)
	sb.exec("rm -f /tmp/reloads")
	v = br.find("[id='cbid.webtest.main.value'] input")
	v.clear()
	v.send_keys("second")
	p = br.find("[id='cbid.webtest.main.port'] input")
	p.clear()
	p.send_keys("8080")
	br.find(".cbi-tabmenu li[data-tab=advanced] a").click()
	r = br.find("[id='cbid.webtest.main.required'] input")
	r.send_keys("yes")
	br.find(".cbi-page-actions .cbi-button-save").click()
	# Save stages: the indicator counts the session's changes.
	ind = br.find("[data-indicator=uci-changes]")
	assert ind.text.startswith("Unsaved Changes: ")
	assert uci(sb, "webtest.main.value") == "first"
	br.find(".cbi-page-actions .cbi-button-apply").click()
	br.wait(lambda d: "reload second" in sandbox.read_text(sb, "/tmp/reloads"), timeout=40, what="the reload")
	assert (uci(sb, "webtest.main.value"), uci(sb, "webtest.main.port"), uci(sb, "webtest.main.required")) == \
		("second", "8080", "yes")
	# The mode's default was shown, so it was written.
	assert uci(sb, "webtest.main.mode") == "b"
	# Confirmed: the change outlives the rollback time and the page says so.
	br.wait(lambda d: "Configuration changes applied." in d.page_source, timeout=40, what="the confirmation")


def test_changes_dialog_hides_staged_secrets(br, sb):
	view_ready(br, FORM)
	br.js("""return L.require('rpc').then(function(rpc) {
		return rpc.declare({ object: 'uci', method: 'set', params: [ 'config', 'section', 'values' ] })(
			'webtest', 'main', { pre_shared_key: 'psk-s3cret', pincode: '4711', note: 'plain text' });
	});""")
	br.js("L.ui.changes.displayChanges()")
	text = br.wait(lambda d: (lambda t: "webtest.main.note" in t and t)(
		br.find(".uci-change-list").text), what="the changes dialog")
	assert "webtest.main.note='plain text'" in text
	assert "webtest.main.pre_shared_key='********'" in text and "webtest.main.pincode='********'" in text
	# The page's own scripts carry random session tokens, in which a short pin may turn up by chance.
	markup = br.js("""var doc = document.documentElement.cloneNode(true);
		doc.querySelectorAll('script').forEach(function(s) { s.remove(); });
		return doc.outerHTML;""")
	assert "psk-s3cret" not in markup and "4711" not in markup
	br.js("L.ui.hideModal()")
	br.js("""return L.require('rpc').then(function(rpc) {
		return rpc.declare({ object: 'uci', method: 'revert', params: [ 'config' ] })('webtest');
	});""")


def test_grid_section_add_in_dialog(br, sb):
	view_ready(br, FORM)
	before = len(br.finds("#cbi-webtest-item tr.cbi-section-table-row"))
	br.find("#cbi-webtest-item .cbi-button-add").click()
	modal = br.find("#modal_overlay .modal")
	name = modal.find_element("css selector", "input[type=text]")
	name.send_keys("two")
	modal.find_element("css selector", ".cbi-button-positive").click()
	br.wait(lambda d: len(br.finds("#cbi-webtest-item tr.cbi-section-table-row")) == before + 1, what="the new row")
	# the section is drawn anew once the row is added: read it when it stands
	br.wait(lambda d: "two" in br.find("#cbi-webtest-item").text, what="the new row's name")


# ------------------------------------------------------- server-rendered form

def cbi_form(br):
	br.open("/cgi-bin/luci/admin/fixture/form")
	br.wait_js("return !!(window.L && L.ui && document.querySelector('.cbi-dynlist [data-cbi-init], .cbi-dynlist[data-cbi-init]'))",
		what="cbi.js")
	return br.js("return document.querySelector('#cbi-fixture-item .cbi-section-node').id.replace('cbi-fixture-', '')")


def test_cbi_depends_toggle_and_hidden_not_posted(br, sb):
	sid = cbi_form(br)
	extra = br.by_id("cbi-fixture-%s-extra" % sid)
	mode = br.select(br.by_id("cbid.fixture.%s.mode" % sid))
	assert mode.first_selected_option.get_attribute("value") == "a"
	assert not shown(extra)
	posted = "return Array.from(new FormData(document.forms.cbi).keys())"
	assert "cbid.fixture.%s.extra" % sid not in br.js(posted)
	mode.select_by_value("b")
	br.wait(lambda d: shown(extra), what="Extra shown")
	assert "cbid.fixture.%s.extra" % sid in br.js(posted)
	mode.select_by_value("a")
	br.wait(lambda d: not shown(extra), what="Extra hidden")
	sid_session = br.js("window.before = 1; return L.env.sessionid")
	br.find("input[name='cbi.save']").click()
	br.wait(lambda d: d.execute_script("return !window.before && document.readyState == 'complete'"), what="the page after saving")
	# The server removed the hidden field's option and staged the choice.
	res = web.call(sb, sid_session, "uci", "changes", {"config": "fixture"})
	staged = [c for c in res[1]["changes"] if c[1] == sid]
	assert ["remove", sid, "extra"] in staged, staged


def test_cbi_dynamic_list(br):
	sid = cbi_form(br)
	dl = br.by_id("cbid.fixture.%s.dns" % sid)
	items = dl.find_elements("css selector", ".item input")
	assert [i.get_attribute("value") for i in items] == ["8.8.8.8"]
	add = dl.find_element("css selector", ".add-item input")
	add.send_keys("9.9.9.9\n")
	br.wait(lambda d: len(dl.find_elements("css selector", ".item")) == 2, what="a second row")
	dl.find_elements("css selector", ".item .cbi-button-remove")[0].click()
	br.wait(lambda d: [i.get_attribute("value") for i in dl.find_elements("css selector", ".item input")] == ["9.9.9.9"],
		what="the first row removed")
	assert br.js("return new FormData(document.forms.cbi).getAll(arguments[0])", "cbid.fixture.%s.dns" % sid) == ["9.9.9.9", ""]
	# A value that fails its datatype is marked and blocks the submit.
	add = dl.find_element("css selector", ".add-item input")
	add.send_keys("bogus")
	add.send_keys("\t")
	br.wait(lambda d: "cbi-input-invalid" in add.get_attribute("class"), what="the mark")
	br.find("input[name='cbi.save']").click()
	assert "Some fields are invalid" in br.find(".cbi-js-invalid").text
