-- The request and the answer of one CGI call.
--
-- Request: getenv, formvalue, formvaluetable, content, getcookie,
-- setfilehandler (uploads of multipart forms). The body is read on first use,
-- at most M.maxbody bytes.
-- Answer: status, header, prepare_content, write, write_json, redirect,
-- close. Headers wait until the first write.
local jsonc = require "luci.jsonc"

local M = {}

M.maxbody = 32 * 1024 * 1024

local req, out

-- Starts a request: getenv(name) -> value, read(n) -> data, write(data).
function M.setup(getenv, read, write)
	req = { getenv = getenv, read = read, params = nil, cookies = nil, body = nil, filehandler = nil }
	out = { write = write, status = 200, message = "OK", headers = {}, sent = false, closed = false }
end

M.setup(os.getenv, function(n) return io.stdin:read(n) end, function(s) io.stdout:write(s) end)

function M.getenv(name)
	return req.getenv(name)
end

function M.urldecode(s, plus)
	if s == nil then return nil end
	if plus then s = s:gsub("+", " ") end
	return (s:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end))
end

function M.urlencode(s)
	if s == nil then return nil end
	return (tostring(s):gsub("[^%w%-_%.~]", function(c) return string.format("%%%02X", c:byte()) end))
end

function M.build_querystring(t)
	local parts = {}
	for k, v in pairs(t or {}) do
		parts[#parts + 1] = M.urlencode(k) .. "=" .. M.urlencode(v)
	end
	table.sort(parts)
	return #parts > 0 and "?" .. table.concat(parts, "&") or ""
end

local function addparam(params, name, value)
	local old = params[name]
	if old == nil then
		params[name] = value
	elseif type(old) == "table" and not old.file then
		old[#old + 1] = value
	else
		params[name] = { old, value }
	end
end

local function parse_urlencoded(params, text)
	for pair in (text or ""):gmatch("[^&;]+") do
		local k, v = pair:match("^([^=]*)=?(.*)$")
		if k and #k > 0 then
			addparam(params, M.urldecode(k, true), M.urldecode(v, true))
		end
	end
end

local function parse_multipart(params, body, boundary)
	local delim = "--" .. boundary
	local pos = body:find(delim, 1, true)
	while pos do
		local start = pos + #delim
		if body:sub(start, start + 1) == "--" then break end
		local hend = body:find("\r\n\r\n", start, true)
		if not hend then break end
		local headers = {}
		for line in body:sub(start, hend - 1):gmatch("[^\r\n]+") do
			local k, v = line:match("^([^:]+):%s*(.*)$")
			if k then headers[k:lower()] = v end
		end
		local nextpos = body:find("\r\n" .. delim, hend + 4, true)
		if not nextpos then break end
		local data = body:sub(hend + 4, nextpos - 1)
		local disp = headers["content-disposition"] or ""
		local name = disp:match('[; ]name="([^"]*)"')
		local file = disp:match('[; ]filename="([^"]*)"')
		if name then
			if file then
				local meta = { name = name, file = file, headers = headers }
				if req.filehandler then
					req.filehandler(meta, data, true)
					addparam(params, name, file)
				else
					params[name] = { file = file, data = data, headers = headers }
				end
			else
				addparam(params, name, data)
			end
		end
		pos = nextpos + 2
	end
end

local function body()
	if req.body == nil then
		local len = tonumber(req.getenv("CONTENT_LENGTH") or "") or 0
		if len > M.maxbody then
			req.body = ""
			req.toolarge = true
		elseif len > 0 then
			local chunks, got = {}, 0
			while got < len do
				local c = req.read(math.min(65536, len - got))
				if not c or #c == 0 then break end
				chunks[#chunks + 1] = c
				got = got + #c
			end
			req.body = table.concat(chunks)
		else
			req.body = ""
		end
	end
	return req.body
end

local function params()
	if req.params then return req.params end
	local p = {}
	req.params = p
	parse_urlencoded(p, req.getenv("QUERY_STRING"))
	if (req.getenv("REQUEST_METHOD") or "GET") == "POST" then
		local ctype = req.getenv("CONTENT_TYPE") or ""
		local boundary = ctype:match("^multipart/form%-data;.*boundary=\"?([^\";]+)\"?")
		if boundary then
			parse_multipart(p, body(), boundary)
		elseif ctype:match("^application/x%-www%-form%-urlencoded") then
			parse_urlencoded(p, body())
		end
	end
	return p
end

-- True when the request body was larger than M.maxbody (and dropped).
function M.toolarge()
	params()
	body()
	return req.toolarge == true
end

-- The value of a form field: a text, a list for a repeated field, or for an
-- upload without file handler {file, data, headers}.
function M.formvalue(name, noparse)
	local p = params()
	if name == nil then return p end
	return p[name]
end

-- Fields named prefix.X, as {X = value}.
function M.formvaluetable(prefix)
	local out = {}
	prefix = prefix .. "."
	for k, v in pairs(params()) do
		if k:sub(1, #prefix) == prefix then out[k:sub(#prefix + 1)] = v end
	end
	return out
end

-- Called for each uploaded file: handler(meta, data, eof), meta = {name, file, headers}.
function M.setfilehandler(handler)
	req.filehandler = handler
end

function M.content()
	return body()
end

function M.getcookie(name)
	if not req.cookies then
		req.cookies = {}
		for pair in (req.getenv("HTTP_COOKIE") or ""):gmatch("[^;]+") do
			local k, v = pair:match("^%s*([^=]+)=(.*)$")
			if k then req.cookies[k] = M.urldecode(v:gsub("%s+$", "")) end
		end
	end
	return req.cookies[name]
end

-- Answer.

local function safe(s)
	return (tostring(s):gsub("[\r\n]", ""))
end

function M.status(code, message)
	out.status = code or 200
	out.message = message or "OK"
end

function M.header(key, value)
	out.headers[#out.headers + 1] = { safe(key), safe(value) }
end

function M.prepare_content(mime)
	for _, h in ipairs(out.headers) do
		if h[1]:lower() == "content-type" then return end
	end
	if mime == "application/xhtml+xml" then mime = "text/html; charset=UTF-8" end
	M.header("Content-Type", mime)
end

local function send_headers()
	if out.sent then return end
	out.sent = true
	local lines = { "Status: " .. out.status .. " " .. safe(out.message) }
	local ctype = false
	for _, h in ipairs(out.headers) do
		if h[1]:lower() == "content-type" then ctype = true end
		lines[#lines + 1] = h[1] .. ": " .. h[2]
	end
	if not ctype then lines[#lines + 1] = "Content-Type: text/html; charset=UTF-8" end
	if not out.nocache then
		lines[#lines + 1] = "Cache-Control: no-cache"
		lines[#lines + 1] = "Expires: 0"
	end
	out.write(table.concat(lines, "\r\n") .. "\r\n\r\n")
end

function M.headers_sent()
	return out.sent
end

function M.write(content)
	if out.closed then return end
	send_headers()
	if content ~= nil and #tostring(content) > 0 then out.write(tostring(content)) end
end

function M.write_json(value)
	M.write(jsonc.stringify(value))
end

function M.redirect(url)
	M.status(302, "Found")
	M.header("Location", url)
	M.close()
end

-- Ends the answer; later writes are dropped.
function M.close()
	if out.closed then return end
	send_headers()
	out.closed = true
end

function M.closed()
	return out.closed
end

return M
