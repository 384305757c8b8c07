"""The IPsec list page over HTTP: its menu entries, the status box and the
table as the page shows them, instances added (and names refused) with their
companion sections, the switch of each row, and Delete with a bound GRE
interface. Every change stays staged in the page's session."""

import pytest

import sandbox

from ipsec_pages import LIST, NEW_NAME, add, add_button, boot, cbid, edit, login, login_viewer, menu, save, sections, uci

TITLES = ["Tunnel name", "Remote VPN endpoint", "Type", "Key exchange", "Local subnet", "Remote subnet", "", ""]
DESCRIPTIONS = [
	"Name of the tunnel. Used for easier tunnels management purpose only",
	"Domain name or IP address. Any means waiting for incomming connections",
	"The type of the connection.",
	"Method of key exchange, which protocol should be used to initialize the connection",
	"Private subnet behind the left participant, expressed as network/netmask",
	"Private subnet behind the right participant, expressed as network/netmask",
	"", "",
]


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("ipsec-list"))
	uci(sb, "set network.gre1=interface", "set network.gre1.proto=gre", "commit network")
	yield sb
	sb.stop()


def invalid(page):
	return '<div class="cbi-section-error">Invalid</div>' in page.text


def test_first_boot_script_clears_the_web_caches():
	r = sandbox.run("mkdir -p /tmp/luci-modulecache/x /tmp/luci-indexcache.d && : >/tmp/luci-indexcache && "
		"sh /etc/uci-defaults/luci-app-strongswan; echo $?; ls -d /tmp/luci-*; "
		"sh /etc/uci-defaults/luci-app-strongswan; echo $?")
	# both caches gone (recursively), and silently so when absent
	assert (r.stdout, r.stderr) == ("0\n/tmp/luci-indexcache.d\n0\n", "")


def test_menu_entries(router):
	services = menu(router, "admin/services")["children"]
	vpn = services["vpn"]
	assert (vpn["title"], vpn["order"], vpn["action"]) == ("IPsec", 2, {"type": "cbi", "path": "strongswan_add"})
	node = vpn["children"]["ipsec"]
	assert (node["title"], node["order"], node["leaf"]) == ("IPsec", 2, True)
	assert node["action"] == {"type": "arcombine", "targets": [
		{"type": "cbi", "path": "strongswan_add"}, {"type": "cbi", "path": "strongswan_edit"}]}
	status = menu(router, "admin/status")["children"]["vpn"]["children"]
	for name in ("ipsec_status", "ipsec_statusall"):
		assert "title" not in status[name] and "order" not in status[name], name
		assert status[name]["action"]["type"] == "call"
	s = login(router)
	for path in ("/admin/services/vpn", LIST):
		page = s.get(path)
		assert page.status == 200
		assert page.table_head("ipsec", "remote") == (TITLES, DESCRIPTIONS)


def test_list_page_layout(router):
	page = login(router).get(LIST)
	assert '<h2 name="content">' not in page.text
	assert page.legends == ["IPSec Status", "IPsec Configuration"]
	# the status box comes first, with its loading image, then the table
	assert page.text.index('id="interface_field"') < page.text.index('id="cbi-ipsec-remote"')
	assert ('<div id="json_string"><img src="/luci-static/resources/icons/loading.gif" alt="Loading" '
		'style="vertical-align:middle" /> Collecting data...</div>') in page.text
	assert ("This section displays IPsec instances currently existing on the router. In order to begin "
		"editing an instance, click the button that looks like a pencil located next to it.") in page.text
	assert page.table("ipsec", "remote") == []
	assert page.table_empty("ipsec", "remote") == "This section contains no values yet"
	assert page.field(NEW_NAME)["datatype"] == "uciname"
	assert page.field(add_button(page))["value"] == "Add"
	assert not invalid(page)


def test_adding_office_creates_its_four_sections_once(router):
	s = login(router)
	page = add(s, "office")
	assert not invalid(page)
	assert sections(s)["office"] == {".type": "remote", "enabled": "0", "crypto_proposal": "office_ph1"}
	assert sections(s)["office_c"] == {".type": "connection", "crypto_proposal": "office_ph2"}
	assert sections(s)["office_ph1"] == {".type": "proposal"}
	assert sections(s)["office_ph2"] == {".type": "proposal"}
	# the new row: the name, "any" for the endpoint, "-" for what the
	# connection does not hold yet, its switch off
	assert page.table("ipsec", "remote") == [("office", ["office", "any", "-", "-", "-", "-", "", ""])]
	assert page.value(cbid("office", "enabled")) is False
	assert page.field("cbi.rts.ipsec.office")["value"] == "Delete"
	assert "location.href=&#34;/cgi-bin/luci/admin/services/vpn/ipsec/office&#34;" in page.text
	before = sections(s)
	page = add(s, "office")
	assert invalid(page)
	# nothing created; the row's unticked switch removed `enabled`, as an
	# unticked switch of the list does
	assert {k: v[".type"] for k, v in sections(s).items()} == {k: v[".type"] for k, v in before.items()}
	assert sections(s)["office"] == {".type": "remote", "crypto_proposal": "office_ph1"}


@pytest.mark.parametrize("name,existing", [
	("", []),
	("site-a", []),
	("site a", []),
	("site.a", []),
	("a", ["a_c=connection"]),              # a companion name taken by another section
	("b", ["b_ph2=proposal"]),
	("c_c", ["c=remote"]),                  # the companion of an existing instance
	("d_ph1", ["d=remote"]),
	("e", ["e=proposal"]),                  # any section of the package
], ids=["empty", "hyphen", "blank", "dot", "own_connection_taken", "own_proposal_taken",
	"companion_of_instance", "proposal_of_instance", "other_type"])
def test_refused_names_create_nothing(router, name, existing):
	s = login(router)
	for spec in existing:
		sec, stype = spec.split("=")
		s.uci("add", {"config": "ipsec", "type": stype, "name": sec})
	before = sections(s)
	page = add(s, name)
	assert invalid(page)
	assert "Failed to create new IPsec instance" not in page.text
	assert sections(s) == before


def test_row_shows_the_connection_and_every_value_as_text(router):
	s = login(router)
	add(s, "hq")
	s.uci("set", {"config": "ipsec", "section": "hq", "values": {"gateway": "<b>gw</b>"}})
	s.uci("set", {"config": "ipsec", "section": "hq_c", "values": {"type": "tunnel", "keyexchange": "ikev2",
		"local_subnet": ["192.168.1.0/24", "<i>x</i>"], "remote_subnet": ["10.1.0.0/16"]}})
	page = s.get(LIST)
	assert dict(page.table("ipsec", "remote"))["hq"] == ["hq", "<b>gw</b>", "tunnel", "ikev2",
		"192.168.1.0/24, <i>x</i>", "10.1.0.0/16", "", ""]
	assert "<b>gw</b>" not in page.text and "<i>x</i>" not in page.text
	assert "&#60;b&#62;gw&#60;/b&#62;" in page.text


def test_switch_of_a_row(router):
	s = login(router)
	add(s, "sw")
	page = s.get(LIST)
	s.submit(page, {cbid("sw", "enabled"): True})
	assert sections(s)["sw"]["enabled"] == "1"
	page = s.get(LIST)
	assert page.value(cbid("sw", "enabled")) is True
	s.submit(page, {cbid("sw", "enabled"): False})
	assert "enabled" not in sections(s)["sw"]


def test_delete_removes_the_instance_and_frees_its_gre_interface(router):
	s = login(router)
	add(s, "gre_site")
	page = edit(s, "gre_site")
	_, status = save(s, page, {cbid("gre_site_c", "type"): "transport", cbid("gre_site_c", "bind_to"): "gre1"})
	assert status == 302
	assert sections(s, "network")["gre1"]["auto"] == "0"
	page = s.get(LIST)
	s.submit(page, button="cbi.rts.ipsec.gre_site")
	left = sections(s)
	assert not {"gre_site", "gre_site_c", "gre_site_ph1", "gre_site_ph2"} & set(left)
	assert "auto" not in sections(s, "network")["gre1"]


def test_delete_with_its_connection_missing(router):
	s = login(router)
	add(s, "half")
	s.uci("delete", {"config": "ipsec", "section": "half_c"})
	page = s.get(LIST)
	assert dict(page.table("ipsec", "remote"))["half"] == ["half", "any", "-", "-", "-", "-", "", ""]
	s.submit(page, button="cbi.rts.ipsec.half")
	assert not {"half", "half_ph1", "half_ph2"} & set(sections(s))


def test_a_failed_creation_says_so(router):
	# viewer may read the package but not write it: the store refuses the
	# new instance
	s = login_viewer(router)
	page = add(s, "ro")
	assert page.status == 200
	assert '<div class="cbi-section-error">Failed to create new IPsec instance</div>' in page.text
	assert invalid(page)
	assert "ro" not in sections(login(router))
