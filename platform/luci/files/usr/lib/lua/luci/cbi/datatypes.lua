-- Validators of form values. A field names one by an expression such as
-- "range(1,32)", "or(ipaddr,'%config')" or "list(netmask)": see parse().
-- Further validators may be added by files in /usr/lib/lua/luci/cbi/datatypes/
-- (each a Lua chunk that gets this module as its argument, ...).
local M = {}

-- Expressions

-- Splits the arguments of an expression: at commas and parentheses, a
-- backslash takes the next character as it is, numbers become numbers,
-- quoted texts lose their quotes. Nested calls become {name, args}.
local function tokenize(text)
	local tokens, buf, quoted = {}, {}, nil
	local i = 1
	local function flush()
		if #buf > 0 or quoted then
			tokens[#tokens + 1] = { kind = "word", text = table.concat(buf), quoted = quoted }
		end
		buf, quoted = {}, nil
	end
	while i <= #text do
		local c = text:sub(i, i)
		if c == "\\" and i < #text then
			buf[#buf + 1] = text:sub(i + 1, i + 1)
			i = i + 1
		elseif c == "'" or c == '"' then
			local j = i + 1
			local inner = {}
			while j <= #text and text:sub(j, j) ~= c do
				if text:sub(j, j) == "\\" and j < #text then j = j + 1 end
				inner[#inner + 1] = text:sub(j, j)
				j = j + 1
			end
			buf[#buf + 1] = table.concat(inner)
			quoted = true
			i = j
		elseif c == "(" or c == ")" or c == "," then
			flush()
			tokens[#tokens + 1] = { kind = c }
		elseif c:match("%s") and #buf == 0 and not quoted then
			-- blanks around arguments
		else
			buf[#buf + 1] = c
		end
		i = i + 1
	end
	flush()
	return tokens
end

local parse_args

local function value_of(tok)
	local t = tok.text:gsub("%s+$", "")
	if tok.quoted then return tok.text end
	local n = tonumber(t)
	if n then return n end
	return t
end

-- An argument list: {fn, args} for a call, or a literal value.
parse_args = function(tokens, pos)
	local args = {}
	while pos <= #tokens do
		local tok = tokens[pos]
		if tok.kind == ")" then return args, pos + 1 end
		if tok.kind == "," then
			pos = pos + 1
		elseif tok.kind == "word" then
			local nxt = tokens[pos + 1]
			if nxt and nxt.kind == "(" and not tok.quoted then
				local name = value_of(tok)
				local sub
				sub, pos = parse_args(tokens, pos + 2)
				args[#args + 1] = { call = name, args = sub }
			else
				args[#args + 1] = { literal = value_of(tok), quoted = tok.quoted }
				pos = pos + 1
			end
		else
			error("unexpected " .. tok.kind, 0)
		end
	end
	return args, pos
end

local combinators = { ["or"] = true, ["and"] = true, neg = true, list = true }

-- Arguments of a combinator that are bare names are datatypes; other
-- arguments are values.
local function resolve(node)
	for i, a in ipairs(node.args) do
		if a.call then
			resolve(a)
		elseif combinators[node.call] and not a.quoted and type(a.literal) == "string" then
			node.args[i] = { call = a.literal, args = {} }
		else
			node.args[i] = a.literal
		end
	end
	return node
end

-- The expression as {call = name, args = {...}}. Errors on unknown datatypes.
function M.parse(expr)
	local tokens = tokenize(expr)
	local args = parse_args(tokens, 1)
	local top = args[1]
	if type(top) ~= "table" or not top then error("empty datatype expression", 0) end
	if not top.call then top = { call = top.literal, args = {} } end
	resolve(top)
	local function check(node)
		if type(node) ~= "table" then return end
		if type(M[node.call]) ~= "function" or node.call == "parse" or node.call == "validate" then
			error("unknown datatype: " .. tostring(node.call), 0)
		end
		for _, a in ipairs(node.args) do check(a) end
	end
	check(top)
	return top
end

local function run(node, value)
	if type(node) ~= "table" then return value == tostring(node) end
	return M[node.call](value, unpack(node.args))
end

-- True when value passes the expression's check.
function M.validate(expr, value)
	return run(M.parse(expr), value) and true or false
end

-- Combinators (their arguments are parsed expressions or literals)

M["or"] = function(v, ...)
	for _, a in ipairs({ ... }) do
		if run(a, v) then return true end
	end
	return false
end

M["and"] = function(v, ...)
	for _, a in ipairs({ ... }) do
		if not run(a, v) then return false end
	end
	return true
end

function M.neg(v, a)
	if type(v) == "string" then v = v:gsub("^%s*!%s*", "") end
	return run(a, v)
end

-- Every blank-separated word of the value passes.
function M.list(v, a)
	local any = false
	for w in tostring(v):gmatch("%S+") do
		any = true
		if not run(a, w) then return false end
	end
	return true
end

-- Numbers

local function num(v)
	if type(v) == "number" then return v end
	if type(v) ~= "string" or not v:match("^%s*[-+]?%d*%.?%d+%s*$") and not v:match("^%s*[-+]?%d+%.%s*$") then
		return nil
	end
	return tonumber(v)
end

function M.integer(v) return type(v) == "string" and v:match("^-?%d+$") ~= nil or type(v) == "number" and v % 1 == 0 end
function M.uinteger(v) return type(v) == "string" and v:match("^%d+$") ~= nil or type(v) == "number" and v % 1 == 0 and v >= 0 end
function M.float(v) return num(v) ~= nil end
function M.ufloat(v) local n = num(v) return n ~= nil and n >= 0 end

function M.range(v, min, max)
	local n = num(v)
	return n ~= nil and (min == nil or n >= min) and (max == nil or n <= max)
end
function M.min(v, min) local n = num(v) return n ~= nil and n >= min end
function M.max(v, max) local n = num(v) return n ~= nil and n <= max end

function M.minlength(v, min) return #tostring(v) >= min end
function M.maxlength(v, max) return #tostring(v) <= max end
function M.rangelength(v, min, max) local l = #tostring(v) return l >= min and l <= max end

function M.bool(v)
	return v == "0" or v == "1" or v == "yes" or v == "no" or v == "true" or v == "false"
		or v == "on" or v == "off" or v == ""
end

function M.string(v) return true end

function M.port(v)
	return M.uinteger(v) and tonumber(v) <= 65535
end

function M.portrange(v)
	local a, b = tostring(v):match("^(%d+)%-(%d+)$")
	if a then return M.port(a) and M.port(b) and tonumber(a) <= tonumber(b) end
	return M.port(v)
end

-- Addresses

local function ip4(v)
	local parts = { tostring(v):match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$") }
	if #parts ~= 4 then return false end
	for _, p in ipairs(parts) do
		if #p > 3 or tonumber(p) > 255 then return false end
	end
	return true
end

-- A dotted mask: contiguous one bits from the top.
local function ip4mask(v)
	if not ip4(v) then return false end
	local n = 0
	for p in tostring(v):gmatch("%d+") do n = n * 256 + tonumber(p) end
	local rest = 4294967296 - n -- a power of two for a contiguous mask
	while rest > 1 and rest % 2 == 0 do rest = rest / 2 end
	return rest == 1
end

local function ip6(v)
	v = tostring(v)
	if not v:match("^[%x:%.]+$") or v:find(":::", 1, true) then return false end
	local head, tail = v, nil
	local dbl = v:find("::", 1, true)
	if dbl then
		head, tail = v:sub(1, dbl - 1), v:sub(dbl + 2)
		if tail:find("::", 1, true) then return false end
	end
	local groups = 0
	local function count(part, last)
		if part == "" then return true end
		local list = {}
		for g in (part .. ":"):gmatch("([^:]*):") do list[#list + 1] = g end
		for i, g in ipairs(list) do
			if i == #list and last and g:find(".", 1, true) then
				if not ip4(g) then return false end
				groups = groups + 2
			elseif #g == 0 or #g > 4 or not g:match("^%x+$") then
				return false
			else
				groups = groups + 1
			end
		end
		return true
	end
	if not count(head, tail == nil) then return false end
	if tail and not count(tail, true) then return false end
	if dbl then return groups < 8 end
	return groups == 8
end

-- An IPv4 address, optionally with "/prefix" (0-32) or "/dotted mask".
function M.ip4addr(v, nomask)
	v = tostring(v)
	local addr, mask = v:match("^([^/]+)/(.+)$")
	if not addr then return ip4(v) end
	if nomask then return false end
	if not ip4(addr) then return false end
	if mask:match("^%d+$") then return tonumber(mask) <= 32 end
	return ip4mask(mask)
end

-- An IPv6 address, optionally with "/prefix" (0-128).
function M.ip6addr(v, nomask)
	v = tostring(v)
	local addr, mask = v:match("^([^/]+)/(.+)$")
	if not addr then return ip6(v) end
	if nomask then return false end
	return ip6(addr) and mask:match("^%d+$") ~= nil and tonumber(mask) <= 128
end

function M.ipaddr(v, nomask)
	return M.ip4addr(v, nomask) or M.ip6addr(v, nomask)
end

function M.ip4prefix(v) return M.uinteger(v) and tonumber(v) <= 32 end
function M.ip6prefix(v) return M.uinteger(v) and tonumber(v) <= 128 end
function M.cidr(v) local a, m = tostring(v):match("^(.+)/(%d+)$") return a ~= nil and (M.ip4addr(a, true) and tonumber(m) <= 32 or M.ip6addr(a, true) and tonumber(m) <= 128) end
function M.netmask4(v) return ip4mask(v) end

function M.macaddr(v)
	return tostring(v):match("^%x%x:%x%x:%x%x:%x%x:%x%x:%x%x$") ~= nil
end

-- A host name: below 254 characters, either letters and underscores only, or
-- starting with a letter, digit or underscore, going on with those, hyphens
-- and dots, ending with a letter or digit, and not all digits and dots.
-- With strict, no leading underscore.
function M.hostname(v, strict)
	v = tostring(v)
	if #v < 254 and (v:match("^[a-zA-Z_]+$") or
	   (v:match("^[a-zA-Z0-9_][a-zA-Z0-9_%-%.]*[a-zA-Z0-9]$") and v:match("[^0-9%.]"))) then
		return not strict or not v:match("^_")
	end
	return false
end

-- A host name, or an address (IPv4 only when ipv4only is 1).
function M.host(v, ipv4only)
	return M.hostname(v) or (ipv4only == 1 and M.ip4addr(v)) or (ipv4only ~= 1 and M.ipaddr(v)) or false
end

function M.hostport(v, ipv4only)
	local h, p = tostring(v):match("^(.+):(%d+)$")
	return h ~= nil and M.host(h, ipv4only) and M.port(p)
end

function M.network(v) return M.uciname(v) or M.host(v) end

function M.uciname(v) return tostring(v):match("^[a-zA-Z0-9_]+$") ~= nil end

function M.hexstring(v) return tostring(v):match("^%x+$") ~= nil and #tostring(v) % 2 == 0 end

function M.nospace(v) return tostring(v):match("^%S+$") ~= nil end

function M.file(v) local st = require("luci.sysio").stat(v) return st ~= nil and st.type == "reg" end
function M.directory(v) local st = require("luci.sysio").stat(v) return st ~= nil and st.type == "dir" end

-- Extensions
local sysio = require "luci.sysio"
local extdir = "/usr/lib/lua/luci/cbi/datatypes"
local files = sysio.glob(extdir .. "/*.lua")
table.sort(files)
for _, f in ipairs(files) do
	local chunk = loadfile(f)
	if chunk then
		local ok, err = pcall(chunk, M)
		if not ok then io.stderr:write("datatypes: " .. f .. ": " .. tostring(err) .. "\n") end
	end
end

return M
