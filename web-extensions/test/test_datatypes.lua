-- The maker's validators and field hints, loaded into the framework's
-- validator module as on the router.
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$")
local dt = require "luci.cbi.datatypes"
assert(loadfile(here .. "/../files/usr/lib/lua/luci/cbi/datatypes/qelm.lua"))(dt)

case("validators", function()
	local long = string.rep("a", 253)
	local cases = {
		-- expression, value, accepted
		{ "time", "7:05", true }, { "time", "07:05", true }, { "time", "20:00", true }, { "time", "23:59", true },
		{ "time", "0:00", true }, { "time", "19:30", true }, { "time", "24:00", false }, { "time", "7:5", false },
		{ "time", "12:60", false }, { "time", "007:05", false }, { "time", " 7:05", false }, { "time", "7:05 ", false },
		{ "fieldvalidation('^[a-z]+$',3)", "abc", true }, { "fieldvalidation('^[a-z]+$',3)", "ab", false },
		{ "fieldvalidation('^[a-z]+$',3)", "abc1", false }, { "fieldvalidation('^[a-zA-Z0-9=]+$',0)", "reqid=1", true },
		{ "fieldvalidation('[0-9]')", "123", false },
		{ "lengthvalidation(0,7,'^[0-9]+[smhd]?$')", "3h", true }, { "lengthvalidation(0,7,'^[0-9]+[smhd]?$')", "3600", true },
		{ "lengthvalidation(0,7,'^[0-9]+[smhd]?$')", "1h30m", false },
		{ "lengthvalidation(0,7,'^[0-9]+[smhd]?$')", "12345678", false },
		{ "lengthvalidation(2,4)", "abcd", true }, { "lengthvalidation(2,4)", "a", false },
		{ "lengthvalidation(2,4,'^%d+$',9)", "12", true },
		{ "rangelength(2,4)", "abc", true }, { "rangelength(2,4)", "abcde", false },
		{ "rangelength(2,4,'^%u+$')", "ABC", true }, { "rangelength(2,4,'^%u+$')", "abc", false },
		{ "netmask", "192.168.1.0/24", true }, { "netmask", "10.0.0.1", true },
		{ "netmask", "10.0.0.0/255.255.0.0", true }, { "netmask", "10.0.0.0/33", false }, { "netmask", "fd00::/64", false },
		{ "list(netmask)", "192.168.1.0/24 10.0.0.0/8", true }, { "list(netmask)", "192.168.1.0/24 lan", false },
		-- the host field of the IPsec and watchdog pages
		{ "host", "vpn.example.com", true }, { "host", "8.8.8.8", true }, { "host", "fd00::1", true },
		{ "host", "a_b", true }, { "host", "-x", false }, { "host", "http://example.com", false },
		{ "hostname", "h://example.com", false }, { "hostname", "s://router", false },
		{ "hostname", long, true }, { "hostname", long .. "a", false }, { "hostname(1)", "_sip", false },
		{ "root_password", "Abcdefg1", true }, { "root_password", "abcdefg1", false }, { "root_password", "ABCDEFG1", false },
		{ "root_password", "Abcdefgh", false }, { "root_password", "Ab1", false },
		{ "root_password", "Ab1" .. string.rep("x", 29), true }, { "root_password", "Ab1" .. string.rep("x", 30), false },
		{ "geofencing(-90,90)", "54.687157", true }, { "geofencing(-90,90)", "-90.000000", true },
		{ "geofencing(-90,90)", "54.68715", false }, { "geofencing(-90,90)", "90.000001", false },
		{ "geofencing(-90,90)", "54.6871570", false }, { "geofencing(-90,90)", "x", false },
		{ "protourl", "http://example.com", true }, { "protourl", "rtsp://10.0.0.1:554", true },
		{ "protourl", "example.com", false }, { "protourl", "http://", false },
		{ "url", "http://example.com/a", true }, { "url", "example.com/path", true }, { "url", "example.com", true },
		{ "url", "a b", false }, { "url", "", false },
		{ "email", "first.last+tag@mail.example.com", true }, { "email", "user@host", false },
		{ "email", "@example.com", false }, { "email", "us er@example.com", false },
		{ "FF_or_0", "0", true }, { "FF_or_0", "65280", true }, { "FF_or_0", "255", false },
		{ "username_validate", "anything at all", true }, { "password_validate", "", true },
		{ "string_not_empty", "x", true }, { "track(1,2)", "y", true },
		{ "loglimit", "10/minute", true }, { "loglimit", "5/second", true }, { "loglimit", "1/hour", true },
		{ "loglimit", "10/min", false }, { "loglimit", "0/minute", false }, { "loglimit", "10/minutes", false },
		{ "loglimit", "/minute", false }, { "loglimit", "10/ minute", false }, { "loglimit", "10", false },
	}
	for _, c in ipairs(cases) do
		eq(dt.validate(c[1], c[2]), c[3], c[1] .. " of " .. string.format("%q", c[2]))
	end
end)

case("field hints", function()
	local ip, host = dt.default_hints.ipaddr, dt.default_hints.hostname
	local cases = {
		{ "", "Invalid value!", 16 }, { "   ", "Invalid value!", 16 },
		{ "range(1,32)", "Range of the value must be from 1 to 32.", 16 },
		{ "netmask", "Netmasks are accepted E.g. 255.255.255.0.", 16 },
		{ "ip4addr", dt.default_hints.ip4addr, 18 }, { " host ", dt.default_hints.host, 64 },
		{ "min(5)", "Value must be at least 5.", 16 },
		{ "maxlength(20)", "Length of the value must be at most 20.", 20 },
		{ "rangelength(3,8)", "Length of the value must be from 3 to 8.", 8 },
		{ "list(netmask)", "Netmasks are accepted E.g. 255.255.255.0. Allows the usage of a space separated multi-value.", 16 },
		{ "neg(ipaddr)", ip, 64 },
		{ "or(ipaddr,hostname)", ip:sub(1, -2) .. " or " .. host:sub(1, -2) .. ".", 64 },
		{ "and(uinteger,range(1,10))", dt.default_hints.uinteger:sub(1, -2) ..
			" and Range of the value must be from 1 to 10.", 16 },
		{ "fieldvalidation('^[a-zA-Z0-9=]+$',0)", "Allowed characters (a-zA-Z0-9=).", 16 },
		{ "fieldvalidation('^[a-z%%%-]+$',3)", "Allowed characters (a-z%-). Minimum length is 3.", 16 },
		{ "lengthvalidation(0,7,'^[0-9]+[smhd]?$')", "Length of the value must be from 0 to 7. Allowed characters (0-9).", 7 },
		{ "nosuchtype", "Invalid value!", 16 }, { "uciname", "Allowed characters (a-zA-Z0-9_).", 16 },
	}
	for _, c in ipairs(cases) do
		local hint, len = dt.format_datatype(c[1])
		eq({ hint, len }, { c[2], c[3] }, c[1])
	end
	local n = 0
	for _ in pairs(dt.default_hints) do n = n + 1 end
	eq(n, 47, "hint texts")
end)
