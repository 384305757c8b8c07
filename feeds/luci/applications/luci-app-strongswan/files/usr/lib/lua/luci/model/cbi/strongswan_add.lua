-- The list of IPsec instances (package `ipsec`): the status box, one row per
-- instance with its connection's main settings and its switch, and a name
-- field to add one. "Save & Apply" switches the firewall entries of IPsec.
local ipsec = require "luci.model.ipsec"
local dsp = require "luci.dispatcher"

local m = Map(ipsec.CONFIG, "")
m.on_commit = ipsec.commit_firewall

m:append(Template("ipsec/ipsec_statusall"))

local s = m:section(TableSection, "remote", translate("IPsec Configuration"),
	translate("This section displays IPsec instances currently existing on the router. In order to begin editing an instance, click the button that looks like a pencil located next to it."))
s.addremove = true
s.extedit = dsp.build_url("admin/services/vpn/ipsec") .. "/%s"
s.template_addremove = "ipsec/instance_add"

-- The name of a new instance comes from the add area's own field; a name
-- that cannot be one (see luci.model.ipsec) creates nothing and marks the
-- field "Invalid".
s.name_field = "cbi.ipsec.new_instance"

function s.create(self)
	local name, failed = ipsec.create(self.map, self.map:formvalue(self.name_field))
	self.create_failed = failed
	return name
end

function s.remove(self, name)
	return ipsec.delete(self.map, name)
end

-- A column that shows a value of the instance's connection section.
local function column(option, title, description, show)
	local o = s:option(DummyValue, "_" .. option, title, description)
	function o.cfgvalue(self, section)
		return show(section)
	end
	return o
end

local function conn(section, option)
	return m:get(section .. "_c", option)
end

local function joined(v)
	if type(v) == "table" then v = table.concat(v, ", ") end
	if v == nil or v == "" then return "-" end
	return v
end

column("name", translate("Tunnel name"),
	translate("Name of the tunnel. Used for easier tunnels management purpose only"),
	function(section) return section end)
column("gateway", translate("Remote VPN endpoint"),
	translate("Domain name or IP address. Any means waiting for incomming connections"),
	function(section) return m:get(section, "gateway") or "any" end)
column("type", translate("Type"), translate("The type of the connection."),
	function(section) return joined(conn(section, "type")) end)
column("keyexchange", translate("Key exchange"),
	translate("Method of key exchange, which protocol should be used to initialize the connection"),
	function(section) return joined(conn(section, "keyexchange")) end)
column("local_subnet", translate("Local subnet"),
	translate("Private subnet behind the left participant, expressed as network/netmask"),
	function(section) return joined(conn(section, "local_subnet")) end)
column("remote_subnet", translate("Remote subnet"),
	translate("Private subnet behind the right participant, expressed as network/netmask"),
	function(section) return joined(conn(section, "remote_subnet")) end)

-- ticked stores "1", unticked removes the option
s:option(Flag, "enabled", "")

return m
