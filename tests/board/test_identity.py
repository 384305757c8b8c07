"""The distribution's identity files, banner and feeds, the default
configuration (system defaults, firewall, SSH server, accounts) as the image
carries it, the provisioning of a root password hash, and the defaults back
after a reboot."""

import json
import os
import re
import stat
import subprocess

import pytest

import sandbox

ROOT = sandbox.ROOTFS
SHADOW_SCRIPT = sandbox.TOP / "board" / "shadow.cmake"


def cache(name):
	"""A setting of the build, from its CMake cache."""
	text = (sandbox.BUILD / "CMakeCache.txt").read_text()
	m = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), text, re.M)
	assert m, name
	return m.group(1)


def staged(path):
	return (ROOT / path.lstrip("/")).read_text()


def test_release_and_version_files():
	assert staged("/etc/openwrt_release") == (
		"DISTRIB_ID='Qelm'\n"
		"DISTRIB_RELEASE='21.01.1'\n"
		"DISTRIB_REVISION='r11063-85e04e9f46'\n"
		"DISTRIB_TARGET='ramips/mt7621'\n"
		"DISTRIB_ARCH='mipsel_24kc'\n"
		"DISTRIB_DESCRIPTION='Qelm 21.01.1 20210125_0519 '\n"
		"DISTRIB_TAINTS='no-all'\n")
	assert staged("/etc/openwrt_version") == "20210125_0519 \n"


def test_os_release_and_device_files():
	url = cache("QELM_MAKER_URL")
	assert os.readlink(ROOT / "etc/os-release") == "../usr/lib/os-release"
	assert staged("/etc/os-release") == (
		'NAME="Qelm"\n'
		'VERSION="21.01.1"\n'
		'ID="qelm"\n'
		'ID_LIKE="lede openwrt"\n'
		'PRETTY_NAME="Qelm 21.01.1"\n'
		'VERSION_ID="21.01.1"\n'
		'HOME_URL="{u}"\n'
		'BUG_URL="{u}"\n'
		'SUPPORT_URL="{u}"\n'
		'BUILD_ID="r11063-85e04e9f46"\n'
		'OPENWRT_BOARD="ramips/mt7621"\n'
		'OPENWRT_ARCH="mipsel_24kc"\n'
		'OPENWRT_TAINTS="no-all"\n'
		'OPENWRT_DEVICE_MANUFACTURER="Qelm"\n'
		'OPENWRT_DEVICE_MANUFACTURER_URL="{u}"\n'
		'OPENWRT_DEVICE_PRODUCT="71J"\n'
		'OPENWRT_DEVICE_REVISION="v0"\n'
		'OPENWRT_RELEASE="Qelm 21.01.1 20210125_0519 "\n').format(u=url)
	assert staged("/etc/device_info") == (
		"DEVICE_MANUFACTURER='Qelm'\n"
		"DEVICE_MANUFACTURER_URL='%s'\n"
		"DEVICE_PRODUCT='71J'\n"
		"DEVICE_REVISION='v0'\n") % url


def test_release_files_read_as_the_shell_reads_them():
	r = sandbox.run('. /etc/openwrt_release; . /usr/lib/os-release; . /etc/device_info; '
		'printf "[%s]\\n" "$DISTRIB_DESCRIPTION" "$OPENWRT_RELEASE" "$DEVICE_PRODUCT"')
	assert r.stdout.splitlines() == ["[Qelm 21.01.1 20210125_0519 ]"] * 2 + ["[71J]"]


def test_banner():
	lines = staged("/etc/banner").split("\n")
	assert lines[-1] == "" and len(lines) == 10
	art, rule, release, rule2 = lines[:6], lines[6], lines[7], lines[8]
	assert all(l.strip() and len(l) <= 28 for l in art) and max(len(l) for l in art) == 28
	assert rule == rule2 == " " + "-" * 53
	assert release == " Qelm 21.01.1, 20210125_0519 "


def test_banner_is_shown_at_login():
	r = sandbox.run(["/bin/ash", "-l", "-c", "echo logged-in"])
	assert r.stdout == staged("/etc/banner") + "logged-in\n"


def test_package_feeds():
	host = cache("QELM_FEED_HOST")
	paths = [
		("qelm_core", "/releases/21.01.1/targets/ramips/mt7621/packages"),
		("qelm_base", "/releases/21.01.1/packages/mipsel_24kc/base"),
		("qelm_luci", "/releases/21.01.1/packages/mipsel_24kc/luci"),
		("qelm_packages", "/releases/21.01.1/packages/mipsel_24kc/packages"),
		("qelm_routing", "/releases/21.01.1/packages/mipsel_24kc/routing"),
		("qelm_telephony", "/releases/21.01.1/packages/mipsel_24kc/telephony"),
		("qelm_qelmapps", "/releases/21.01.1/packages/mipsel_24kc/qelmapps"),
		("qelm_qelmhw", "/releases/21.01.1/packages/mipsel_24kc/qelmhw"),
	]
	assert staged("/etc/opkg/distfeeds.conf") == "".join(
		"src/gz %s http://%s%s\n" % (name, host, path) for name, path in paths)


def sections(text):
	"""[(type, {option: value or [items]})] of a UCI file, in file order."""
	out = []
	for line in text.splitlines():
		words = line.split(None, 2)
		if not words:
			continue
		if words[0] == "config":
			out.append((words[1], {}))
		elif words[0] == "option":
			out[-1][1][words[1]] = words[2].strip("'")
		elif words[0] == "list":
			out[-1][1].setdefault(words[1], []).append(words[2].strip("'"))
	return out


def test_firewall_defaults():
	fw = sections(staged("/etc/config/firewall"))
	assert [(t, o.get("name")) for t, o in fw] == [
		("defaults", None), ("zone", "lan"), ("zone", "wan"), ("forwarding", None),
		("rule", "Allow-DHCP-Renew"), ("rule", "Allow-Ping"), ("rule", "Allow-IGMP"), ("rule", "Allow-DHCPv6"),
		("rule", "Allow-MLD"), ("rule", "Allow-ICMPv6-Input"), ("rule", "Allow-ICMPv6-Forward"),
		("rule", "Allow-IPSec-ESP"), ("rule", "Allow-ISAKMP"), ("include", None)]
	assert fw[0][1] == {"syn_flood": "1", "input": "ACCEPT", "output": "ACCEPT", "forward": "REJECT"}
	assert fw[1][1] == {"name": "lan", "network": ["lan"], "input": "ACCEPT", "output": "ACCEPT",
		"forward": "ACCEPT"}
	# the file's third section: the wan zone
	assert fw[2][1] == {"name": "wan", "network": ["wan", "wan6"], "input": "REJECT", "output": "ACCEPT",
		"forward": "REJECT", "masq": "1", "mtu_fix": "1"}
	assert fw[3][1] == {"src": "lan", "dest": "wan"}
	assert fw[5][1]["proto"] == "icmp" and fw[5][1]["icmp_type"] == "echo-request" and fw[5][1]["src"] == "wan"
	assert all(o.get("target") == "ACCEPT" and o.get("src") == "wan" for t, o in fw if t == "rule")
	assert fw[-1][1] == {"path": "/etc/firewall.user"}


def test_ssh_server_defaults_and_accounts():
	assert staged("/etc/config/dropbear") == ("\nconfig dropbear\n\toption PasswordAuth 'on'\n"
		"\toption RootPasswordAuth 'on'\n\toption Port '22'\n\toption GatewayPorts 'on'\n")
	assert staged("/etc/passwd").splitlines()[0] == "root:x:0:0:root:/root:/bin/ash"
	mode = stat.S_IMODE(os.stat(ROOT / "etc/shadow").st_mode)
	assert mode == 0o600
	root = staged("/etc/shadow").splitlines()[0].split(":")
	# no built-in password: the build's setting, empty unless provisioned
	assert root[0] == "root" and root[1] == cache("QELM_ROOT_PASSWORD_HASH")


def provision(tmp_path, hash):
	out = tmp_path / "shadow"
	r = subprocess.run(["cmake", "-DHASH=" + hash, "-DOUT=" + str(out), "-P", str(SHADOW_SCRIPT)],
		capture_output=True, text=True)
	return r, out


def test_provisioned_hash_goes_into_the_shadow_file(tmp_path):
	h = "$6$Ab12$" + "x" * 86
	r, out = provision(tmp_path, h)
	assert r.returncode == 0, r.stderr
	assert out.read_text().splitlines()[0] == "root:%s::0:99999:7:::" % h
	assert stat.S_IMODE(os.stat(out).st_mode) == 0o600


@pytest.mark.parametrize("bad", ["$6$salt$abc:0:0", "$6$salt$abc\nnobody::0", "plain text", "secret"])
def test_provisioning_refuses_what_is_not_a_hash(tmp_path, bad):
	r, out = provision(tmp_path, bad)
	assert r.returncode != 0 and not out.exists()
	assert "crypt(3) hash" in r.stderr


def system_defaults(sb):
	return sb.exec("uci -q get system.@system[0].hostname; uci -q get system.@system[0].timezone; "
		"uci -q get system.@system[0].zonename; uci -q get system.ntp.server; ls /etc/uci-defaults").stdout


def test_defaults_are_back_after_a_reboot():
	expected = "Qelm\nIST-5:30\nAsia/Kolkata\n%s\n" % " ".join(cache("QELM_NTP_SERVERS").split(";"))
	assert (ROOT / "etc/uci-defaults/80_vt47_default_lte").exists()
	with sandbox.Sandbox(board="vt-47") as sb:
		# the first-boot scripts ran (and removed themselves)
		assert system_defaults(sb) == expected
		# what the system service reports, and the status page shows
		board = json.loads(sb.exec("ubus call system board").stdout)
		assert board["release"] == {"distribution": "Qelm", "version": "21.01.1", "revision": "r11063-85e04e9f46",
			"target": "ramips/mt7621", "description": "Qelm 21.01.1 20210125_0519 "}
		assert (board["board_name"], board["model"], board["hostname"]) == \
			("talvec,vt-47", "Talvec VT-47 Series", "Qelm")
		assert sb.exec("cat /proc/sys/kernel/hostname /tmp/TZ").stdout == "Qelm\nIST-5:30\n"
		# a change applied at run time takes effect through the reload trigger
		r = sb.exec("uci set system.@system[0].hostname=Changed && uci set system.@system[0].timezone=UTC0 "
			"&& uci commit system && reload_config && cat /proc/sys/kernel/hostname /tmp/TZ")
		assert r.stdout.endswith("Changed\nUTC0\n"), r
		assert json.loads(sb.exec("ubus call system board").stdout)["hostname"] == "Changed"
	with sandbox.Sandbox(board="vt-47") as sb:
		assert system_defaults(sb) == expected
		assert sb.exec("cat /proc/sys/kernel/hostname").stdout == "Qelm\n"
		assert sb.exec("cat /etc/config/system").stdout.count("config system") == 1
