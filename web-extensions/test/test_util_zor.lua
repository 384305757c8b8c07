-- The page utility module over a fixture firewall package.
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$")
package.path = here .. "/../files/usr/lib/lua/?.lua;" .. package.path

local sysio = require "luci.sysio"
local uci = require "uci"
local util = require "luci.util"

local dir = tmpdir()
sysio.mkdir(dir .. "/conf", "755")
local FIREWALL = [[
config zone 'lan'
	option name 'lan'
	option network 'lan'

config zone
	option name 'wan'
	list network 'wan'

config forwarding
	option src 'lan'
	option dest 'wan'

config rule
	option name 'Allow-IPsec-ESP'
	option target 'ACCEPT'

config rule
	option name 'Allow-IPsec-IKE'
	option vpn_type 'OpenVPN'
	option enabled '0'

config redirect
	option name 'Exclude-IPsec-from-NAT'
	option vpn_type 'IPsec'
	option enabled '1'

config redirect
	option name 'Other'
	option vpn_type 'OpenVPN'
]]
sysio.writefile(dir .. "/conf/firewall", FIREWALL)
sysio.writefile(dir .. "/conf/hwinfo", "config hwinfo 'hwinfo'\n\toption mnf_code 'VT4700N1'\n\toption gps '1'\n")
sysio.writefile(dir .. "/conf/gps", "config gps 'gps'\n\toption enabled '1'\n")

local muci = require "luci.model.uci"
muci.confdir, muci.savedir = dir .. "/conf", dir .. "/save"
local zor = require "luci.util_zor"

-- The staged state, as a fresh cursor over the same save directory sees it.
local function staged(stype)
	local c = uci.cursor(dir .. "/conf", dir .. "/save")
	local out = {}
	c:foreach("firewall", stype, function(s) out[#out + 1] = s end)
	return out
end

local function named(list, name, vpn)
	local out = {}
	for _, s in ipairs(list) do
		if s.name == name and s.vpn_type == vpn then out[#out + 1] = s end
	end
	return out
end

local ESP = { name = "Allow-IPsec-ESP", vpn_type = "IPsec", target = "ACCEPT", src = "wan", proto = "esp" }

case("enable creates a tagged rule once, beside an untagged one of the same name", function()
	zor.enable_vpn_firewall("IPsec", nil, nil, ESP)
	local rules = staged("rule")
	eq(#named(rules, "Allow-IPsec-ESP", nil), 1, "untagged rule left alone")
	local mine = named(rules, "Allow-IPsec-ESP", "IPsec")
	eq(#mine, 1)
	eq({ mine[1].target, mine[1].src, mine[1].proto, mine[1].enabled }, { "ACCEPT", "wan", "esp", nil })
	-- the second call finds it: no second rule
	zor.enable_vpn_firewall("IPsec", nil, nil, ESP)
	eq(#named(staged("rule"), "Allow-IPsec-ESP", "IPsec"), 1)
	-- staged only: the package file itself is unchanged
	eq(sysio.readfile(dir .. "/conf/firewall"), FIREWALL)
end)

case("disable switches rules and redirects of the kind off; enable drops enabled from rules only", function()
	zor.disable_vpn_firewall("IPsec")
	eq(named(staged("rule"), "Allow-IPsec-ESP", "IPsec")[1].enabled, "0")
	eq(named(staged("rule"), "Allow-IPsec-ESP", nil)[1].enabled, nil, "untagged rule")
	eq(named(staged("redirect"), "Exclude-IPsec-from-NAT", "IPsec")[1].enabled, "0")
	eq(named(staged("redirect"), "Other", "OpenVPN")[1].enabled, nil, "other kind")
	eq(named(staged("rule"), "Allow-IPsec-IKE", "OpenVPN")[1].enabled, "0", "other kind as it was")
	zor.enable_vpn_firewall("IPsec", nil, nil, ESP)
	eq(named(staged("rule"), "Allow-IPsec-ESP", "IPsec")[1].enabled, nil, "enabled again by losing the option")
	eq(named(staged("redirect"), "Exclude-IPsec-from-NAT", "IPsec")[1].enabled, "0", "redirect not re-enabled")
	zor.disable_vpn_firewall(nil)
	eq(named(staged("rule"), "Allow-IPsec-ESP", "IPsec")[1].enabled, nil, "no kind: nothing")
end)

case("two rules of one kind and name are both re-enabled, no third made", function()
	local c = zor.cursor
	for _ = 1, 2 do
		local sid = c:add("firewall", "rule")
		c:set("firewall", sid, "name", "Twin")
		c:set("firewall", sid, "vpn_type", "GRE")
		c:set("firewall", sid, "enabled", "0")
	end
	zor.enable_vpn_firewall("GRE", nil, nil, { name = "Twin", vpn_type = "GRE" })
	local twins = named(staged("rule"), "Twin", "GRE")
	eq(#twins, 2)
	eq({ twins[1].enabled, twins[2].enabled }, {})
end)

case("missing kind or rule options: nothing made; zone step alone", function()
	local before = #staged("rule")
	zor.enable_vpn_firewall(nil, nil, nil, ESP)
	zor.enable_vpn_firewall("IPsec", nil, nil, nil)
	eq(#staged("rule"), before)
	-- a new zone with forwardings both ways to lan
	zor.enable_vpn_firewall(nil, "vpn", { name = "vpn", input = "ACCEPT" }, nil)
	local zones = staged("zone")
	eq(zones[#zones].name, "vpn")
	eq(zones[#zones].input, "ACCEPT")
	local pairs_ = {}
	for _, f in ipairs(staged("forwarding")) do pairs_[#pairs_ + 1] = f.src .. ">" .. f.dest end
	eq(pairs_, { "lan>wan", "vpn>lan", "lan>vpn" })
	-- again: neither the zone nor a forwarding twice
	zor.enable_vpn_firewall(nil, "vpn", { name = "vpn" }, nil)
	eq(#staged("zone"), 3)
	eq(#staged("forwarding"), 3)
	-- an existing zone that is the source of a forwarding gets only the other
	zor.enable_vpn_firewall(nil, "wan", { name = "wan" }, nil)
	eq(#staged("forwarding"), 4)
	eq(staged("forwarding")[4].src, "wan", "wan was the source of none")
	eq(staged("forwarding")[4].dest, "lan")
end)

case("hardware flags", function()
	eq(zor.show_mobile(), false)
	eq(zor.gps_on(), true)
	zor.cursor:set("hwinfo", "hwinfo", "mnf_code", "VT4700M1")
	zor.cursor:set("gps", "gps", "enabled", "0")
	eq(zor.show_mobile(), true)
	eq(zor.gps_on(), false)
	zor.cursor:delete("hwinfo", "hwinfo")
	eq(zor.show_mobile(), true, "no package")
	eq(zor.gps_on(), false)
end)

case("units", function()
	local cases = {
		-- function, arguments, results
		{ "convert_bytes", { 1999, "kb" }, { 1 } }, { "convert_bytes", { "2500000", "mb" }, { 2 } },
		{ "convert_bytes", { "lots", "b" }, { 0 } }, { "convert_bytes", { nil, "gb" }, { 0 } },
		{ "convert_to_bytes", { "1.5", "kb" }, { 1500 } }, { "convert_to_bytes", { 3, "gb" }, { 3000000000 } },
		{ "convert_bytes_auto", { 999 }, { 999, "b" } }, { "convert_bytes_auto", { 1000 }, { 1, "kb" } },
		{ "convert_bytes_auto", { 999999 }, { 999, "kb" } }, { "convert_bytes_auto", { "1000000" }, { 1, "mb" } },
		{ "convert_bytes_auto", { 2500000000 }, { 2, "gb" } }, { "convert_bytes_auto", { {} }, { 0, "b" } },
		{ "convert_seconds", { 7199, "hr" }, { 1 } }, { "convert_seconds", { "90", "min" }, { 1 } },
		{ "convert_seconds", { 172800, "day" }, { 2 } }, { "convert_seconds", { "x", "sec" }, { 0 } },
		{ "convert_seconds_auto", { 59 }, { 59, "sec" } }, { "convert_seconds_auto", { 60 }, { 1, "min" } },
		{ "convert_seconds_auto", { 3599 }, { 59, "min" } }, { "convert_seconds_auto", { 86399 }, { 23, "hr" } },
		{ "convert_seconds_auto", { 172800 }, { 2, "d" } },
	}
	for _, c in ipairs(cases) do
		eq({ zor[c[1]](unpack(c[2], 1, 2)) }, c[3], c[1] .. "(" .. tostring(c[2][1]) .. ")")
	end
	assert(not pcall(zor.convert_bytes, 1, "tb"), "unknown unit")
end)

case("week days and interface kinds", function()
	local days = zor.week_days()
	eq(#days, 7)
	eq(days[1], { 1, "Monday", "mon" })
	eq(days[7], { 0, "Sunday", "sun" })
	days[1][2] = "changed"
	eq(zor.week_days()[1][2], "Monday", "a fresh copy each time")
	local cases = {
		{ "eth0.2", "ifname_reg", "wired_lan" }, { "eth1", "ifname_reg", "wired" }, { "wwan0", "ifname_reg", "mobile" },
		{ "wlan0", "ifname_reg", "wifi" }, { "connm1", "ifname_reg", "mobile" }, { "lo", "ifname_reg", false },
		{ "pppoe", "proto", "wired" }, { "dhcp", "proto", "wired" }, { "wwan", "proto", "mobile" },
		{ "qmi", "proto", false }, { "mobile", "type", "mobile" }, { nil, "proto", false }, { "eth0", nil, false },
	}
	for _, c in ipairs(cases) do
		eq(zor.net_type(c[1], c[2]), c[3], tostring(c[1]) .. "/" .. tostring(c[2]))
	end
end)

case("version text", function()
	zor.version_file, zor.release_file = dir .. "/version", dir .. "/openwrt_release"
	eq(zor.fw_version(), "")
	sysio.writefile(zor.release_file, "DISTRIB_ID='Qelm'\nDISTRIB_DESCRIPTION='Qelm 21.01.1 20210125_0519 '\nDISTRIB_TAINTS='no-all'\n")
	eq(zor.fw_version(), "Qelm 21.01.1 20210125_0519 ")
	sysio.writefile(zor.version_file, "VT47_R_00.07.01\n")
	eq(zor.fw_version(), "VT47_R_00.07.01\n")
end)

case("memory figures", function()
	local ubus, exec = util.ubus, util.exec
	local outputs = {}
	util.exec = function(argv) return outputs[argv[1]] end
	util.ubus = function(obj, method)
		assert(obj == "system" and method == "info")
		return { memory = { total = 268435456, free = 104857600, buffered = 10485760, shared = 2097152 } }
	end
	outputs["/usr/bin/free"] = "              total        used        free      shared  buff/cache   available\n" ..
		"Mem:         262144       90000      102400        2048       20000      153600\n" ..
		"Swap:             0           0           0\n"
	outputs["/bin/df"] = "Filesystem           1K-blocks      Used Available Use% Mounted on\n" ..
		"tmpfs                   127000       100    126900   0% /tmp\n" ..
		"overlayfs:/overlay        1024       256       768  25% /\n"
	local ok, err = pcall(function()
		eq(zor.memory_usage(), { ram_total = 256, ram_free = 150, ram_used = "106.00", ram_buffered = 10,
			ram_shared = 2, ram_percentage = "41.41", flash_used = 0.25, flash_total = 1, flash_percentage = "25.00" })
		-- no bus figures, no overlay: zero totals give 0.00
		util.ubus = function() return nil end
		outputs["/bin/df"] = "Filesystem           1K-blocks      Used Available Use% Mounted on\n"
		local m = zor.memory_usage()
		eq({ m.ram_total, m.ram_percentage, m.flash_total, m.flash_percentage }, { 0, "0.00", 0, "0.00" })
	end)
	util.ubus, util.exec = ubus, exec
	assert(ok, err)
end)

case("listings take the path as one argument", function()
	local d = dir .. "/list"
	sysio.mkdir(d, "755")
	for _, name in ipairs({ "-l", "a b", "c;d", "sub" }) do sysio.mkdir(d .. "/" .. name, "755") end
	sysio.writefile(d .. "/sub/x.conf", "")
	sysio.writefile(d .. "/-l/y.conf", "")
	eq(zor.ls(d), { "-l", "a b", "c;d", "sub" })
	eq(zor.ls(d .. "/nosuch"), {})
	eq(zor.ls(nil), {})
	local found = zor.find(d, "*.conf")
	table.sort(found)
	eq(found, { d .. "/-l/y.conf", d .. "/sub/x.conf" })
	eq(zor.find(d .. "/c;d", "*"), { d .. "/c;d" })
	-- a path that would read as an option or expression stays a path
	eq(zor.find("-print", "*"), {})
end)

sysio.rmtree(dir)
