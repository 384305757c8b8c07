-- Names and versions of the web interface and the distribution.
local M = {}

M.luciname = "LuCI openwrt-19.07 branch"
M.luciversion = "git-21.019.63842-ff570e8"

local function release()
	local f = io.open("/etc/openwrt_release")
	local r = {}
	if f then
		for line in f:lines() do
			local k, v = line:match("^([%w_]+)=['\"]?(.-)['\"]?$")
			if k then r[k] = v end
		end
		f:close()
	end
	return r
end

local r = release()
M.distname = ""
M.distversion = r.DISTRIB_DESCRIPTION or ""
if r.DISTRIB_REVISION and r.DISTRIB_REVISION ~= "" and
   not M.distversion:find(r.DISTRIB_REVISION, 1, true) then
	M.distversion = M.distversion .. " " .. r.DISTRIB_REVISION
end

return M
