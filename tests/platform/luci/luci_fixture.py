"""The router of the web framework's system tests: the fixture layer
(tests/layers/luci-fixtures: package `fixture`, its forms, controller, menu
file, the access group "luci-fixture") and logins of its own:

    root: ROOT_PASSWORD  -> every group (the platform's login configuration)
    viewer: VIEWER_PASSWORD -> read and write of "luci-fixture" only
Groups: "luci-fixture" (the layer's) and "luci-fixture-admin" (configuration
`luci`).

The plain theme stays the active one (Talvec is listed already, so its
first-boot script leaves the choice alone). `luci.apply` holds short apply
times (rollback 4 s, holdoff 0), so that an unconfirmed apply rolls back
within the test.
"""

import http.cookies
import re
import urllib.parse

import pytest

import sandbox
import web

ROOT_PASSWORD = "root-pass"
VIEWER_PASSWORD = "viewer-pass"
ROLLBACK = 4

LUCI_CONFIG = """
config core 'main'
	option lang 'auto'
	option mediaurlbase '/luci-static/bootstrap'

config internal 'languages'

config internal 'themes'
	option Bootstrap '/luci-static/bootstrap'
	option Talvec '/luci-static/talvec'

config internal 'apply'
	option rollback '%d'
	option holdoff '0'
""" % ROLLBACK


def files(extra=None):
	f = {
		"/etc/shadow": "root:%s:0:0:99999:7:::\nviewer:%s:0:0:99999:7:::\n" % (
			web.password_hash(ROOT_PASSWORD), web.password_hash(VIEWER_PASSWORD)),
		"/etc/passwd": "root:x:0:0:root:/root:/bin/ash\nviewer:x:1000:1000::/var:/bin/false\n"
			"nobody:*:65534:65534:nobody:/var:/bin/false\n",
		"/etc/config/rpcd": "\nconfig rpcd\n\toption socket '/var/run/ubus.sock'\n\toption timeout '30'\n"
			"\nconfig login\n\toption username 'root'\n\toption password '$p$root'\n"
			"\tlist read '*'\n\tlist write '*'\n"
			"\nconfig login\n\toption username 'viewer'\n\toption password '$p$viewer'\n"
			"\tlist read 'luci-fixture'\n\tlist write 'luci-fixture'\n",
		"/etc/config/luci": LUCI_CONFIG,
		"/usr/share/rpcd/acl.d/luci-fixture-admin.json": '{"luci-fixture-admin": {"description": '
			'"Interface settings", "read": {"uci": ["luci"]}, "write": {"uci": ["luci"]}}}',
	}
	f.update(extra or {})
	return f


def boot(tmp_path, extra=None):
	top = sandbox.layer(tmp_path, files(extra), {"/etc/shadow": 0o600}, name="luci")
	return web.boot(["luci-fixtures", top])


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("luci"))
	yield sb
	sb.stop()


def cookie_of(response):
	"""The sysauth value and the attributes of its Set-Cookie header."""
	raw = response.headers.get("set-cookie", "")
	m = re.match(r"sysauth=([^;]*)(.*)$", raw)
	assert m, raw
	attrs = [a.strip() for a in m.group(2).split(";") if a.strip()]
	return m.group(1), attrs


class Browser:
	"""A logged-in web session: the sysauth cookie and the page's token."""

	def __init__(self, sb, sid):
		self.sb, self.sid = sb, sid
		self.token = None

	def get(self, path):
		r = web.request(self.sb, "GET", "/cgi-bin/luci" + path, headers={"Cookie": "sysauth=" + self.sid})
		m = re.search(r'name="token" value="([0-9a-f]+)"', r.text)
		if m:
			self.token = m.group(1)
		return r

	def post(self, path, fields, token=True):
		fields = list(fields)
		if token:
			if self.token is None:
				self.get(path)
			fields.append(("token", self.token))
		body = urllib.parse.urlencode(fields)
		return web.request(self.sb, "POST", "/cgi-bin/luci" + path, body=body,
			headers={"Cookie": "sysauth=" + self.sid, "Content-Type": "application/x-www-form-urlencoded"})


def login(sb, user="root", password=ROOT_PASSWORD, path="/"):
	r = web.request(sb, "POST", "/cgi-bin/luci" + path,
		body=urllib.parse.urlencode({"luci_username": user, "luci_password": password}),
		headers={"Content-Type": "application/x-www-form-urlencoded"})
	assert r.status == 302, r
	sid, _ = cookie_of(r)
	return Browser(sb, sid)
