-- Runs one Lua test file: lua5.1 run.lua TEST.lua MODULE_DIR
-- The framework's Lua files come from the source tree, its C modules from
-- MODULE_DIR. A test file calls case(name, fn); fn fails by raising an error.
local test, moddir = arg[1], arg[2]
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$") or "."
FILES = here .. "/../../files"
package.path = here .. "/?.lua;" .. FILES .. "/usr/lib/lua/?.lua;" .. package.path
package.cpath = moddir .. "/?.so;" .. package.cpath

local passed, failed = 0, 0
function case(name, fn)
	local ok, err = xpcall(fn, debug.traceback)
	if ok then
		passed = passed + 1
	else
		failed = failed + 1
		io.stderr:write("FAIL " .. name .. ": " .. tostring(err) .. "\n")
	end
end

local function show(v)
	if type(v) == "string" then return string.format("%q", v) end
	if type(v) ~= "table" then return tostring(v) end
	local keys = {}
	for k in pairs(v) do keys[#keys + 1] = k end
	table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
	local out = {}
	for _, k in ipairs(keys) do out[#out + 1] = tostring(k) .. "=" .. show(v[k]) end
	return "{" .. table.concat(out, ", ") .. "}"
end

function eq(got, want, what)
	if show(got) ~= show(want) then
		error((what or "value") .. ": got " .. show(got) .. ", want " .. show(want), 2)
	end
end

function tmpdir()
	local r = require("luci.sysio").exec({"/bin/mktemp", "-d"})
	return (r.stdout:gsub("%s+$", ""))
end

dofile(test)
print(string.format("%d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
