-- The maker's validators, added to luci.cbi.datatypes (this chunk gets the
-- module as its argument), with the field hints of format_datatype().
-- Patterns are the form layer's (Lua) patterns; lengths count bytes.
local M = ...

local function text(v) return tostring(v) end

local function matches(v, pattern)
	return pattern == nil or text(v):match(pattern) ~= nil
end

-- At least min bytes long and matching pattern.
function M.fieldvalidation(v, pattern, min)
	if type(min) ~= "number" then return false end
	return #text(v) >= min and matches(v, pattern)
end

-- Between min and max bytes long (both included), matching pattern if given.
function M.lengthvalidation(v, min, max, pattern)
	local l = #text(v)
	return type(min) == "number" and type(max) == "number" and l >= min and l <= max
		and matches(v, pattern)
end

-- The same, in the place of the platform's form without a pattern.
M.rangelength = M.lengthvalidation

-- A time of day: H:MM or HH:MM, hours 0-23, minutes 00-59.
function M.time(v)
	v = text(v)
	return v:match("^[0-1][0-9]:[0-5][0-9]$") ~= nil
		or v:match("^[0-9]:[0-5][0-9]$") ~= nil
		or v:match("^[0-2][0-3]:[0-5][0-9]$") ~= nil
end

-- An IPv4 address with an optional prefix length or dotted mask.
function M.netmask(v)
	return M.ip4addr(v)
end

-- 8 to 32 bytes with a lower-case letter, an upper-case letter and a digit.
function M.root_password(v)
	v = text(v)
	return #v >= 8 and #v <= 32 and v:match("%l") ~= nil and v:match("%u") ~= nil
		and v:match("%d") ~= nil
end

-- A coordinate with exactly six decimals, between min and max.
function M.geofencing(v, min, max)
	v = text(v)
	if not v:match("^[-+]?%d+%.%d%d%d%d%d%d$") then return false end
	local n = tonumber(v)
	return n ~= nil and (min == nil or n >= min) and (max == nil or n <= max)
end

function M.protourl(v)
	return text(v):match("%w+://[%w%-%.]") ~= nil
end

function M.url(v)
	v = text(v)
	return v:match("%w+://[%w%.%-:]+") ~= nil or v:match("[%w%.%-:]/") ~= nil
		or v:match("^[%w%.%-:]+$") ~= nil
end

function M.email(v)
	return text(v):match("^[%w%._%%+%-]+@[%w%.%-]+%.%a+$") ~= nil
end

function M.FF_or_0(v)
	v = text(v)
	return v == "0" or v == "65280"
end

local function any() return true end
M.username_validate = any
M.password_validate = any
M.string_not_empty = any
M.track = any

-- A rate: a positive count, a slash and second, minute or hour (10/minute).
local rate_units = { second = true, minute = true, hour = true }
function M.loglimit(v)
	local count, unit = text(v):match("^(%d+)/(%a+)$")
	return count ~= nil and tonumber(count) > 0 and rate_units[unit] == true
end

-- Field hints

M.default_hints = {
	bool = "Value must be 0 or 1.",
	uinteger = "Value must be a positive whole number.",
	integer = "Value must be a whole number.",
	ufloat = "Value must be a positive number.",
	float = "Value must be a number.",
	ipaddr = "Value must be an IPv4 or IPv6 address E.g. 192.168.1.1.",
	ip4addr = "Value must be an IPv4 address E.g. 192.168.1.1.",
	ip4prefix = "Value must be an IPv4 prefix length from 0 to 32.",
	ip6addr = "Value must be an IPv6 address E.g. fd00::1.",
	ip6prefix = "Value must be an IPv6 prefix length from 0 to 128.",
	ipmask = "Value must be an IP address with a netmask E.g. 192.168.1.0/24.",
	ipmask4 = "Value must be an IPv4 address with a netmask E.g. 192.168.1.0/24.",
	ipmask6 = "Value must be an IPv6 address with a prefix E.g. fd00::/64.",
	netmask = "Netmasks are accepted E.g. 255.255.255.0.",
	ip6hostid = "Value must be an IPv6 host ID E.g. ::1.",
	port = "Value must be a port number from 0 to 65535.",
	portrange = "Value must be a port or a port range E.g. 1000-2000.",
	macaddr = "Value must be a MAC address E.g. 00:11:22:33:44:55.",
	hostname = "Value must be a host name E.g. router.lan.",
	host = "Value must be a host name or an IP address.",
	wpakey = "Value must be 8 to 63 characters or 64 hexadecimal digits.",
	wepkey = "Value must be 5 or 13 characters or 10 or 26 hexadecimal digits.",
	hexstring = "Value must be hexadecimal digits in pairs.",
	hex = "Value must be hexadecimal digits.",
	base64 = "Value must be Base64 text.",
	string = "Any text is accepted.",
	nospace = "Value must not contain blanks.",
	directory = "Value must be an existing directory.",
	file = "Value must be an existing file.",
	uciname = "Allowed characters (a-zA-Z0-9_).",
	hostport = "Value must be a host and a port E.g. 192.168.1.1:80.",
	timehhmmss = "Value must be a time E.g. 23:59:59.",
	dateyyyymmdd = "Value must be a date E.g. 2021-01-25.",
	root_password = "Password must be 8 to 32 characters with a lower-case letter, an upper-case letter and a digit.",
	password_validate = "Any password is accepted.",
	geofencing = "Value must have six decimals and lie from %s to %s.",
	protourl = "Value must be an address with a scheme E.g. http://example.com.",
	phonedigit = "Allowed characters (0-9*#+).",
	loglimit = "Value must be a count per time interval (second, minute, hour) E.g. 10/minute.",
	email = "Value must be an e-mail address E.g. user@example.com.",
	range = "Range of the value must be from %s to %s.",
	min = "Value must be at least %s.",
	max = "Value must be at most %s.",
	rangelength = "Length of the value must be from %s to %s.",
	minlength = "Length of the value must be at least %s.",
	maxlength = "Length of the value must be at most %s.",
	url = "Value must be an address E.g. http://example.com/path.",
}

M.default_lengths = {
	ip6addr = 64, ipaddr = 64, base64 = 64, hostname = 64, host = 64, email = 64, wpakey = 64,
	root_password = 32,
	ip4addr = 18, ipmask4 = 18, loglimit = 18, macaddr = 18,
	geofencing = 12, dateyyyymmdd = 12,
	uciname = 16,
}

local invalid = "Invalid value!"

-- The arguments of an expression name(a, b, ...) split at its top-level
-- commas (quotes, backslashes and nested parentheses kept together).
local function top_args(expr)
	local inner = expr:match("^[^(]*%((.*)%)%s*$")
	if not inner then return {} end
	local out, depth, start, quote, i = {}, 0, 1, nil, 1
	while i <= #inner do
		local c = inner:sub(i, i)
		if c == "\\" then
			i = i + 1
		elseif quote then
			if c == quote then quote = nil end
		elseif c == "'" or c == '"' then
			quote = c
		elseif c == "(" then
			depth = depth + 1
		elseif c == ")" then
			depth = depth - 1
		elseif c == "," and depth == 0 then
			out[#out + 1] = inner:sub(start, i - 1)
			start = i + 1
		end
		i = i + 1
	end
	out[#out + 1] = inner:sub(start)
	for k, a in ipairs(out) do out[k] = a:gsub("^%s+", ""):gsub("%s+$", "") end
	return out
end

-- "Allowed characters (...)." from the pattern's bracket set: a "%" is
-- dropped and the character after it kept. Nil without a set.
local function allowed(expr)
	local set = expr:match("%[(.-[^%%])%]")
	if not set then return nil end
	return "Allowed characters (" .. set:gsub("%%(.)", "%1") .. ").", expr:match("%]([^%]]*)$")
end

-- Hint text and maximum length of a datatype expression.
function M.format_datatype(expr)
	expr = type(expr) == "string" and expr or ""
	if not expr:match("%S") then return invalid, 16 end
	local name = expr:match("^%s*([%w_]+)%s*%(") or expr:gsub("%s", "")
	local a, b = expr:match("(%-?%d+)%s*,%s*(%-?%d+)")
	local numbers = a and { a, b } or { expr:match("%-?%d+") }

	if name == "neg" then
		return M.format_datatype(top_args(expr)[1])
	elseif name == "list" then
		local hint, len = M.format_datatype(top_args(expr)[1])
		return hint .. " Allows the usage of a space separated multi-value.", len
	elseif name == "or" or name == "and" then
		local hints, len = {}, 16
		for _, arg in ipairs(top_args(expr)) do
			local h, l = M.format_datatype(arg)
			hints[#hints + 1] = h:sub(1, -2)
			if l > len then len = l end
		end
		return table.concat(hints, " " .. name .. " ") .. ".", len
	elseif name == "fieldvalidation" then
		local hint, rest = allowed(expr)
		hint = hint or ""
		local min = rest and rest:match("%d+")
		if min and tonumber(min) ~= 0 then hint = hint .. " Minimum length is " .. min .. "." end
		return hint, 16
	elseif name == "lengthvalidation" then
		local hint = "Length of the value must be from " .. tostring(numbers[1]) .. " to "
			.. tostring(numbers[2]) .. ". "
		local chars = allowed(expr)
		return hint .. (chars or ""), tonumber(numbers[2]) or 16
	end

	local hint = M.default_hints[name]
	if not hint then return invalid, 16 end
	local i = 0
	hint = hint:gsub("%%s", function()
		i = i + 1
		return numbers[i] or ""
	end)
	local len = M.default_lengths[name] or 16
	if name == "maxlength" then len = tonumber(numbers[1]) or len end
	if name == "rangelength" then len = tonumber(numbers[2]) or len end
	return hint, len
end
