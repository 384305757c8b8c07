"""The router of the web extensions' tests: the firmware's web files as
staged, root with a password, logins through the web interface's login form.

    boot(tmp_path, files=None, modes=None, layers=(), devs=None, board=None)
        -> Sandbox, booted, with the web server up and the `luci` object on
        the bus (board: the board fixture, as sandbox.Sandbox takes it)
    br = browser.logged_in(ROOT_PASSWORD, router="sb")   Chromium logged in as root
    Client(sb).login() -> a client of the web interface holding the sysauth
        cookie and the form token: .get(path), .post(path, fields), .sid
    bus_login(sb) -> web.Session of root through the bus gateway
    call(sb, session, obj, method, args=None) -> the `call` result list
    advanced                                  fixture: the advanced menu mode on
        for the test (on the module's `sb`), off again after it
"""

import re

import pytest

import sandbox
import web

ROOT_PASSWORD = "talvec-root"
CGI = "/cgi-bin/luci"
FLAG = "/var/advanced_menu"


def layer(tmp_path, files=None, modes=None):
	f = {"/etc/shadow": web.root_shadow(ROOT_PASSWORD)}
	f.update(files or {})
	m = {"/etc/shadow": 0o600}
	m.update(modes or {})
	return sandbox.layer(tmp_path, f, m, name="webext")


def boot(tmp_path, files=None, modes=None, layers=(), devs=None, board=None):
	return web.boot([layer(tmp_path, files, modes)] + list(layers), objects=("luci",), devs=devs, board=board)


class Client:
	"""A browser's requests without the browser: the cookie and the token."""

	def __init__(self, sb):
		self.sb, self.sid, self.token = sb, None, None

	def login(self, password=ROOT_PASSWORD):
		r = web.post_form(self.sb, CGI + "/", {"luci_username": "root", "luci_password": password})
		m = re.search(r"sysauth=([0-9a-f]{32})", r.headers.get("set-cookie", ""))
		assert r.status == 302 and m, r
		self.sid = m.group(1)
		page = self.get("/admin/status/overview")
		t = re.search(r'"token":\s*"([0-9a-f]+)"', page.text)
		self.token = t and t.group(1)
		return self

	def headers(self):
		return {"Cookie": "sysauth=" + self.sid} if self.sid else {}

	def get(self, path):
		return web.request(self.sb, "GET", CGI + path, headers=self.headers())

	def post(self, path, fields):
		import urllib.parse
		h = self.headers()
		h["Content-Type"] = "application/x-www-form-urlencoded"
		return web.request(self.sb, "POST", CGI + path, urllib.parse.urlencode(fields), h)


def bus_login(sb):
	return web.login(sb, "root", ROOT_PASSWORD)


def call(sb, session, obj, method, args=None):
	return web.call(sb, session.sid, obj, method, args)


@pytest.fixture
def advanced(sb):
	sb.exec("ubus call luci toggleAdvancedMenu", check=True)
	yield
	sb.exec("ubus call luci toggleAdvancedMenu", check=True)
