"""Shared set-up of the browser tests of pages: a booted router with the web
stack's fixture (web_fixture: logins, access groups, the `fixture` plug-in,
the package webtest with its recording service), the framework's fixture
forms (layer luci-fixtures) and this directory's fixture views, menu entries
and access group (fixtures/views); one Chromium logged in as root."""

import pytest

import sandbox
import web
import web_fixture
from browser import Browser

VIEWS = sandbox.TOP / "tests" / "platform" / "luci" / "fixtures" / "views"


def boot(tmp_path, extra=None):
	lay = web_fixture.layer(tmp_path, extra)
	sb = sandbox.Sandbox(layers=[lay, "luci-fixtures", VIEWS], boot=True).start(timeout=60)
	try:
		web.wait_web(sb)
	except BaseException:
		sb.stop()
		raise
	return sb


def browser(sb):
	br = Browser(sb)
	try:
		br.login("root", web_fixture.PASSWORDS["root"])
	except BaseException:
		br.quit()
		raise
	return br


def view_ready(br, path):
	"""Opens a view page and waits until the view has rendered."""
	br.open("/cgi-bin/luci/" + path)
	br.wait_js("var v = document.getElementById('view'); return !!(v && !v.querySelector('.spinning') && v.firstElementChild)",
		what="the view of " + path)
