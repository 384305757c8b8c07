"""The theme's layout in Chromium at 1920, 1500, 1000 and 600 px: header
bar, side menu, content column and footer; the side menu behind the menu
button on narrow screens; the open section of the current page; the palette."""

import pytest

import browser
from browser import artifacts  # noqa: F401 (used by every test)
from theme_fixture import ROOT_PASSWORD, open_page, router  # noqa: F401

BLUE = "rgb(32, 56, 100)"
PAGE = "/admin/services/auto-reboot/ping-reboot"


br = browser.logged_in(ROOT_PASSWORD, width=1920, height=1000)


def resize(br, width, height=900):
	br.driver.set_window_size(width, height)
	br.wait_js("return window.innerWidth == arguments[0]", width, what="a window %d px wide" % width)


def box(br, css):
	"""Width, height, top and a few computed values of the first match."""
	return br.js("""
		var e = document.querySelector(arguments[0]); if (!e) return null;
		var r = e.getBoundingClientRect(), s = getComputedStyle(e);
		return { width: Math.round(r.width), height: Math.round(r.height), top: Math.round(r.top),
			display: s.display, background: s.backgroundColor, color: s.color, overflowY: s.overflowY,
			padding: s.paddingTop, shadow: s.boxShadow, fontSize: s.fontSize };""", css)


def settled(br, css, width):
	"""Waits until the element's width stops at width (the menu animates)."""
	return br.wait(lambda d: (box(br, css) or {}).get("width") == width, what="%s %d px wide" % (css, width))


@pytest.mark.parametrize("width, header, menu, section_padding, narrow", [
	(1920, 64, 240, "32px", False),
	(1500, 64, 208, "4.8px", False),
	(1000, 48, 0, "4.8px", True),
	(600, 48, 0, "4.8px", True),
])
def test_layout_at_width(br, width, header, menu, section_padding, narrow):
	resize(br, width)
	open_page(br, PAGE)
	h = box(br, "header")
	assert (h["background"], h["height"], h["top"]) == (BLUE, header, 0)
	assert box(br, "header .brand")["color"] == "rgb(255, 255, 255)"
	settled(br, "#mainmenu", menu)
	m = box(br, "#mainmenu")
	# main area and side menu start below the header (4rem, 3.5rem from 1366 px down)
	assert m["top"] == (64 if header == 64 else 56)
	assert box(br, ".main-right")["top"] == m["top"]
	assert box(br, ".main-right")["background"] == "rgb(255, 255, 255)"
	body = box(br, "body")
	assert (body["background"], body["fontSize"]) == ("rgb(238, 238, 238)", "12.8px")
	card = box(br, ".cbi-section")
	assert card["background"] == "rgb(255, 255, 255)" and card["shadow"] != "none"
	assert card["padding"] == section_padding
	assert (box(br, "header .showSide")["display"] != "none") == narrow
	assert (box(br, "#logo")["display"] == "none") == narrow
	assert (box(br, "footer")["display"] == "none") == (width <= 600)


@pytest.mark.parametrize("width", [1000, 600])
def test_menu_button_opens_and_closes_the_side_menu(br, width):
	resize(br, width)
	open_page(br, PAGE)
	assert box(br, ".darkMask")["display"] == "none"
	br.find("header .showSide").click()
	settled(br, "#mainmenu", 240)
	br.wait(lambda d: box(br, ".darkMask")["display"] == "block", what="the dimming layer")
	assert box(br, ".main-right")["overflowY"] == "hidden"
	# the menu lies over the dimmed content, on the page background
	assert box(br, "#mainmenu")["background"] == "rgb(238, 238, 238)"
	assert br.find("#mainmenu .nav").is_displayed()
	# a click on the dimming layer shuts it
	br.js("document.querySelector('.darkMask').click()")
	settled(br, "#mainmenu", 0)
	br.wait(lambda d: box(br, ".darkMask")["display"] == "none", what="the dimming layer to go")
	assert box(br, ".main-right")["overflowY"] == "auto"
	# and so does the button, clicked while open
	br.find("header .showSide").click()
	settled(br, "#mainmenu", 240)
	br.find("header .showSide").click()
	settled(br, "#mainmenu", 0)
	br.wait(lambda d: box(br, ".darkMask")["display"] == "none", what="the dimming layer to go")


def test_resize_closes_the_side_menu_and_wide_windows_get_it_back(br):
	resize(br, 1000)
	open_page(br, PAGE)
	br.find("header .showSide").click()
	settled(br, "#mainmenu", 240)
	# any resize above 921 px closes it; the stylesheet keeps it collapsed
	resize(br, 1100)
	settled(br, "#mainmenu", 0)
	br.wait(lambda d: box(br, ".darkMask")["display"] == "none", what="the dimming layer to go")
	assert box(br, ".main-right")["overflowY"] == "auto"
	# counted as closed: the next click opens it again
	br.find("header .showSide").click()
	settled(br, "#mainmenu", 240)
	# above 1152 px the stylesheet's full side menu applies again
	resize(br, 1300)
	settled(br, "#mainmenu", 208)
	assert box(br, ".darkMask")["display"] == "none"
	assert box(br, "header .showSide")["display"] == "none"
	resize(br, 1920)
	settled(br, "#mainmenu", 240)


def test_current_section_open_and_item_marked(br):
	resize(br, 1920)
	open_page(br, PAGE)
	r = br.js("""
		var active = document.querySelectorAll('#mainmenu .slide-menu > li.active'), out = [];
		document.querySelectorAll('#mainmenu .nav > .slide').forEach(function(li) {
			out.push([li.querySelector('.menu').textContent, getComputedStyle(li.querySelector('.slide-menu')).display,
				li.querySelector('.menu').classList.contains('active')]);
		});
		var a = active[0].querySelector('a'), s = getComputedStyle(active[0]);
		return { sections: out, active: active.length, text: a.textContent, bg: s.backgroundColor,
			color: getComputedStyle(a).color, href: a.getAttribute('href') };""")
	assert r["active"] == 1
	assert (r["text"], r["href"]) == ("Auto Reboot", "/cgi-bin/luci/admin/services/auto-reboot")
	assert (r["bg"], r["color"]) == (BLUE, "rgb(255, 255, 255)")
	opened = [s[0] for s in r["sections"] if s[1] != "none"]
	assert opened == ["Services"]
	assert ["Services", "block", True] in r["sections"]
	# the side menu has no background of its own: the page's grey shows
	assert box(br, "#mainmenu")["background"] == "rgba(0, 0, 0, 0)"


def test_section_headers_toggle_their_section(br):
	resize(br, 1920)
	open_page(br, PAGE)
	header = br.wait(lambda d: [e for e in br.finds("#mainmenu .nav > .slide > .menu") if e.text == "System"][0])
	assert header.get_attribute("href") is None
	state = """var h = arguments[0], s = h.nextElementSibling;
		return [getComputedStyle(s).display, h.classList.contains('active'), s.classList.contains('active'),
			Math.round(s.getBoundingClientRect().height)];"""
	assert br.js(state, header)[:3] == ["none", False, False]
	header.click()
	br.wait(lambda d: br.js(state, header)[0] == "block" and br.js(state, header)[3] > 0, what="the section open")
	assert br.js(state, header)[1:3] == [True, True]
	header.click()
	br.wait(lambda d: br.js(state, header)[:3] == ["none", False, False], what="the section shut")


def test_palette(br):
	open_page(br, PAGE)
	r = br.js("""var s = getComputedStyle(document.documentElement), out = {};
		['--main-color', '--header-bg', '--header-color', '--bar-bg', '--menu-color', '--menu-color-hover',
		 '--main-menu-color', '--submenu-bg-hover', '--submenu-bg-hover-active', '--font-body',
		 '--talvec-n', '--talvec-a', '--menu-bg-color'].forEach(function(p) { out[p] = s.getPropertyValue(p).trim(); });
		return out;""")
	assert r == {"--main-color": "#203864", "--header-bg": "#203864", "--header-color": "#fff",
		"--bar-bg": "#3d4498", "--menu-color": "#5f6368", "--menu-color-hover": "#202124",
		"--main-menu-color": "#202124", "--submenu-bg-hover": "#d4d4d4",
		"--submenu-bg-hover-active": "#203864", "--font-body": "Arial", "--talvec-n": "#2b2f66",
		"--talvec-a": "#3464b6", "--menu-bg-color": ""}
	assert box(br, "#mainmenu .nav > .slide > .menu")["color"] == "rgb(32, 33, 36)"
	assert box(br, "#mainmenu .slide-menu > li:not(.active) > a")["color"] == "rgb(95, 99, 104)"


@pytest.mark.parametrize("width, margins", [(1920, ["0px", "48px", "0px", "24px"]), (1500, ["0px", "40px", "0px", "8px"])])
def test_logo(br, width, margins):
	resize(br, width)
	open_page(br, PAGE)
	r = br.js("""var l = document.getElementById('logo'), s = getComputedStyle(l);
		return [Math.round(l.getBoundingClientRect().width), [s.marginTop, s.marginRight, s.marginBottom, s.marginLeft],
			l.querySelector('img').naturalWidth, l.querySelector('img').naturalHeight];""")
	assert r == [128, margins, 300, 121]


def test_form_controls_flat(br):
	resize(br, 1920)
	open_page(br, PAGE)
	style = """var s = getComputedStyle(document.getElementById('themetest-input'));
		return [Math.round(parseFloat(s.height) * 10) / 10, s.backgroundColor, s.borderTopWidth, s.borderBottomWidth,
			s.borderBottomColor];"""
	height, bg, top, bottom, colour = br.js(style)
	# 1.8rem high, transparent, a 2px bottom border only
	assert (height, bg, top, bottom) == (28.8, "rgba(0, 0, 0, 0)", "0px", "2px")
	assert colour != BLUE
	br.js("document.getElementById('themetest-input').focus()")
	br.wait(lambda d: br.js(style)[4] == BLUE, what="the focused border")


@pytest.mark.parametrize("attrs, bg, border", [
	({"class": "cbi-button cbi-button-apply", "type": "button", "value": "x"}, BLUE, "rgb(70, 184, 218)"),
	({"class": "cbi-button", "type": "submit", "value": "Upload"}, BLUE, "rgb(70, 184, 218)"),
	({"class": "cbi-button", "type": "button", "value": "Save & Apply"}, BLUE, "rgb(70, 184, 218)"),
	({"class": "cbi-button cbi-button-neutral", "type": "button", "value": "x"}, "rgb(212, 212, 212)", "rgb(191, 191, 191)"),
	({"class": "cbi-button cbi-button-save", "type": "button", "value": "x"}, "rgb(51, 122, 183)", "rgb(46, 109, 164)"),
	({"class": "cbi-button cbi-button-remove", "type": "button", "value": "x"}, "rgb(217, 83, 79)", "rgb(212, 63, 58)"),
	({"class": "cbi-button", "type": "button", "value": "Dismiss"}, "rgb(240, 173, 78)", "rgb(238, 162, 54)"),
	({"class": "cbi-button cbi-button-reset", "type": "reset", "value": "Reset"}, "rgb(240, 173, 78)", "rgb(238, 162, 54)"),
	({"class": "cbi-button", "type": "button", "value": "Save mtdblock"}, "rgb(92, 184, 92)", "rgb(76, 174, 76)"),
])
def test_button_families(br, attrs, bg, border):
	resize(br, 1920)
	open_page(br, PAGE)
	r = br.js("""var b = document.createElement('input');
		for (var k in arguments[0]) b.setAttribute(k, arguments[0][k]);
		document.querySelector('.cbi-section').appendChild(b);
		var s = getComputedStyle(b);
		return [s.backgroundColor, s.borderTopColor, Math.round(parseFloat(s.height) * 10) / 10];""", attrs)
	assert r == [bg, border, 28.8]


def test_phone_layout_puts_labels_above_fields(br):
	resize(br, 600)
	open_page(br, PAGE)
	r = br.js("""var t = document.querySelector('#themetest-row .cbi-value-title').getBoundingClientRect(),
			f = document.querySelector('#themetest-row .cbi-value-field').getBoundingClientRect(),
			i = document.getElementById('themetest-input').getBoundingClientRect();
		return [Math.round(t.bottom) <= Math.round(f.top), Math.round(i.width) == Math.round(f.width), Math.round(f.left) == Math.round(t.left)];""")
	assert r == [True, True, True]
	resize(br, 1920)
	open_page(br, PAGE)
	r = br.js("""var t = document.querySelector('#themetest-row .cbi-value-title').getBoundingClientRect(),
			f = document.querySelector('#themetest-row .cbi-value-field').getBoundingClientRect();
		return [Math.round(t.top) == Math.round(f.top) || t.right <= f.left, t.right <= f.left];""")
	assert r == [True, True]
