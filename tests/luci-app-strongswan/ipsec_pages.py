"""The IPsec pages' tests: a VT-47 router with the web stack and a root
login, and the pages' steps over HTTP (tests/lib/webform.py underneath).

    sb = boot(tmp_path, layers=[...], extra={path: text})
    s = login(sb)                          a fresh page session of root (its own staging)
    s = login_viewer(sb)                   one of "viewer", who may read but not write
    page = add(s, "office")                "Add" on the list page with that name
    page = edit(s, "office")               the edit page
    r, status = save(s, page, {cbid: value}, button="cbi.save", extra=[(name, value)])
        posts the edit page; (302 after a valid save)
    cbid("office_c", "type")               "cbid.ipsec.office_c.type"
    uci(sb, "set network.gre1=interface", ...)   committed at once
"""

import sandbox
import web
import webform
from webform import INVALID, committed, menu  # noqa: F401

PASSWORD = "ipsec-pages"
LIST = "/admin/services/vpn/ipsec"
NEW_NAME = "cbi.ipsec.new_instance"
STATUS = "/admin/status/vpn/ipsec_status"
STATUSALL = "/admin/status/vpn/ipsec_statusall"

# Long enough for a confirmation from a loaded machine; the tests confirm
# every apply they make.
ROLLBACK = 60


VIEWER_PASSWORD = "ipsec-viewer"

# A second login, "viewer", that holds only the read part of the shipped
# group "luci-access": it may read every package but write none.
VIEWER_RPCD = """
config rpcd 'rpcd_main'
	option socket '/var/run/ubus.sock'
	option timeout '30'

config login
	option username 'root'
	option password '$p$root'
	list read '*'
	list write '*'

config login
	option username 'viewer'
	option password '$p$viewer'
	list read 'luci-access'
"""


def files(extra=None):
	f = {
		"/etc/shadow": "root:%s:0:0:99999:7:::\nviewer:%s:0:0:99999:7:::\n" % (
			web.password_hash(PASSWORD), web.password_hash(VIEWER_PASSWORD)),
		"/etc/config/rpcd": VIEWER_RPCD,
	}
	f.update(extra or {})
	return f


def boot(tmp_path, layers=(), extra=None, modes=None):
	"""The VT-47 with the web stack (and the shipped theme) and the IPsec
	status service on the bus; the pages confirm an apply at once."""
	m = {"/etc/shadow": 0o600}
	m.update(modes or {})
	top = sandbox.layer(tmp_path, files(extra), m, name="ipsec-pages")
	return web.boot(list(layers) + [top], objects=("session", "ipsec-status"), board="vt-47",
		apply_rollback=ROLLBACK)


def login(sb):
	return webform.Session.login(sb, PASSWORD)


def login_viewer(sb):
	return webform.Session.login(sb, VIEWER_PASSWORD, username="viewer")


def cbid(section, option):
	return "cbid.ipsec.%s.%s" % (section, option)


def add_button(page):
	return next(f["name"] for f in page.fields if f["name"].startswith("cbi.cts.ipsec.remote."))


def add(s, name):
	"""Presses "Add" on the list page with name in the name field."""
	page = s.get(LIST)
	return s.submit(page, {NEW_NAME: name}, button=add_button(page))


def edit(s, name):
	return s.get(LIST + "/" + name)


def save(s, page, changes=None, button="cbi.save", extra=()):
	"""Posts the edit page as the browser would, with extra (name, value)
	pairs added (further ticked choices); -> (the page answered, its
	status): a valid Save goes back to the list (302)."""
	r = s.post(s.action(page)[len("/cgi-bin/luci"):], page.posted(changes, button) + list(extra))
	return r, r.status


def uci(sb, *commands):
	"""uci commands in the committed store (outside any session)."""
	script = "".join("uci %s\n" % c for c in commands)
	sb.exec(script, check=True)



def _values(s, config):
	return s.uci("get", {"config": config})["values"]


def sections(s, config="ipsec"):
	"""The package as the session sees it (its staged changes on top of the
	committed file): {section: {option: value or list}}, with ".type"."""
	return {name: {k: v for k, v in sec.items() if not k.startswith(".") or k == ".type"}
		for name, sec in _values(s, config).items()}


def tagged(s):
	"""The firewall entries tagged vpn_type "IPsec" as the session sees them,
	in file order: [(type, name, enabled or None, other options)]. A fresh
	session sees the committed ones."""
	out = []
	for sec in sorted(_values(s, "firewall").values(), key=lambda sec: sec[".index"]):
		if sec.get("vpn_type") == "IPsec":
			opts = {k: v for k, v in sec.items() if not k.startswith(".") and k not in ("enabled", "name")}
			out.append((sec[".type"], sec.get("name"), sec.get("enabled"), opts))
	return out
