-- Files for pages and the framework (luci.sysio underneath).
local sysio = require "luci.sysio"

local M = {}
for _, name in ipairs({ "stat", "lstat", "dir", "readfile", "writefile", "mkdir", "unlink",
	"rmdir", "rmtree", "rename", "chmod", "realpath", "glob" }) do
	M[name] = sysio[name]
end

function M.access(path)
	return sysio.lstat(path) ~= nil
end

-- The entries of a directory, sorted; an empty list when it cannot be read.
function M.list(path)
	local names = sysio.dir(path) or {}
	table.sort(names)
	return names
end

return M
