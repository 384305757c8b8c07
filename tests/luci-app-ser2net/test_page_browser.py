"""The "Ser2Net" page in Chromium: the widgets as the shipped package shows
them, the checks in the page, a proxy added and removed with the page's
buttons, and "Save & Apply" from the page (which confirms the apply itself)
starting and stopping ser2net."""

import sys

import browser
import sandbox
from browser import artifacts  # noqa: F401 (used by every test)
from sandbox import wait_until
from serial_pages import (PASSWORD, committed, modbus_device, press, router,  # noqa: F401
	save_and_apply, section_of, type_into)

sys.path.insert(0, str(sandbox.TOP / "tests" / "platform" / "ser2net"))
from ser2net_lib import listening, server_pids  # noqa: E402


br = browser.logged_in(PASSWORD)


PROXY_SHOWN = ["502", "telnet", "10", "Serial 1", "115200", "8", "None", "1"]
PROXY_FIELDS = ("port", "protocol", "timeout", "device", "baudrate", "databits", "parity", "stopbits")


def test_ser2net_page(router, br):
	br.open("/cgi-bin/luci/admin/services/ser2net")
	assert br.shown("cbid.ser2net.global.enabled") is False
	ctl = section_of(br, "ser2net", "host")
	assert br.shown("cbid.ser2net.%s.enabled" % ctl) is False
	proxy = section_of(br, "ser2net", "protocol")
	p = "cbid.ser2net.%s." % proxy
	assert br.shown(p + "enabled") is True
	assert [br.shown(p + o) for o in PROXY_FIELDS] == ["2502", "telnet", "0", "Serial 1", "9600", "8", "None", "1"]

	# A proxy added with the page's button shows its defaults.
	press(br, "cbi.cts.ser2net.proxy.%s" % proxy)
	assert len(br.finds("select[name$='.protocol']")) == 2
	new = section_of(br, "ser2net", "protocol", 1)
	n = "cbid.ser2net.%s." % new
	assert br.shown(n + "enabled") is True
	assert [br.shown(n + o) for o in PROXY_FIELDS] == PROXY_SHOWN

	# Its timeout may not be 31; its Delete button still works.
	el = type_into(br, n + "timeout", "31")
	br.wait(lambda d: "cbi-input-invalid" in el.get_attribute("class"), what="timeout marked")
	type_into(br, n + "timeout", "0")
	br.wait(lambda d: "cbi-input-invalid" not in el.get_attribute("class"), what="timeout 0 accepted")
	type_into(br, n + "timeout", "31")
	press(br, "cbi.rts.ser2net.%s" % new)
	assert len(br.finds("select[name$='.protocol']")) == 1

	br.by_name("cbid.ser2net.global.enabled").click()
	save_and_apply(br)
	assert committed(router, "ser2net.global.enabled") == "1"
	assert "=proxy" in router.exec("uci show ser2net").stdout
	assert committed(router, "ser2net.@proxy[1]") is None
	wait_until(lambda: listening(router, 2502), timeout=30, what="the proxy's port")
	assert len(server_pids(router)) == 1

	br.by_name("cbid.ser2net.global.enabled").click()
	save_and_apply(br)
	wait_until(lambda: server_pids(router) == [], timeout=30, what="the server to stop")
