-- The edit page of one IPsec instance (argument: its name): the instance
-- section, its connection `<name>_c` and its proposals `<name>_ph1` (shown)
-- and `<name>_ph2` (its fields on the proposal's "Phase 2" tab). A name that
-- is not an instance (missing, or a section of another type) goes back to
-- the list.
local ipsec = require "luci.model.ipsec"
local dsp = require "luci.dispatcher"
local http = require "luci.http"
local util = require "luci.util"

local list_url = dsp.build_url("admin/services/vpn/ipsec")

local m = Map(ipsec.CONFIG, "")
local name = ipsec.instance(m, arg[1])
if not name then
	http.redirect(list_url)
	return
end
m.redirect = list_url
m.on_commit = ipsec.commit_firewall

local conn, ph1, ph2 = name .. "_c", name .. "_ph1", name .. "_ph2"
local o

local function lines(...)
	return table.concat({ ... }, "<br />")
end

local function choices(field, list)
	for _, c in ipairs(list) do field:value(c[1], c[2]) end
	return field
end

-- A check box stored in every case, as enabled or disabled.
local function switch(section, tab, option, title, description, enabled, disabled)
	local f = section:taboption(tab, Flag, option, title, description)
	f.enabled, f.disabled = enabled or "1", disabled or "0"
	f.rmempty = false
	return f
end

-- A field whose option lives in another section, under another name.
local function stored_in(field, sname, option)
	function field.cfgvalue(self)
		return m:get(sname, option)
	end
	function field.write(self, _, value)
		return m:set(sname, option, value)
	end
	function field.remove(self)
		if self:cfgvalue() == nil then return true end
		return m:del(sname, option)
	end
	return field
end

-- Instance

local s = m:section(NamedSection, name, "remote", translate("IPsec instance: ") .. util.pcdata(name),
	translate("This section is used to configure the settings of the IPsec instance. Scroll your mouse pointer over field names in order to see helpful hints."))
s:tab("general", translate("General Settings"))
s:tab("advanced", translate("Advanced Settings"))

switch(s, "general", "enabled", translate("Enable"), translate("Turns the IPsec instance on or off."))

o = s:taboption("general", Value, "gateway", translate("Remote endpoint"),
	translate("Domain name or IP address. Leave empty to only accept connections"))
o.datatype = "host"

o = s:taboption("general", ListValue, "authentication_method", translate("Authentication method"),
	translate("Choose the authentication. Pre-sahred key or x.509 standart certificates"))
choices(o, { { "psk", translate("Pre-shared key") }, { "x509", translate("X.509") } })
o.rmempty = false

o = s:taboption("general", Value, "pre_shared_key", translate("Pre shared key"),
	util.pcdata(translate("A shared password used for authentication between IPsec peers. Allowed characters (a-zA-Z0-9!@#$%&*+-/=?^_`{|}~. )")))
o.password = true
o.datatype = "fieldvalidation('^[a-zA-Z0-9!@#$%%&*+/=?^_`{|}~.-]+$',1)"
o:depends("authentication_method", "psk")

-- Uploaded files are kept by the form layer (private to root); the option
-- holds the file's path.
local function upload(tab, option, title, description)
	local f = s:taboption(tab, FileUpload, option, title, description)
	f:depends("authentication_method", "x509")
	return f
end
upload("general", "key", translate("Key"), translate("Upload private key file"))
upload("general", "leftcert", translate("Local certificate"), translate("Upload this device certificate file"))
upload("advanced", "rightcert", translate("Remote certificate"), translate("Upload remote device certificate file"))
upload("general", "cacert", translate("CA Certificate"), translate("Upload CA certificate file"))

o = s:taboption("general", Value, "local_identifier", translate("Local identifier"),
	translate("How the left participant should be identified for authentication"))
o.placeholder = "IP, FQDN"
o = s:taboption("general", Value, "remote_identifier", translate("Remote identifier"),
	translate("How the right participant should be identified for authentication"))
o.placeholder = "IP, FQDN"

-- Connection

local c = m:section(NamedSection, conn, "connection", translate("Connection settings"))
c:tab("general", translate("General Settings"))
c:tab("advanced", translate("Advanced Settings"))

o = c:taboption("general", ListValue, "mode", translate("Mode"),
	translate("What operation should be done automatically at IPsec startup"))
choices(o, { { "start", translate("Start") }, { "add", translate("Add") }, { "route", translate("Route") } })

-- The instance's list named like the type holds the connection: the
-- generator takes the type from there.
o = c:taboption("general", ListValue, "type", translate("Type"), lines(translate("Type of connection."),
	translate("Tunnel - protects internal routing information by encapsulating the entire IP packet (IP header and payload); is commonly used in site-to-site VPN connections; supports NAT traversal."),
	translate("Transport - only encapsulates IP payload data; is used in client-to-site VPN connections; does not support NAT traversal; usually implemented with other tunneling protocols (for example, L2TP).")))
choices(o, { { "tunnel", translate("Tunnel") }, { "transport", translate("Transport") } })
function o.write(self, section, value)
	m:del(name, "tunnel")
	m:del(name, "transport")
	m:set(name, value, { conn })
	return ListValue.write(self, section, value)
end

local function subnet(option, title, placeholder, side)
	local f = c:taboption("general", DynamicList, option, title,
		translatef("Private subnet behind the %s participant, expressed as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet", side))
	f.placeholder = placeholder
	f.datatype = "list(netmask)"
	f:depends({ type = "tunnel", defaultroute = "0" })
	return f
end
subnet("local_subnet", translate("Local subnet"), "192.168.1.0/24", translate("left (local)"))
subnet("remote_subnet", translate("Remote subnet"), "192.168.2.0/24", translate("right (remote)"))

-- A GRE interface bound to the transport connection is brought up and down
-- by the tunnel's hook, not by the network daemon; one that is no longer
-- bound gets its own start back.
o = c:taboption("general", ListValue, "bind_to", translate("Bind to"),
	translate("Bind to GRE interface to create GRE over IPsec"))
o:value("-", translate("None"))
m.uci:foreach("network", "interface", function(i)
	if i.proto == "gre" then o:value(i[".name"], i[".name"] .. " (GRE)") end
end)
o:depends("type", "transport")
function o.write(self, section, value)
	ipsec.unbind(m, self:cfgvalue(section))
	if value ~= "-" then ipsec.bind(m, value) end
	return ListValue.write(self, section, value)
end
function o.remove(self, section)
	ipsec.unbind(m, self:cfgvalue(section))
	return ListValue.remove(self, section)
end

o = c:taboption("general", ListValue, "keyexchange", translate("Key exchange"), lines(
	translate("Internet Key Exchange (IKE) version used for exchanging keys."),
	translate("IKEv1 - more commonly used but contains known issues, for example, dealing with NAT."),
	translate("IKEv2 - updated version with increased and improved capabilities, such as integrated NAT support, supported multihosting, deprecated exchange modes (does not use main or aggressive mode; only 4 messages required to establish a connection).")))
choices(o, { { "ikev1", translate("IKEv1") }, { "ikev2", translate("IKEv2") } })

o = switch(c, "general", "defaultroute", translate("Default route"), translate("Route all traffic through the IPSec tunnel"))
o:depends("type", "tunnel")

-- ticked stores "yes", unticked removes the option
o = c:taboption("advanced", Flag, "aggressive", translate("Aggressive"),
	translate("Aggressive can be used only on outgoing connections"))
o.enabled, o.disabled = "yes", "no"
o:depends("keyexchange", "ikev1")

switch(c, "advanced", "forceencaps", translate("Force encapsulation"),
	translate("Force UDP encapsulation for ESP packets even if no NAT situation is detected. This may help to surmount restrictive firewalls"),
	"yes", "no")
o = switch(c, "advanced", "local_firewall", translate("Local firewall"),
	translate("Whether the left (local) participant is doing forwarding-firewalling (including masquerading) using iptables for traffic from the right (remote) subnet"),
	"yes", "no")
o.default = "yes"
switch(c, "advanced", "remote_firewall", translate("Remote firewall"),
	translate("Whether the right (remote) participant is doing forwarding-firewalling (including masquerading) using iptables for traffic from the left (local) subnet"),
	"yes", "no")

o = c:taboption("advanced", Value, "inactivity", translate("Inactivity"),
	translate("Defines the timeout interval, after which a CHILD_SA is closed if it did not send or receive any traffic"))
o.placeholder = "none"
o.datatype = "uinteger"

-- shows the dead peer detection settings; the generator ignores it
c:taboption("advanced", Flag, "_dpd", translate("Dead peer detection"),
	translate("Controls the use of the Dead Peer Detection protocol where notification messages are periodically sent in order to check the liveliness of the IPsec peer"))

o = c:taboption("advanced", ListValue, "dpdaction", translate("DPD action"),
	lines(translate("controls the use of the Dead Peer Detection protocol where notification messages"),
		translate("are periodically sent in order to check the liveliness of the IPsec peer")))
choices(o, { { "restart", translate("Restart") }, { "hold", translate("Hold") }, { "clear", translate("Clear") },
	{ "none", translate("None") } })
o:depends("_dpd", "1")

o = c:taboption("advanced", Value, "dpddelay", translate("DPD delay"),
	translate("defines the period time interval with which R_U_THERE messages/INFORMATIONAL exchanges are sent to the peer"))
o.placeholder = "30s"
o:depends("_dpd", "1")

local function sourceip(option, title, placeholder, description)
	local f = c:taboption("advanced", Value, option, title, description)
	f.placeholder = placeholder
	f.datatype = "or(ipaddr,'%config')"
	f:depends("type", "tunnel")
	return f
end
sourceip("remote_sourceip", translate("Remote source IP"), "10.0.2.0/24",
	translate("The internal source IP to use in a tunnel for the remote (right) peer"))
sourceip("local_sourceip", translate("Local source IP"), "10.0.1.0/24",
	translate("The internal (left) source IP to use in a tunnel, also known as virtual IP"))

o = c:taboption("advanced", DynamicList, "rightdns", translate("Remote DNS"),
	translate("Comma separated list of DNS server addresses to exchange as configuration attributes. On the responder, only fixed IPv4/IPv6 addresses are allowed and define DNS servers assigned to the client"))
o.placeholder = "8.8.8.8"
o.datatype = "ipaddr(1)"
o:depends("type", "tunnel")

local protoport = "fieldvalidation('^[a-zA-Z0-9/%%]+$',1)"
o = c:taboption("advanced", Value, "leftprotoport", translate("Locally allowed protocols"),
	translate("Allowed protocols and ports over connection, also called Port Selectors. Defines in form of 'protocol/port' eg:'17/1701' or '17/%any' or 'udp/l2f'"))
o.placeholder = "tcp/smtp"
o.datatype = protoport
o = c:taboption("advanced", Value, "rightprotoport", translate("Remotely allowed protocols"),
	translate("Allowed protocols and ports over connection, also called Port Selectors"))
o.placeholder = "tcp/smtp"
o.datatype = protoport

o = c:taboption("advanced", DynamicList, "custom", translate("Custom option"), translate("Syntax opton=value"))
o.placeholder = "reqid=1"
o.datatype = "fieldvalidation('^[a-zA-Z0-9=]+$',0)"

-- the chosen interfaces joined by blanks into one option
o = c:taboption("advanced", MultiValue, "passthrough", translate("Passthrough"), translate("Select passthrough interfaces"))
o.widget = "checkbox"
m.uci:foreach("network", "interface", function(i)
	if i[".name"] ~= "loopback" then o:value(i[".name"], i[".name"]) end
end)
o:depends({ type = "tunnel", defaultroute = "0" })

-- Proposals: the phase 2 fields and the lifetimes are stored outside the
-- section that shows them.

local p = m:section(NamedSection, ph1, "proposal", translate("Proposal settings"),
	util.pcdata(translate("This section is used to configure IKE (Internet Key Exchange) phase 1 & 2 settings. IKE is a protocol used to set up security associations (SAs) for the IPsec connection. This process is required before any IPsec tunnel can be established.")))
p:tab("phase1", translate("Phase 1"))
p:tab("phase2", translate("Phase 2"))

local CIPHERS = {
	{ "3des", "3DES" }, { "aes128", "AES 128" }, { "aes192", "AES 192" }, { "aes256", "AES 256" },
	{ "aes128gcm8", "AES128 GCM8" }, { "aes192gcm8", "AES192 GCM8" }, { "aes256gcm8", "AES256 GCM8" },
	{ "aes128gcm12", "AES128 GCM12" }, { "aes192gcm12", "AES192 GCM12" }, { "aes256gcm12", "AES256 GCM12" },
	{ "aes128gcm16", "AES128 GCM16" }, { "aes192gcm16", "AES192 GCM16" }, { "aes256gcm16", "AES256 GCM16" },
}
local HASHES = { { "md5", "MD5" }, { "sha1", "SHA1" }, { "sha256", "SHA256" }, { "sha384", "SHA384" },
	{ "sha512", "SHA512" } }
local GROUPS = {}
for _, g in ipairs({ "modp768", "modp1024", "modp1536", "modp2048", "modp3072", "modp4096",
		"ecp192", "ecp224", "ecp256", "ecp384", "ecp521" }) do
	GROUPS[#GROUPS + 1] = { g, g:upper() }
end

local function algorithm(tab, option, title, description, list, default)
	local f = choices(p:taboption(tab, ListValue, option, title, description), list)
	f.default = default
	return f
end

local function lifetime(tab, option, title, placeholder, description)
	local f = stored_in(p:taboption(tab, Value, option, title, description), conn, option)
	f.placeholder = placeholder
	f.datatype = "lengthvalidation(0,7,'^[0-9]+[smhd]?$')"
	return f
end

local encryption_help = translate("Algorithm used for data encryption.")
local lifetime_help = translate("The time is specified in seconds. The s, m, h and d suffixes explicitly define the units for seconds, minutes, hours and days, respectively")
local force_help = translate("Only chosen proposals will be used")

algorithm("phase1", "encryption_algorithm", translate("Encryption algorithm"), encryption_help, CIPHERS, "aes128")
algorithm("phase1", "hash_algorithm", translate("Authentication"),
	translate("Algorithm used for exchanging authentication information."), HASHES, "sha1")
algorithm("phase1", "dh_group", translate("DH group"),
	translate("The DH (Diffie-Hellman) group must match with another incoming connection to establish IPSec"),
	GROUPS, "modp1536")
stored_in(switch(p, "phase1", "force_crypto_proposal", translate("Force crypto proposal"), force_help),
	name, "force_crypto_proposal")
lifetime("phase1", "ikelifetime", translate("IKE lifetime"), "3h",
	translate("How long the keying channel of a connection (ISAKMP or IKE SA) should last before being renegotiated.") .. " " .. lifetime_help)

stored_in(algorithm("phase2", "encryption_algorithm2", translate("Encryption algorithm"), encryption_help, CIPHERS, "aes128"),
	ph2, "encryption_algorithm")
stored_in(algorithm("phase2", "hash_algorithm2", translate("Hash algorithm"),
	translate("Algorithm used for exchanging hash information."), HASHES, "sha1"), ph2, "hash_algorithm")
o = algorithm("phase2", "dh_group2", translate("PFS group"),
	translate("The PFS (Perfect Forward Secrecy) group must match with another incoming connection to establish IPSec"),
	GROUPS, "modp1536")
o:value("no_pfs", translate("No PFS"))
stored_in(o, ph2, "dh_group")
stored_in(switch(p, "phase2", "force_crypto_proposal2", translate("Force crypto proposal"), force_help),
	conn, "force_crypto_proposal")
lifetime("phase2", "lifetime", translate("Lifetime"), "1h",
	translate("How long a particular instance of a connection (a set of encryption/authentication keys for user packets) should last, from successful negotiation to expiry.") .. " " .. lifetime_help)

return m
