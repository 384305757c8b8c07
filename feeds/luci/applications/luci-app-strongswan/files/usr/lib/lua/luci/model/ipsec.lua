-- IPsec instances of the `ipsec` package for the pages: an instance is a
-- section of type `remote` with three companions named after it (`_c`
-- connection, `_ph1` and `_ph2` proposals). Creating, deleting and the
-- firewall entries that IPsec needs, all through the session's cursor of the
-- page's form (luci.cbi Map), so that every change is staged with the page's.
local M = {}

M.CONFIG = "ipsec"
M.COMPANIONS = { "_c", "_ph1", "_ph2" }

-- The boolean words of the configuration generator for `enabled`.
local TRUE_WORDS = { ["1"] = true, on = true, ["true"] = true, yes = true, enabled = true }

function M.enabled_word(value)
	return TRUE_WORDS[value] == true
end

function M.valid_name(name)
	return type(name) == "string" and name:match("^[%w_]+$") ~= nil
end

-- The name of an existing instance, else nil.
function M.instance(map, name)
	if M.valid_name(name) and map:get(name) == "remote" then return name end
end

-- True when name cannot be a new instance: empty or not a section name, an
-- existing section, a companion name of an existing instance, or one of its
-- own companions taken.
function M.name_taken(map, name)
	if not M.valid_name(name) or map:get(name) ~= nil then return true end
	for _, suffix in ipairs(M.COMPANIONS) do
		if map:get(name .. suffix) ~= nil then return true end
	end
	local taken = false
	map.uci:foreach(M.CONFIG, "remote", function(s)
		for _, suffix in ipairs(M.COMPANIONS) do
			if s[".name"] .. suffix == name then taken = true end
		end
	end)
	return taken
end

-- Creates an instance with its companions (disabled, linked to its
-- proposals). Returns the name; nil when the name is refused, and nil and
-- true when the store failed (what was made is taken back).
function M.create(map, name)
	if M.name_taken(map, name) then return nil end
	local made = {}
	local function section(sname, stype)
		if not map:set(sname, stype) then return false end
		made[#made + 1] = sname
		return true
	end
	local ok = section(name, "remote") and map:set(name, "enabled", "0")
		and section(name .. "_c", "connection")
		and section(name .. "_ph1", "proposal")
		and section(name .. "_ph2", "proposal")
		and map:set(name, "crypto_proposal", name .. "_ph1")
		and map:set(name .. "_c", "crypto_proposal", name .. "_ph2")
	if ok then return name end
	for i = #made, 1, -1 do map:del(made[i]) end
	return nil, true
end

-- Gives a GRE interface back its own start (the option `auto` that a
-- binding set to "0").
function M.unbind(map, iface)
	if type(iface) == "string" and iface ~= "" and iface ~= "-" and map.uci:get("network", iface) then
		map.uci:delete("network", iface, "auto")
	end
end

-- Binds a GRE interface to a transport connection: the network daemon no
-- longer brings it up by itself; the tunnel's hook does.
function M.bind(map, iface)
	if map.uci:get("network", iface) then
		return map.uci:set("network", iface, "auto", "0")
	end
end

-- Deletes an instance and whatever of its companions exists; a GRE
-- interface bound to its connection gets its own start back.
function M.delete(map, name)
	M.unbind(map, map:get(name .. "_c", "bind_to"))
	for _, sname in ipairs({ name .. "_ph1", name .. "_ph2", name .. "_c" }) do
		if map:get(sname) ~= nil then map:del(sname) end
	end
	return map:del(name)
end

-- Firewall entries of IPsec (option vpn_type "IPsec").
M.VPN_TYPE = "IPsec"

M.RULES = {
	{ name = "Allow-IPsec-ESP", target = "ACCEPT", src = "wan", proto = "esp" },
	{ name = "Allow-IPsec-NAT-T", target = "ACCEPT", src = "wan", proto = "udp", dest_port = "4500" },
	{ name = "Allow-IPsec-IKE", target = "ACCEPT", src = "wan", proto = "udp", dest_port = "500" },
	{ name = "Allow-IPsec-Forward", target = "ACCEPT", src = "wan", proto = "all", dest = "*",
		extra = "-m policy --dir in --pol ipsec" },
}

M.REDIRECT = { name = "Exclude-IPsec-from-NAT", target = "ACCEPT", dest = "wan", proto = "any",
	extra = "-m policy --dir out --pol ipsec" }

local function with_type(options)
	local out = { vpn_type = M.VPN_TYPE }
	for k, v in pairs(options) do out[k] = v end
	return out
end

-- The commit hook of both pages: the firewall entries are open exactly
-- while an instance is enabled (as the generator reads `enabled`).
function M.commit_firewall(map)
	local enabled = false
	map.uci:foreach(M.CONFIG, "remote", function(s)
		if M.enabled_word(s.enabled) then enabled = true end
	end)

	local zor = require "luci.util_zor"
	local fw = zor.cursor
	if not enabled then
		zor.disable_vpn_firewall(M.VPN_TYPE)
		return
	end
	local redirect
	fw:foreach("firewall", "redirect", function(s)
		if s.vpn_type == M.VPN_TYPE then redirect = s[".name"] end
	end)
	for _, rule in ipairs(M.RULES) do
		zor.enable_vpn_firewall(M.VPN_TYPE, nil, nil, with_type(rule))
	end
	if redirect then
		fw:set("firewall", redirect, "enabled", "1")
	else
		fw:section("firewall", "redirect", nil, with_type(M.REDIRECT))
	end
end

return M
