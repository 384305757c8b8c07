"""Shared set-up of the browser tests of pages: a booted router with the web
stack's fixture (web_fixture: logins, access groups, the `fixture` plug-in,
the package webtest with its recording service), the framework's fixture
forms (layer luci-fixtures) and this directory's fixture views, menu entries
and access group (fixtures/views); the module's Chromium logged in as root
(br = browser.logged_in(ROOT_PASSWORD, router="sb"))."""

import sandbox
import web
import web_fixture

VIEWS = sandbox.TOP / "tests" / "platform" / "luci" / "fixtures" / "views"
ROOT_PASSWORD = web_fixture.PASSWORDS["root"]


def boot(tmp_path, extra=None):
	return web.boot([web_fixture.layer(tmp_path, extra), "luci-fixtures", VIEWS], objects=())
