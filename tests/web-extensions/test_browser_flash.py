"""Backup / Flash Firmware in Chromium, on the VT-47 board fixture with a
recording reboot: the backup download, the restore (upload, sysupgrade's
restore, the reboot), a firmware image (upload, check, sysupgrade writing
through the recording mtd, the reboot), the reconnect targets, and the
partition section of the advanced menu mode with its download."""

import hashlib
import io
import json
import os
import pathlib
import tarfile
import time

import pytest

import browser
import sandbox
import web
import webext_lib
from browser import artifacts, view_ready  # noqa: F401 (artifacts: used by every test)
from webext_lib import advanced  # noqa: F401 (a fixture)

FACTORY = sandbox.LAYERS / "factory-vt47" / "dev" / "mtd2"
PARTS = [("0", "RouterBoot"), ("1", "bootloader1"), ("2", "hard_config"), ("3", "bootloader2"),
	("4", "soft_config"), ("5", "bios"), ("6", "firmware")]


def image(boards):
	payload = b"\x7fELF" + bytes(range(256)) * 64
	meta = json.dumps({"metadata_version": "1.0", "supported_devices": boards}).encode()
	return payload, payload + meta + b"%08x" % len(meta) + b"QELMMETA"


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	s = webext_lib.boot(tmp_path_factory.mktemp("flash"), board="vt-47", layers=["recording-reboot"])
	yield s
	s.stop()


@pytest.fixture(scope="module")
def downloads(tmp_path_factory):
	return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="module")
def br(sb, downloads):
	b = browser.start_logged_in(sb, webext_lib.ROOT_PASSWORD)
	b.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
	yield b
	b.quit()


def downloaded(downloads, pattern, timeout=30):
	deadline = time.monotonic() + timeout
	while True:
		done = [p for p in downloads.glob(pattern) if not p.name.endswith(".crdownload")]
		if done:
			return done[0]
		if time.monotonic() > deadline:
			raise TimeoutError("no download %s in %s: %s" % (pattern, downloads, os.listdir(downloads)))
		time.sleep(0.1)


def record_reconnect(br):
	"""The addresses the page hands to the reconnect wait end up in
	window.reconnectHosts instead of a wait."""
	br.js_async("var done = arguments[0]; L.require('ui').then(function(ui) {"
		" ui.awaitReconnect = function() { window.reconnectHosts = Array.prototype.slice.call(arguments);"
		" return Promise.resolve(); }; done(); });")


def upload(br, path):
	br.find("#upload-file").send_keys(str(path))
	br.find("#upload-submit").click()


def modal_button(br, label):
	"""Clicks the shown button labelled label, once there is one."""
	find = ("var l = arguments[0]; return Array.prototype.filter.call(document.querySelectorAll('button'),"
		" function(b) { return b.textContent == l && b.offsetParent; })[0] || null;")
	br.wait(lambda d: br.js(find, label), what="the button " + label).click()


def sections(br):
	return br.js("return Array.prototype.map.call(document.querySelectorAll('#cbi-flash > .cbi-section'),"
		" function(s) { return s.querySelector('h3').textContent; })")


def test_mode_off(br):
	view_ready(br, "admin/system/flash")
	assert sections(br) == ["Backup", "Restore", "Flash new firmware image"]
	assert not br.finds("#flash-mtdblock")
	# no rootfs_data partition and no overlay at the root: no reset
	assert not br.finds("#flash-reset-button")
	assert br.text("#flash-image-button") == "Flash image..."


def test_backup_download(br, sb, downloads):
	view_ready(br, "admin/system/flash")
	br.find("#flash-backup-button").click()
	f = downloaded(downloads, "backup-*.tar.gz")
	with tarfile.open(f) as t:
		names = t.getnames()
	assert "etc/config/system" in names
	f.unlink()


@pytest.fixture
def lan_domain(sb):
	sb.exec("printf '\\nconfig dnsmasq\\n\\toption domain plant\\n' >/etc/config/dhcp", check=True)
	yield "plant"
	sb.exec("rm -f /etc/config/dhcp", check=True)


def test_restore_then_reboot(br, sb, tmp_path, lan_domain):
	sb.exec("rm -f /tmp/reboot.calls", check=True)
	buf = io.BytesIO()
	with tarfile.open(fileobj=buf, mode="w:gz") as t:
		data = b"\nconfig restored 'marker'\n\toption from 'backup'\n"
		info = tarfile.TarInfo("etc/config/restored")
		info.size = len(data)
		t.addfile(info, io.BytesIO(data))
	archive = tmp_path / "backup.tar.gz"
	archive.write_bytes(buf.getvalue())

	view_ready(br, "admin/system/flash")
	record_reconnect(br)
	br.find("#flash-restore-button").click()
	upload(br, archive)
	br.wait(lambda d: br.finds("pre.backup-files"), what="the archive's list")
	assert br.text("pre.backup-files").strip() == "etc/config/restored"
	assert not sb.exists("/etc/config/restored")
	try:
		modal_button(br, "Continue")
		br.wait_js("return window.reconnectHosts", what="the reconnect wait")
		assert br.js("return window.reconnectHosts") == ["127.0.0.1", "192.168.1.1", "Qelm.plant"]
		assert "from 'backup'" in sb.read("/etc/config/restored")
		assert sb.read("/tmp/reboot.calls").splitlines() == ["reboot"]
	finally:
		sb.exec("rm -f /etc/config/restored /tmp/reboot.calls", check=True)


def test_restore_of_a_file_that_is_no_archive(br, sb, tmp_path):
	junk = tmp_path / "junk.tar.gz"
	junk.write_bytes(b"not an archive")
	view_ready(br, "admin/system/flash")
	br.find("#flash-restore-button").click()
	upload(br, junk)
	br.wait(lambda d: "not readable" in br.js("return document.body.textContent"), what="the notice")
	assert not sb.exists("/tmp/reboot.calls")
	assert not sb.exists("/tmp/backup.tar.gz")


@pytest.mark.parametrize("keep,args,hosts", [
	(False, "-n", ["192.168.1.1", "Qelm.lan"]),
	(True, None, ["127.0.0.1"]),
])
def test_flash_image(br, sb, tmp_path, keep, args, hosts):
	payload, img = image(["talvec,vt-47"])
	f = tmp_path / "firmware.bin"
	f.write_bytes(img)
	sb.exec("rm -f /tmp/mtd.calls /tmp/reboot.calls", check=True)
	view_ready(br, "admin/system/flash")
	record_reconnect(br)
	br.find("#flash-image-button").click()
	upload(br, f)
	br.wait(lambda d: br.finds("#sysupgrade-keep"), what="the image dialog")
	text = br.js("return document.body.textContent")
	assert hashlib.md5(img).hexdigest() in text and hashlib.sha256(img).hexdigest() in text
	assert not br.finds(".sysupgrade-check")
	assert not br.find("#sysupgrade-keep").is_selected()
	if keep:
		br.find("#sysupgrade-keep").click()
	modal_button(br, "Continue")
	br.wait_js("return window.reconnectHosts", timeout=30, what="the reconnect wait")
	assert br.js("return window.reconnectHosts") == hosts
	assert sb.read("/tmp/mtd.calls").splitlines() == ["erase firmware",
		"write firmware %d %s" % (len(payload), hashlib.md5(payload).hexdigest())]
	assert sb.read("/tmp/reboot.calls").splitlines() == ["reboot"]


def test_an_image_for_another_board_is_refused(br, sb, tmp_path):
	_, img = image(["talvec,vt-26"])
	f = tmp_path / "other.bin"
	f.write_bytes(img)
	sb.exec("rm -f /tmp/mtd.calls /tmp/reboot.calls", check=True)
	view_ready(br, "admin/system/flash")
	br.find("#flash-image-button").click()
	upload(br, f)
	br.wait(lambda d: br.finds(".sysupgrade-check"), what="the refusal")
	assert not br.js("return Array.prototype.some.call(document.querySelectorAll('button'),"
		" function(b) { return b.textContent == 'Continue'; })")
	modal_button(br, "Cancel")
	br.wait(lambda d: not sb.exists("/tmp/firmware.bin"), what="the image removed")
	assert not sb.exists("/tmp/mtd.calls") and not sb.exists("/tmp/reboot.calls")


def test_mtdblock_section_and_download(br, sb, downloads, advanced):
	view_ready(br, "admin/system/flash")
	assert sections(br)[-1] == "Save mtdblock contents"
	assert br.text("#flash-mtdblock .cbi-section-descr") == \
		'Click "Save mtdblock" to download specified mtdblock file. (NOTE: THIS FEATURE IS FOR PROFESSIONALS! )'
	options = br.js("return Array.prototype.map.call(document.querySelectorAll('#mtdblock-choice option'),"
		" function(o) { return [o.value, o.textContent]; })")
	assert [tuple(o) for o in options] == PARTS
	assert br.text("#mtdblock-download") == "Save mtdblock"
	hostname = sb.read("/proc/sys/kernel/hostname").strip()
	br.select(br.find("#mtdblock-choice")).select_by_visible_text("hard_config")
	br.find("#mtdblock-download").click()
	f = downloaded(downloads, "*.mtd2.bin")
	assert f.name == hostname + ".mtd2.bin"
	assert f.read_bytes() == FACTORY.read_bytes()
	f.unlink()


def test_mtdblock_download_needs_its_grants(sb):
	"""The form the page posts, through the file gateway: the partition
	for the session, nothing without one."""
	session = webext_lib.bus_login(sb)
	fields = {"sessionid": session.sid, "path": "/dev/mtdblock2", "filename": "Qelm.mtd2.bin"}
	r = web.post_form(sb, "/cgi-bin/cgi-download", fields)
	assert r.status == 200 and r.body == FACTORY.read_bytes()
	assert 'filename="Qelm.mtd2.bin"' in r.headers["content-disposition"]
	fields["sessionid"] = web.UNAUTHENTICATED
	assert web.post_form(sb, "/cgi-bin/cgi-download", fields).status == 403
	fields.update(sessionid=session.sid, path="/dev/mtd2")
	assert web.post_form(sb, "/cgi-bin/cgi-download", fields).status == 403
