-- The system for pages: programs, start scripts, users. Programs run from an
-- argument vector; a command line text is refused, as no shell is used.
local sysio = require "luci.sysio"
local util = require "luci.util"

local M = {}

local function argv(cmd)
	if type(cmd) ~= "table" then
		error("luci.sys: programs take an argument vector, not a command line", 3)
	end
	return cmd
end

-- Standard output of the program, or nil and an error text.
function M.exec(cmd, input)
	return util.exec(argv(cmd), input)
end

-- Exit status of the program.
function M.call(cmd, input)
	return util.call(argv(cmd), input)
end

function M.hostname()
	local h = sysio.readfile("/proc/sys/kernel/hostname")
	return h and (h:gsub("%s+$", "")) or ""
end

function M.uptime()
	local t = sysio.readfile("/proc/uptime")
	return t and math.floor(tonumber(t:match("^[%d.]+")) or 0) or 0
end

M.process = {}
function M.process.info(key)
	local info = { uid = tonumber((sysio.readfile("/proc/self/status") or ""):match("\nUid:%s*(%d+)")) or -1 }
	return key and info[key] or info
end

M.user = {}
local function shadow_entry(name)
	for _, file in ipairs({ "/etc/shadow", "/etc/passwd" }) do
		local text = sysio.readfile(file)
		for line in (text or ""):gmatch("[^\n]+") do
			local f = util.split(line, ":")
			if f[1] == name then return f end
		end
	end
end

function M.user.getuser(name)
	local text = sysio.readfile("/etc/passwd") or ""
	for line in text:gmatch("[^\n]+") do
		local f = util.split(line, ":")
		if f[1] == name then
			return { uid = tonumber(f[3]), gid = tonumber(f[4]), name = f[1], dir = f[6], shell = f[7] }
		end
	end
end

-- The password hash of a user; nil when the account has no password.
function M.user.getpasswd(name)
	local f = shadow_entry(name)
	local hash = f and f[2]
	if hash == nil or hash == "" then return nil end
	return hash
end

-- Start scripts in /etc/init.d.
M.init = { dir = "/etc/init.d/" }

local function script(name)
	if type(name) ~= "string" or not name:match("^[%w_.-]+$") or name:match("^%.") then
		return nil
	end
	local path = M.init.dir .. name
	local st = sysio.stat(path)
	return st and st.type == "reg" and path or nil
end

function M.init.names()
	local out = {}
	for _, name in ipairs(sysio.dir(M.init.dir) or {}) do
		if script(name) then out[#out + 1] = name end
	end
	table.sort(out)
	return out
end

local function numbers(path)
	local text = sysio.readfile(path) or ""
	return tonumber(text:match("\nSTART=(%d+)")), tonumber(text:match("\nSTOP=(%d+)"))
end

function M.init.index(name)
	local path = script(name)
	if path then return (numbers(path)) end
end

function M.init.stop_index(name)
	local path = script(name)
	if path then return select(2, numbers(path)) end
end

function M.init.enabled(name)
	local path = script(name)
	if not path then return false end
	local start, stop = numbers(path)
	if start and sysio.lstat(string.format("/etc/rc.d/S%02d%s", start, name)) then return true end
	if stop and sysio.lstat(string.format("/etc/rc.d/K%02d%s", stop, name)) then return true end
	return false
end

local function action(name, verb)
	local path = script(name)
	if not path then return false end
	return util.call({ path, verb }) == 0
end

for _, verb in ipairs({ "enable", "disable", "start", "stop", "restart", "reload" }) do
	M.init[verb] = function(name) return action(name, verb) end
end

return M
