"""Shared set-up of the browser tests of pages: a booted router with the web
stack's fixture (web_fixture: logins, access groups, the `fixture` plug-in,
the package webtest with its recording service), the framework's fixture
forms (layer luci-fixtures) and this directory's fixture views, menu entries
and access group (fixtures/views); the module fixtures `sb` (that router)
and `br` (Chromium logged in on it as root):

    from browser_pages import br, sb  # noqa: F401
"""

import pytest

import browser
import sandbox
import web
import web_fixture

VIEWS = sandbox.TOP / "tests" / "platform" / "luci" / "fixtures" / "views"
ROOT_PASSWORD = web_fixture.PASSWORDS["root"]


def boot(tmp_path, extra=None):
	return web.boot([web_fixture.layer(tmp_path, extra), "luci-fixtures", VIEWS], objects=())


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	s = boot(tmp_path_factory.mktemp("pages"))
	yield s
	s.stop()


br = browser.logged_in(ROOT_PASSWORD, router="sb")
