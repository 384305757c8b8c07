"""sysupgrade with the board's upgrade hooks (/lib/upgrade/platform.sh): the
image metadata is checked against the board name before anything is erased,
then the partition "firmware" is erased and the image written (mtd records
what it would do), then the router reboots (recorded)."""

import hashlib
import json

import pytest

import sandbox

IMAGES = sandbox.BUILD / "board" / "image"
BASE = "qelm-21.01.1-ramips-mt7621-talvec_vt-47"
ELF = IMAGES / (BASE + "-initramfs-kernel.elf")
UPGRADE = IMAGES / (BASE + "-sysupgrade.bin")


def with_meta(body, meta):
	return body + meta + b"%08x" % len(meta) + b"QELMMETA"


@pytest.fixture(scope="module")
def images(tmp_path_factory):
	assert UPGRADE.exists(), "no image in %s: run make image" % IMAGES
	elf = ELF.read_bytes()
	files = {
		"/mnt/shipped.bin": UPGRADE.read_bytes(),
		"/mnt/vt26.bin": with_meta(elf, json.dumps({"supported_devices": ["talvec,vt-26"]}).encode()),
		"/mnt/two.bin": with_meta(elf, json.dumps({"supported_devices": ["talvec,vt-26", "talvec,vt-47"]}).encode()),
		"/mnt/plain.bin": elf,
		"/mnt/badjson.bin": with_meta(elf, b"{supported_devices"),
		"/mnt/badlength.bin": elf + b"ffffff00QELMMETA",
		# larger than the partition "firmware" (0xFC0000 bytes)
		"/mnt/toobig.bin": with_meta(elf + b"\0" * (0xFC0000 + 1 - len(elf)),
			json.dumps({"supported_devices": ["talvec,vt-47"]}).encode()),
	}
	return sandbox.layer(tmp_path_factory.mktemp("images"), files), elf


@pytest.fixture(scope="module")
def vt47(images):
	with sandbox.Sandbox(layers=["recording-reboot", images[0]], board="vt-47", boot=False) as sb:
		yield sb


def upgrade(sb, args, env=None):
	r = sb.exec("L=/sys/class/leds/vt-47:green:usr; echo none >$L/trigger; "
		"sysupgrade %s; echo \"rc=$?\"; cat /tmp/mtd.calls /tmp/reboot.calls 2>/dev/null; "
		"cat $L/trigger; rm -f /tmp/mtd.calls /tmp/reboot.calls" % args,
		env=env)
	out = r.stdout.splitlines()
	rc = [l for l in out if l.startswith("rc=")][0]
	return int(rc[3:]), out[out.index(rc) + 1:], r.stdout[:r.stdout.index(rc)] + r.stderr


def written(elf):
	return "write firmware %d %s" % (len(elf), hashlib.md5(elf).hexdigest())


@pytest.mark.parametrize("image", ["shipped", "two"])
def test_accepted_image_is_erased_written_and_rebooted(vt47, images, image):
	rc, after, out = upgrade(vt47, "/mnt/%s.bin" % image)
	assert rc == 0, out
	# only the ELF file reaches the flash, not the metadata behind it
	assert after == ["erase firmware", written(images[1]), "reboot", "timer"]
	assert "Upgrade completed" in out


REFUSED = [
	("vt26", "Device talvec,vt-47 not supported by this image"),
	("plain", "Image metadata not found"),
	("badjson", "Invalid image metadata"),
	("badlength", "Image metadata not found"),
	("toobig", "Image too big for partition firmware"),
]


@pytest.mark.parametrize("image,message", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_before_anything_is_erased(vt47, image, message):
	rc, after, out = upgrade(vt47, "/mnt/%s.bin" % image)
	assert rc == 1
	assert after == ["none"]          # no erase, no write, no reboot, LED untouched
	assert message in out and "Image check failed." in out


def test_test_mode_and_missing_image(vt47):
	rc, after, out = upgrade(vt47, "-T /mnt/shipped.bin")
	assert (rc, after) == (0, ["none"]) and "Image check passed." in out
	rc, after, out = upgrade(vt47, "/mnt/nothing.bin")
	assert rc == 1 and after == ["none"] and "Image file not found" in out


def test_restore_backup(vt47):
	"""-r unpacks a configuration backup over the root and reboots nothing."""
	r = vt47.exec("mkdir -p /tmp/b/etc/config && printf 'config restored\\n' >/tmp/b/etc/config/restored"
		" && tar -C /tmp/b -czf /tmp/backup.tar.gz etc/config && sysupgrade -r /tmp/backup.tar.gz;"
		" echo \"rc=$?\"; cat /etc/config/restored; ls /tmp/mtd.calls /tmp/reboot.calls 2>&1;"
		" rm -rf /tmp/b /etc/config/restored")
	assert r.stdout.splitlines()[:3] == ["Backup restored", "rc=0", "config restored"]
	assert r.stdout.count("No such file") == 2
	for archive, message in (("/tmp/none.tar.gz", "Backup archive not found"), ("/etc/passwd", "Cannot restore")):
		r = vt47.exec("sysupgrade --restore-backup %s; echo \"rc=$?\"" % archive)
		assert r.stdout.strip().splitlines()[-1] == "rc=1" and message in r.stderr


def test_root_not_in_ram_is_not_erased_first(vt47, images):
	# Without INITRAMFS the root file system type is the mount's (here the
	# sandbox's overlay), so the pre-upgrade erase is left out.
	rc, after, _ = upgrade(vt47, "/mnt/shipped.bin", env={"INITRAMFS": ""})
	assert rc == 0 and after[:2] == [written(images[1]), "reboot"]


def test_vt26_refuses_the_vt47_image(images):
	r = sandbox.run("sysupgrade /mnt/shipped.bin; echo \"rc=$?\"; ls /tmp/mtd.calls 2>&1",
		layers=["recording-reboot", images[0]], board="vt-26")
	assert "Device talvec,vt-26 not supported by this image" in r.stderr
	assert r.stdout.splitlines()[0] == "rc=1"
	assert "No such file" in r.stdout
