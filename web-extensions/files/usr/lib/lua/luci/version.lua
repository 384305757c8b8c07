-- Names and versions of the web interface and the distribution.
--   luciname, luciversion   the web interface's branch and build
--   distname                empty: the description below names the distribution
--   distversion             the release description of /etc/openwrt_release,
--                           with the revision appended unless it holds it
local M = {}

M.luciname = "LuCI vt47-luci branch"
M.luciversion = "git-21.019.63842-ff570e8"

-- KEY='value' lines of the release file (values in single or double quotes).
local function release()
	local r = {}
	local f = io.open("/etc/openwrt_release")
	if f then
		for line in f:lines() do
			local k, v = line:match("^([%w_]+)=(.*)$")
			if k then
				r[k] = v:match("^'(.*)'$") or v:match('^"(.*)"$') or v
			end
		end
		f:close()
	end
	return r
end

local r = release()
local description = r.DISTRIB_DESCRIPTION or ""
local revision = r.DISTRIB_REVISION or ""

M.distname = ""
M.distversion = description
if revision ~= "" and not description:find(revision, 1, true) then
	if description ~= "" and not description:find("%s$") then
		M.distversion = description .. " "
	end
	M.distversion = M.distversion .. revision
end

return M
