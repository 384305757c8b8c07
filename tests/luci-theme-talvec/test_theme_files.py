"""The theme's installed files and the branding outside the browser: the
artwork checked with Debian's image tools, the stylesheet as served, the
first-boot theme selection, the version module and the web server's
certificate defaults."""

import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

import sandbox

MEDIA = sandbox.ROOTFS / "www/luci-static/talvec"
SVG = "{http://www.w3.org/2000/svg}"


def tool(*argv, data=None):
	return subprocess.run(argv, input=data, capture_output=True, check=True).stdout


def test_logo_is_a_300_by_121_rgba_png():
	logo = MEDIA / "brand.png"
	assert "PNG image data, 300 x 121, 8-bit/color RGBA" in tool("file", "-b", str(logo)).decode()
	assert tool("identify", "-format", "%m %w %h %[channels] %z", str(logo)).decode() == "PNG 300 121 srgba 8"


def test_favicon_holds_32_bit_images_of_16_32_and_48_pixels():
	ico = MEDIA / "favicon.ico"
	# file(1) names the first two images only
	assert tool("file", "-b", str(ico)).decode().startswith(
		"MS Windows icon resource - 3 icons, 16x16, 32 bits/pixel, 32x32, 32 bits/pixel")
	assert tool("identify", "-format", "%m %w %h %[channels]\n", str(ico)).decode() == \
		"ICO 16 16 srgba\nICO 32 32 srgba\nICO 48 48 srgba\n"
	listed = tool("icotool", "-l", str(ico)).decode().split("\n")
	assert [re.sub(r"--index=\d+ ", "", l) for l in listed if l] == [
		"--icon --width=%d --height=%d --bit-depth=32 --palette-size=0" % (n, n) for n in (16, 32, 48)]


@pytest.mark.parametrize("name, size, fill", [
	("arrow.svg", 16, "#202124"),
	("logout.svg", 24, "#202124"),
	("menu.svg", 24, "#fff"),
	("spinner.svg", 48, None),
])
def test_icons(name, size, fill):
	path = MEDIA / "icons" / name
	root = ET.parse(path).getroot()
	assert root.tag == SVG + "svg"
	assert (root.get("width"), root.get("height")) == (str(size), str(size))
	if fill:
		assert {e.get("fill") for e in root.iter(SVG + "path")} == {fill}
	# the icon renders at its own size
	png = tool("rsvg-convert", "-f", "png", str(path))
	assert tool("identify", "-format", "%w %h", "png:-", data=png).decode() == "%d %d" % (size, size)


def test_stylesheet_as_served():
	css = (MEDIA / "cascade.css").read_text()
	# minified: one line, no comments; the palette comes first
	assert css.startswith('@import url("custom.css");')
	assert css.count("\n") == 1 and "/*" not in css
	assert len(re.findall(r"@media[^{]*\{", css)) == 7
	assert "@keyframes anim-rotate{" in css and "@keyframes anim-fade-in{" in css
	assert 'url("icons/spinner.svg")' in css
	for ref in re.findall(r'url\("([^"]+)"\)', css):
		assert (MEDIA / ref).is_file(), ref
	palette = (MEDIA / "custom.css").read_text()
	assert re.search(r":root\s*\{", palette) and palette.count("{") == 1


FIRSTBOOT = "/etc/uci-defaults/30_luci-theme-talvec"
BOOTSTRAP = "/etc/uci-defaults/30_luci-theme-bootstrap"


def test_first_boot_selection_run_twice():
	r = sandbox.run(f"""
		PKG_UPGRADE=1 sh {FIRSTBOOT}; echo "upgrade rc=$?"
		uci -q get luci.themes.Talvec || echo "upgrade: no Talvec"
		uci get luci.main.mediaurlbase
		sh {BOOTSTRAP}; sh {FIRSTBOOT}; echo "first rc=$?"
		uci get luci.themes.Bootstrap; uci get luci.themes.Talvec; uci get luci.main.mediaurlbase
		uci changes luci | wc -l
		uci set luci.main.mediaurlbase=/luci-static/bootstrap; uci commit luci
		sh {BOOTSTRAP}; sh {FIRSTBOOT}; echo "second rc=$?"
		uci get luci.main.mediaurlbase
		""")
	assert r.stdout.split("\n") == [
		"upgrade rc=0", "upgrade: no Talvec", "/luci-static/bootstrap",
		"first rc=0", "/luci-static/bootstrap", "/luci-static/talvec", "/luci-static/talvec", "0",
		"second rc=0", "/luci-static/bootstrap", ""], r.stdout + r.stderr


def test_boot_leaves_both_themes_listed_and_talvec_active():
	r = sandbox.run("uci show luci.themes; uci get luci.main.mediaurlbase; ls /etc/uci-defaults", boot=True)
	lines = r.stdout.split("\n")
	assert "luci.themes.Bootstrap='/luci-static/bootstrap'" in lines
	assert "luci.themes.Talvec='/luci-static/talvec'" in lines
	assert "/luci-static/talvec" in lines
	assert "30_luci-theme-talvec" not in lines and "30_luci-theme-bootstrap" not in lines


VERSION = r"""lua -e '
package.path = "/usr/lib/lua/?.lua;" .. package.path
local v = require "luci.version"
print(v.luciname .. "|" .. v.luciversion .. "|" .. v.distname .. "|" .. v.distversion .. "|")'
"""


@pytest.mark.parametrize("release, distversion", [
	# the distribution's file: the revision is appended after the description's blank
	("DISTRIB_ID='Qelm'\nDISTRIB_RELEASE='21.01.1'\nDISTRIB_REVISION='r11063-85e04e9f46'\n"
		"DISTRIB_TARGET='ramips/mt7621'\nDISTRIB_DESCRIPTION='Qelm 21.01.1 20210125_0519 '\n",
		"Qelm 21.01.1 20210125_0519 r11063-85e04e9f46"),
	("DISTRIB_REVISION='r11063-85e04e9f46'\nDISTRIB_DESCRIPTION='Qelm 21.01.1'\n",
		"Qelm 21.01.1 r11063-85e04e9f46"),
	# a description that holds the revision already stays as it is
	("DISTRIB_REVISION='r11063-85e04e9f46'\nDISTRIB_DESCRIPTION='Qelm 21.01.1 r11063-85e04e9f46'\n",
		"Qelm 21.01.1 r11063-85e04e9f46"),
	("DISTRIB_DESCRIPTION=\"Qelm 21.01.1\"\n", "Qelm 21.01.1"),
	(None, ""),
])
def test_version_names(tmp_path, release, distversion):
	layers = []
	if release is not None:
		layers.append(sandbox.layer(tmp_path, {"/etc/openwrt_release": release}))
	r = sandbox.run("rm -f /etc/openwrt_release; " * (release is None) + VERSION, layers=layers)
	assert r.stdout == "LuCI vt47-luci branch|git-21.019.63842-ff570e8||%s|\n" % distversion, r.stderr


def test_web_server_certificate_defaults():
	r = sandbox.run("uci show uhttpd.defaults")
	assert r.stdout.split("\n") == [
		"uhttpd.defaults=cert", "uhttpd.defaults.days='730'", "uhttpd.defaults.key_type='rsa'",
		"uhttpd.defaults.bits='2048'", "uhttpd.defaults.ec_curve='P-256'", "uhttpd.defaults.country='ZZ'",
		"uhttpd.defaults.state='Somewhere'", "uhttpd.defaults.location='Unknown'",
		"uhttpd.defaults.commonname='Qelm'", ""], r.stdout + r.stderr
