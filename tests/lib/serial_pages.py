"""The serial gateways' pages over HTTP: a router with the web stack and a
root login, and the page sessions of webform.py logged in with it.

    sb = boot(tmp_path, layers=[...], devs={...})    booted, web server up
    modbus_device                                    fixture: an RTU device's terminal
    router                                           fixture: the browser tests' router
    s = Session.login(sb)                            through the login page
    page = s.get(MODBUS)                             -> webform.Page
    section_of(br, ...), type_into(br, ...), ...     the pages in Chromium
"""

import subprocess

import pytest

import sandbox
import web
import webform
# the page tests take these from here
from webform import committed, menu  # noqa: F401

PASSWORD = "serial-pages"
MODBUS = "/admin/services/rtutcp"
SER2NET = "/admin/services/ser2net"
SIM = sandbox.BUILD / "platform" / "sim" / "modbus"

# Long enough for a confirmation from a loaded machine; the tests confirm
# every apply they make.
ROLLBACK = 60


def files(extra=None):
	"""A password for root, whose login (the shipped one) has every access
	group, among them the shipped "luci-access" that grants the pages'
	packages; the page confirms an apply at once."""
	f = {
		"/etc/shadow": "root:%s:0:0:99999:7:::\n" % web.password_hash(PASSWORD),
		# the plain theme, whose menus are drawn on the server; Talvec is listed
		# already, so its first-boot script leaves the choice alone
		"/etc/config/luci": "\nconfig core 'main'\n\toption lang 'auto'\n"
			"\toption mediaurlbase '/luci-static/bootstrap'\n\nconfig internal 'themes'\n"
			"\toption Bootstrap '/luci-static/bootstrap'\n\toption Talvec '/luci-static/talvec'\n"
			"\nconfig internal 'apply'\n"
			"\toption rollback '%d'\n\toption holdoff '0'\n" % ROLLBACK,
	}
	f.update(extra or {})
	return f


def boot(tmp_path, layers=(), devs=None, extra=None):
	"""A booted router with the web stack and the root login."""
	top = sandbox.layer(tmp_path, files(extra), {"/etc/shadow": 0o600}, name="pages")
	return web.boot(list(layers) + [top], devs=devs)


@pytest.fixture(scope="module")
def modbus_device(tmp_path_factory):
	"""A libmodbus RTU device (unit 1, 115200 bit/s) on a pseudo-terminal;
	the path of its terminal, to be bound at /dev/ttyS0."""
	link = tmp_path_factory.mktemp("device") / "ttyS0"
	proc = subprocess.Popen([str(SIM / "modbus-sim-device"), "--link", str(link), "--speed", "115200"],
		stdout=subprocess.PIPE, text=True)
	assert proc.stdout.readline() == "ready\n"
	yield link
	proc.terminate()
	proc.wait(10)


@pytest.fixture(scope="module")
def router(tmp_path_factory, modbus_device):
	"""The router of the pages' browser tests: the LAN address, and the RTU
	device's terminal at /dev/ttyS0, for the gateway and the proxy alike."""
	sb = boot(tmp_path_factory.mktemp("serial-pages"), layers=["lan-address"], devs={"ttyS0": modbus_device})
	yield sb
	sb.stop()


class Session(webform.Session):
	"""A page session of the root login with the pages' password."""

	@classmethod
	def login(cls, sb, password=PASSWORD):
		return super().login(sb, password)


# -- the pages in Chromium (a browser.logged_in browser)

def section_of(br, config, option, index=0):
	"""The section name of the index-th field of option on the page."""
	return br.finds("[name^='cbid.%s.'][name$='.%s']" % (config, option))[index].get_attribute("name").split(".")[2]


def type_into(br, name, text):
	el = br.by_name(name)
	el.clear()
	el.send_keys(text)
	el.send_keys("\t")
	return el


def press(br, name):
	"""Clicks a submit button and waits for the page it loads."""
	br.next_page(lambda: br.by_name(name).click())


def save_and_apply(br):
	press(br, "cbi.apply")
	br.wait(lambda d: "Configuration changes applied." in br.text("#cbi-apply-status"), timeout=60,
		what="the confirmed apply")
