"""The IPsec pages in Chromium: instances added with the name field (Enter
adds, and deletes nothing), refused while typing, deleted; the edit page's
fields shown and hidden by their conditions, tabs without a shown field
hidden, the server's checks; and "Save & Apply" from the page, which
confirms the apply itself and goes back to the list, bringing the instance
into strongSwan's files (and the list's status box) and the firewall entries
into the configuration."""

import pytest

import browser
from browser import artifacts  # noqa: F401 (used by every test)
from ipsec_pages import LIST, NEW_NAME, PASSWORD, boot, cbid, login, sections, tagged, uci
from sandbox import wait_until
from selenium.webdriver.common.keys import Keys


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("ipsec-browser"))
	uci(sb, "set network.gre1=interface", "set network.gre1.proto=gre", "commit network")
	yield sb
	sb.stop()


br = browser.logged_in(PASSWORD)


def rows(br):
	return [r.get_attribute("id")[len("cbi-ipsec-"):] for r in br.finds("#cbi-ipsec-remote .cbi-section-table-row")]


def add_by_typing(br, name, enter=False):
	field = br.by_name(NEW_NAME)
	field.clear()
	field.send_keys(name)
	if enter:
		br.next_page(lambda: field.send_keys(Keys.ENTER))
	else:
		br.next_page(lambda: br.find("input.cbi-button-add[name^='cbi.cts.ipsec.remote.']").click())


def hidden(br, section, option):
	return "cbi-hidden-field" in br.find("#cbi-ipsec-%s-%s" % (section, option)).get_attribute("class")


def tab_shown(br, section, tab):
	return br.js("return document.getElementById(arguments[0]).style.display != 'none'",
		"tab.ipsec.%s.%s" % (section, tab))


def on_its_tab(br, name):
	"""The field, its tab opened (as a click on the tab does)."""
	el = br.by_name(name)
	c = br.js("var c = arguments[0].closest('.cbi-tabcontainer'); return c && c.id", el)
	if c:
		section, tab = c[len("container."):].rsplit(".", 1)
		br.js("cbi_t_switch(arguments[0], arguments[1])", section, tab)
	return el


def choose(br, name, value):
	br.select(on_its_tab(br, name)).select_by_value(value)


def tick(br, name, on=True):
	el = on_its_tab(br, name)
	if el.is_selected() != on:
		el.click()


def test_adding_and_deleting_on_the_list_page(router, br):
	br.open("/cgi-bin/luci" + LIST)
	add_by_typing(br, "first")
	assert rows(br) == ["first"]
	# Enter in the name field adds, as the button does: the row before it
	# (whose Delete is the form's first button) stays
	add_by_typing(br, "second", enter=True)
	assert rows(br) == ["first", "second"]
	# a name the field refuses is not sent
	field = br.by_name(NEW_NAME)
	field.send_keys("bad name")
	br.find("input.cbi-button-add[name^='cbi.cts.ipsec.remote.']").click()
	br.wait(lambda d: "Some fields are invalid" in br.text(".cbi-js-invalid"), what="the refusal in the page")
	assert "cbi-input-invalid" in field.get_attribute("class")
	assert rows(br) == ["first", "second"]
	# Delete drops the row and its companions
	br.next_page(lambda: br.by_name("cbi.rts.ipsec.first").click())
	assert rows(br) == ["second"]
	# Edit opens the instance's page
	br.next_page(lambda: br.find("#cbi-ipsec-second input.cbi-button-edit").click())
	assert br.js("return location.pathname") == "/cgi-bin/luci" + LIST + "/second"
	# (the legend's text content: a theme may draw it otherwise)
	assert br.js("return arguments[0].textContent", br.find("#cbi-ipsec-second legend")) == "IPsec instance: second"


def test_edit_page_shows_fields_by_their_conditions(router, br):
	br.open("/cgi-bin/luci" + LIST)
	add_by_typing(br, "dep")
	br.next_page(lambda: br.find("#cbi-ipsec-dep input.cbi-button-edit").click())
	method = cbid("dep", "authentication_method")
	x509 = ("key", "leftcert", "cacert", "rightcert")
	assert not hidden(br, "dep", "pre_shared_key")
	assert all(hidden(br, "dep", o) for o in x509)
	assert not tab_shown(br, "dep", "advanced")           # only the remote certificate lives there
	choose(br, method, "x509")
	assert hidden(br, "dep", "pre_shared_key")
	assert not any(hidden(br, "dep", o) for o in x509)
	assert tab_shown(br, "dep", "advanced")
	choose(br, method, "psk")
	assert not tab_shown(br, "dep", "advanced")

	tunnel_only = ("local_subnet", "remote_subnet", "defaultroute", "remote_sourceip", "local_sourceip",
		"rightdns", "passthrough")
	assert not any(hidden(br, "dep_c", o) for o in tunnel_only)
	assert hidden(br, "dep_c", "bind_to")
	choose(br, cbid("dep_c", "type"), "transport")
	assert all(hidden(br, "dep_c", o) for o in tunnel_only)
	assert not hidden(br, "dep_c", "bind_to")
	assert [o.text for o in br.select(br.by_name(cbid("dep_c", "bind_to"))).options] == ["None", "gre1 (GRE)"]
	choose(br, cbid("dep_c", "type"), "tunnel")
	tick(br, cbid("dep_c", "defaultroute"))
	assert all(hidden(br, "dep_c", o) for o in ("local_subnet", "remote_subnet", "passthrough"))
	assert not any(hidden(br, "dep_c", o) for o in ("remote_sourceip", "local_sourceip", "rightdns"))
	tick(br, cbid("dep_c", "defaultroute"), False)
	assert not hidden(br, "dep_c", "local_subnet")

	assert hidden(br, "dep_c", "dpdaction") and hidden(br, "dep_c", "dpddelay")
	tick(br, cbid("dep_c", "_dpd"))
	assert not hidden(br, "dep_c", "dpdaction") and not hidden(br, "dep_c", "dpddelay")
	assert not hidden(br, "dep_c", "aggressive")
	choose(br, cbid("dep_c", "keyexchange"), "ikev2")
	assert hidden(br, "dep_c", "aggressive")
	# the proposal's tabs
	assert [t.text for t in br.finds("ul.cbi-tabmenu li[id^='tab.ipsec.dep_ph1.']")] == ["Phase 1", "Phase 2"]


def test_server_checks_and_save_and_apply_from_the_page(router, br):
	br.open("/cgi-bin/luci" + LIST)
	add_by_typing(br, "site")
	br.next_page(lambda: br.find("#cbi-ipsec-site input.cbi-button-edit").click())
	tick(br, cbid("site", "enabled"))
	br.by_name(cbid("site", "gateway")).send_keys("192.0.2.7")
	psk = br.by_name(cbid("site", "pre_shared_key"))
	psk.send_keys("no blanks allowed")
	br.find("[name='%s']" % cbid("site_c", "local_subnet")).send_keys("192.168.1.0/24")
	br.find("[name='%s']" % cbid("site_c", "remote_subnet")).send_keys("10.7.0.0/24")
	# the key's check is the server's: the page comes back with it marked
	br.next_page(lambda: br.by_name("cbi.save").click())
	assert "Some fields are invalid, cannot save values!" in br.text(".alert-message.error")
	assert "cbi-value-error" in br.find("#cbi-ipsec-site-pre_shared_key").get_attribute("class")
	assert br.by_name(cbid("site", "gateway")).get_attribute("value") == "192.0.2.7"
	psk = br.by_name(cbid("site", "pre_shared_key"))
	assert psk.get_attribute("type") == "password"
	psk.clear()
	psk.send_keys("site-key")
	br.next_page(lambda: br.by_name("cbi.apply").click())
	# the page confirms the apply, then goes back to the list, whose box
	# shows the daemon's view of the new connection
	br.wait(lambda d: br.js("return location.pathname") == "/cgi-bin/luci" + LIST, timeout=60,
		what="the confirmed apply and the way back to the list")
	br.wait(lambda d: "site-site_c" in br.text("#json_string"), timeout=60, what="the connection in the box")
	wait_until(lambda: "conn site-site_c\n" in router.exec("cat /var/ipsec/ipsec.conf").stdout, 30,
		what="the generated connection")
	conf = router.read("/var/ipsec/ipsec.conf")
	assert "  right=192.0.2.7\n" in conf and "  leftsubnet=192.168.1.0/24\n" in conf
	assert router.read("/var/ipsec/ipsec.secrets").endswith(' 192.0.2.7 : PSK "site-key"\n')
	committed = login(router)
	assert sections(committed)["site"]["enabled"] == "1"
	assert [(t, n, e) for t, n, e, _ in tagged(committed)] == [("rule", "Allow-IPsec-ESP", None),
		("rule", "Allow-IPsec-NAT-T", None), ("rule", "Allow-IPsec-IKE", None),
		("rule", "Allow-IPsec-Forward", None), ("redirect", "Exclude-IPsec-from-NAT", None)]
