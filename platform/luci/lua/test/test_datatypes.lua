-- The form validators and their expression parser.
local dt = require "luci.cbi.datatypes"

case("expression parser", function()
	eq(dt.parse("range(1,32)"), { call = "range", args = { 1, 32 } })
	eq(dt.parse("port"), { call = "port", args = {} })
	eq(dt.parse("or(ipaddr, '%config')"), { call = "or", args = { { call = "ipaddr", args = {} }, "%config" } })
	eq(dt.parse("list(neg(host))"), { call = "list", args = { { call = "neg", args = { { call = "host", args = {} } } } } })
	-- backslashes keep commas and parentheses inside an argument
	eq(dt.parse("min(-1.5)").args[1], -1.5)
	eq(dt.parse("minlength(\"007\")").args[1], "007")
	eq(dt.parse([[range(a\,b,c\(d\))]]).args, { "a,b", "c(d)" })
	local ok, err = pcall(dt.parse, "nosuchtype(1)")
	eq(ok, false)
	assert(err:find("unknown datatype"), err)
	ok = pcall(dt.parse, "or(ipaddr,bogus)")
	eq(ok, false)
end)

case("datatype table", function()
	local cases = {
		-- expression, value, accepted
		{ "integer", "42", true }, { "integer", "-7", true }, { "integer", "4.2", false }, { "integer", "x", false },
		{ "uinteger", "0", true }, { "uinteger", "-1", false }, { "uinteger", "", false },
		{ "string", "anything at all", true },
		{ "port", "0", true }, { "port", "65535", true }, { "port", "65536", false }, { "port", "-1", false },
		{ "range(1,32)", "1", true }, { "range(1,32)", "32", true }, { "range(1,32)", "0", false },
		{ "range(1,32)", "33", false }, { "range(1,3)", "4", false }, { "range(0,30)", "31", false },
		{ "range(0,30)", "2.5", true }, { "range(1,32)", "abc", false },
		{ "min(1)", "1", true }, { "min(1)", "0", false }, { "max(10)", "10", true }, { "max(10)", "11", false },
		{ "ip4addr", "192.168.1.1", true }, { "ip4addr", "192.168.1.256", false }, { "ip4addr", "1.2.3", false },
		{ "ip4addr", "10.0.0.0/8", true }, { "ip4addr", "10.0.0.0/33", false },
		{ "ip4addr", "10.0.0.0/255.255.255.0", true }, { "ip4addr", "10.0.0.0/255.0.255.0", false },
		{ "ip4addr", "10.0.0.0/0.0.0.0", true }, { "ip4addr", "0010.0.0.1", false },
		{ "ip6addr", "::1", true }, { "ip6addr", "fe80::1/64", true }, { "ip6addr", "2001:db8::1:2:3:4:5", true },
		{ "ip6addr", "1:2:3:4:5:6:7:8", true }, { "ip6addr", "1:2:3:4:5:6:7", false }, { "ip6addr", "1::2::3", false },
		{ "ip6addr", "::ffff:10.0.0.1", true }, { "ip6addr", "fe80::1/129", false }, { "ip6addr", "12345::", false },
		{ "ipaddr", "0.0.0.0", true }, { "ipaddr", "::", true }, { "ipaddr", "example.com", false },
		{ "hostname", "router", true }, { "hostname", "my-host.example.com", true }, { "hostname", "a_b", true },
		{ "hostname", "1.2.3.4", false }, { "hostname", "123", false }, { "hostname", "-bad", false },
		{ "hostname", "bad-", false }, { "hostname", "has space", false }, { "hostname", string.rep("a", 254), false },
		{ "hostname", "_service", true }, { "hostname(1)", "_service", false },
		{ "host", "8.8.8.8", true }, { "host", "dns.google", true }, { "host", "::1", true },
		{ "host(1)", "::1", false }, { "host(1)", "10.0.0.1/24", true }, { "host", "not a host", false },
		{ "or(ipaddr,'%config')", "%config", true }, { "or(ipaddr,'%config')", "10.0.2.1", true },
		{ "or(ipaddr,'%config')", "config", false }, { "or(ipaddr,'%config')", "%configx", false },
		{ "and(uinteger,range(10,20))", "15", true }, { "and(uinteger,range(10,20))", "15.5", false },
		{ "neg(ipaddr)", "!10.0.0.1", true },
		{ "list(ip4addr)", "10.0.0.0/24 192.168.0.0/16", true }, { "list(ip4addr)", "10.0.0.0/24 bad", false },
		{ "list(port)", "", true },
		{ "uciname", "office_1", true }, { "uciname", "office-1", false }, { "uciname", "a b", false },
	}
	for _, c in ipairs(cases) do
		eq(dt.validate(c[1], c[2]), c[3], c[1] .. " of " .. string.format("%q", c[2]))
	end
end)
