-- Helpers of the maker's configuration pages: the VPN firewall entries,
-- units, week days, interface kinds, memory figures, directory listings.
--
-- Every configuration change goes through the web session's cursor (the
-- firewall model works on the same one): it joins the session's staged
-- changes and takes effect when they are applied. Nothing here commits.
local muci = require "luci.model.uci"
local firewall = require "luci.model.firewall"
local util = require "luci.util"
local sysio = require "luci.sysio"

local M = {}

local cursor = muci.cursor()
firewall.init(cursor)
M.cursor = cursor

-- Interface kinds: a fragment of the interface name, the kind, the protocols.
M.net_map = {
	{ ifname_reg = "eth1", type = "wired", proto = { "static", "dhcp", "pppoe" } },
	{ ifname_reg = "eth0", type = "wired_lan", proto = { "static", "dhcp" } },
	{ ifname_reg = "wwan", type = "mobile", proto = "wwan" },
	{ ifname_reg = "wlan", type = "wifi", proto = "dhcp" },
	{ ifname_reg = "connm", type = "mobile", proto = "connm" },
}

local byte_units = { b = 1, kb = 1000, mb = 1000000, gb = 1000000000 }
local second_units = { sec = 1, min = 60, hr = 3600, day = 86400 }

local week = {
	{ 1, "Monday", "mon" }, { 2, "Tuesday", "tue" }, { 3, "Wednesday", "wed" },
	{ 4, "Thursday", "thu" }, { 5, "Friday", "fri" }, { 6, "Saturday", "sat" },
	{ 0, "Sunday", "sun" },
}

M.version_file = "/etc/version"
M.release_file = "/etc/openwrt_release"

-- Firewall entries of a VPN kind

-- A new anonymous section of stype holding exactly the given options.
local function add_section(stype, options)
	local sid = cursor:add("firewall", stype)
	if not sid then return nil end
	for k, v in util.kspairs(options) do
		if type(k) == "string" and k:sub(1, 1) ~= "." then cursor:set("firewall", sid, k, v) end
	end
	return sid
end

-- Names of the sections of stype for which match(section) holds.
local function sections(stype, match)
	local out = {}
	cursor:foreach("firewall", stype, function(s)
		if match(s) then out[#out + 1] = s[".name"] end
	end)
	return out
end

-- Ensures the zone (with forwardings from and to lan when it has none) when
-- zone and zone_opt are given; then enables every rule of kind vpn_type named
-- like rule_opt.name by dropping its `enabled`, or adds the rule rule_opt
-- when there is none.
function M.enable_vpn_firewall(vpn_type, zone, zone_opt, rule_opt)
	if zone and type(zone_opt) == "table" then
		local z = firewall.get_zone(zone)
		if not z then
			local sid = add_section("zone", zone_opt)
			z = sid and firewall.Zone(sid)
		end
		if z then
			if #z:get_forwardings_by("src") == 0 then z:add_forwarding_to("lan") end
			if #z:get_forwardings_by("dest") == 0 then z:add_forwarding_from("lan") end
		end
	end
	if vpn_type == nil or type(rule_opt) ~= "table" then return end
	local found = sections("rule", function(s)
		return s.vpn_type == vpn_type and s.name == rule_opt.name
	end)
	for _, sid in ipairs(found) do cursor:delete("firewall", sid, "enabled") end
	if #found == 0 then add_section("rule", rule_opt) end
end

-- Sets `enabled` "0" on every rule, then every redirect, of kind vpn_type.
function M.disable_vpn_firewall(vpn_type)
	if vpn_type == nil then return end
	for _, stype in ipairs({ "rule", "redirect" }) do
		for _, sid in ipairs(sections(stype, function(s) return s.vpn_type == vpn_type end)) do
			cursor:set("firewall", sid, "enabled", "0")
		end
	end
end

-- Hardware

function M.show_mobile()
	local code = cursor:get("hwinfo", "hwinfo", "mnf_code")
	return not (type(code) == "string" and code:sub(7, 7) == "N")
end

function M.gps_on()
	return tonumber(cursor:get("hwinfo", "hwinfo", "gps")) == 1
		and tonumber(cursor:get("gps", "gps", "enabled")) == 1
end

-- Units

local function number(v)
	return tonumber(v) or 0
end

local function unit_of(table, unit)
	local n = table[unit]
	if not n then error("unknown unit " .. tostring(unit), 3) end
	return n
end

function M.convert_bytes(bytes, unit)
	return math.floor(number(bytes) / unit_of(byte_units, unit))
end

function M.convert_to_bytes(value, unit)
	return number(value) * unit_of(byte_units, unit)
end

function M.convert_bytes_auto(bytes)
	local n = number(bytes)
	local unit = n < 1000 and "b" or n < 1000000 and "kb" or n < 1000000000 and "mb" or "gb"
	return M.convert_bytes(n, unit), unit
end

function M.convert_seconds(sec, unit)
	return math.floor(number(sec) / unit_of(second_units, unit))
end

function M.convert_seconds_auto(sec)
	local n = number(sec)
	local unit, div = "d", 86400
	if n < 60 then unit, div = "sec", 1
	elseif n < 3600 then unit, div = "min", 60
	elseif n < 86400 then unit, div = "hr", 3600 end
	return math.floor(n / div), unit
end

-- The version text: /etc/version as it stands, else the distribution's
-- release description.
function M.fw_version()
	local text = sysio.readfile(M.version_file)
	if text then return text end
	for line in (sysio.readfile(M.release_file) or ""):gmatch("[^\n]+") do
		local v = line:match("^DISTRIB_DESCRIPTION=(.*)$")
		if v then
			return v:match("^'(.*)'$") or v:match('^"(.*)"$') or v
		end
	end
	return ""
end

-- Week days as {cron day number, name, key}, Monday first.
function M.week_days()
	local out = {}
	for i, d in ipairs(week) do out[i] = { d[1], d[2], d[3] } end
	return out
end

-- The kind of the first entry of net_map whose field key (or one of its
-- values) occurs in value; false when none does.
function M.net_type(value, key)
	if value == nil or key == nil then return false end
	value = tostring(value)
	for _, entry in ipairs(M.net_map) do
		local f = entry[key]
		if f ~= nil then
			for _, v in ipairs(type(f) == "table" and f or { f }) do
				if value:find(tostring(v), 1, true) then return entry.type end
			end
		end
	end
	return false
end

-- Memory

local function round2(x)
	return math.floor(x * 100 + 0.5) / 100
end

local function percent(part, whole)
	if not whole or whole == 0 then return "0.00" end
	return string.format("%.2f", 100 * part / whole)
end

local function words(line)
	local out = {}
	for w in line:gmatch("%S+") do out[#out + 1] = w end
	return out
end

-- RAM and overlay use in MiB. ram_free is the memory the kernel counts as
-- available; the overlay figures are 0 where no overlay is mounted.
function M.memory_usage()
	local info = util.ubus("system", "info", {})
	local mem = type(info) == "table" and type(info.memory) == "table" and info.memory or {}
	local total = number(mem.total)
	local buffered, shared = number(mem.buffered), number(mem.shared)

	local avail_kib = 0
	for line in (util.exec({ "/usr/bin/free" }) or ""):gmatch("[^\n]+") do
		local w = words(line)
		if w[1] == "Mem:" then avail_kib = number(w[7]) end
	end

	local used_kib, size_kib = 0, 0
	for line in (util.exec({ "/bin/df", "-k" }) or ""):gmatch("[^\n]+") do
		if line:find("overlayfs", 1, true) then
			local w = words(line)
			size_kib, used_kib = number(w[2]), number(w[3])
		end
	end

	local mib = 1024 * 1024
	local ram_total, ram_free = total / mib, avail_kib / 1024
	local flash_used, flash_total = used_kib / 1024, size_kib / 1024
	return {
		ram_total = round2(ram_total),
		ram_free = round2(ram_free),
		ram_used = string.format("%.2f", ram_total - ram_free),
		ram_buffered = round2(buffered / mib),
		ram_shared = round2(shared / mib),
		ram_percentage = percent(ram_total - ram_free, ram_total),
		flash_used = round2(flash_used),
		flash_total = round2(flash_total),
		flash_percentage = percent(flash_used, flash_total),
	}
end

-- Listings (the path and name reach the tools as single arguments)

local function lines(text)
	local out = {}
	for line in (text or ""):gmatch("[^\n]+") do out[#out + 1] = line end
	return out
end

function M.ls(path)
	if type(path) ~= "string" then return {} end
	return lines(util.exec({ "/bin/ls", "--", path }))
end

function M.find(path, name)
	if type(name) ~= "string" then return {} end
	path = type(path) == "string" and path ~= "" and path or "."
	-- A leading "-" would read as an expression of the search tool.
	if path:sub(1, 1) == "-" then path = "./" .. path end
	return lines(util.exec({ "/usr/bin/find", "--", path, "-name", name }))
end

return M
