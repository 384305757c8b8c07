"""Server-rendered forms through lighttpd: the fixture form's show and save
rules on the session's staged configuration, an upload, "Save" and
"Save & Apply" with its rollback and confirmation."""

import re
import time
import urllib.parse

import sandbox
import web
from luci_fixture import ROLLBACK, login, router  # noqa: F401


def staged(sb, b, key):
	r = sb.exec("uci -P /var/run/rpcd/uci-%s -q get fixture.%s" % (b.sid, key))
	return r.stdout.rstrip("\n") if r.returncode == 0 else None


def first_item(page):
	return re.search(r'name="cbid\.fixture\.([^.]+)\.port"', page).group(1)


def test_show_and_save(router):
	b = login(router)
	r = b.get("/admin/fixture/form")
	assert r.status == 200
	item = first_item(r.text)
	cid = "cbid.fixture.%s." % item
	assert 'name="%sport" value="1502"' % cid in r.text
	assert re.search(r'value="a" selected="selected">Mode A<', r.text)
	assert "Nothing here" not in r.text
	fields = [("cbi.submit", "1"), ("cbi.save", "Save"), ("cbi.cbe.fixture.global.enabled", "1"),
		(cid + "mode", "a"), (cid + "speed", "115200"), (cid + "port", "65536"), (cid + "note", ""),
		(cid + "extra", "ignored"), ("cbi.cbe.fixture.%s.days" % item, "1"), (cid + "days", "sun"),
		(cid + "days", "mon"), (cid + "required", "x"), ("cbi.cbe.fixture.r1.enable", "1"),
		("cbid.fixture.r1.enable", "1")]
	r = b.post("/admin/fixture/form", fields)
	assert r.status == 200
	assert "Some fields are invalid" in r.text
	assert staged(router, b, item + ".port") == "1502"      # refused, not stored
	assert staged(router, b, item + ".mode") == "a"         # first choice written
	assert staged(router, b, item + ".note") is None        # emptied: removed
	assert staged(router, b, item + ".extra") is None       # hidden: removed
	assert staged(router, b, item + ".days") == "mon,sun"   # in the order of the choices
	assert staged(router, b, "global.enabled") == "0"       # always written
	assert staged(router, b, "r1.enable") == "1"
	# a refused list choice
	r = b.post("/admin/fixture/form", [("cbi.submit", "1"), ("cbi.save", "Save"), (cid + "mode", "evil")])
	assert "Some fields are invalid" in r.text
	assert staged(router, b, item + ".mode") == "a"
	# another session sees none of it
	other = login(router)
	assert staged(router, other, item + ".days") == "mon,wed,fri"


def test_upload_is_private(router):
	b = login(router)
	b.get("/admin/fixture/form")
	r = web.request(router, "POST", "/cgi-bin/luci/admin/fixture/form", body=multipart([
		("token", b.token), ("cbi.submit", "1"), ("cbi.save", "Save"),
		("cbi.cbe.fixture.global.enabled", "1")], ("cbid.fixture.global.key", "peer.key", b"-----KEY-----\n")),
		headers={"Cookie": "sysauth=" + b.sid, "Content-Type": "multipart/form-data; boundary=BOUNDARY42"})
	assert r.status == 200
	path = staged(router, b, "global.key")
	assert path == "/etc/luci-uploads/cbid.fixture.global.key"
	assert router.read(path) == "-----KEY-----\n"
	assert router.exec("stat -c %a " + path).stdout.strip() == "600"
	assert router.exec("stat -c %a /etc/luci-uploads").stdout.strip() == "700"


def multipart(fields, upload):
	out = b""
	for k, v in fields:
		out += b"--BOUNDARY42\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (k.encode(), v.encode())
	name, filename, data = upload
	out += (b"--BOUNDARY42\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
		b"Content-Type: application/octet-stream\r\n\r\n" % (name.encode(), filename.encode())) + data + b"\r\n"
	return out + b"--BOUNDARY42--\r\n"


def apply_title(sb, b, title):
	fields = [("cbi.submit", "1"), ("cbi.apply", "Save & Apply"), ("cbi.cbe.fixture.global.enabled", "1"),
		("cbid.fixture.global.enabled", "1"), ("cbid.fixture.global.title", title)]
	return b.post("/admin/fixture/form", fields)


def test_save_and_apply_confirmed(router):
	b = login(router)
	r = apply_title(router, b, "applied")
	assert r.status == 200
	assert "Applying configuration changes" in r.text
	assert "'uci', 'confirm'" in r.text
	conf = router.read("/etc/config/fixture")
	assert "applied" in conf
	assert "hooked" in conf          # the commit hook's change went with the apply
	assert web.call(router, b.sid, "uci", "confirm", {}) == [0]
	time.sleep(ROLLBACK + 1)
	assert "applied" in router.read("/etc/config/fixture")


def test_save_and_apply_rolled_back(router):
	b = login(router)
	before = router.read("/etc/config/fixture")
	r = apply_title(router, b, "unconfirmed")
	assert r.status == 200
	assert "unconfirmed" in router.read("/etc/config/fixture")
	sandbox.wait_until(lambda: "unconfirmed" not in router.read("/etc/config/fixture"),
		timeout=ROLLBACK + 15, what="the rollback")
	assert router.read("/etc/config/fixture") == before


def test_save_only_stages(router):
	b = login(router)
	r = b.post("/admin/fixture/form", [("cbi.submit", "1"), ("cbi.save", "Save"),
		("cbi.cbe.fixture.global.enabled", "1"), ("cbid.fixture.global.title", "staged only")])
	assert r.status == 200
	assert "Applying" not in r.text
	assert staged(router, b, "global.title") == "staged only"
	assert "staged only" not in router.read("/etc/config/fixture")
	# an edit page: saving returns to the list
	r = b.post("/admin/fixture/edit/r1", [("cbi.submit", "1"), ("cbi.save", "Save"),
		("cbid.fixture.r1.label", "L"), ("cbid.fixture.r1.action", "1")])
	assert r.status == 302 and r.headers["location"] == "/cgi-bin/luci/admin/fixture/form"
	r = b.get("/admin/fixture/edit/nosuch")
	assert r.status == 302 and r.headers["location"] == "/cgi-bin/luci/admin/fixture/form"
