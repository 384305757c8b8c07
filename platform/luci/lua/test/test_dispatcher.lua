-- The dispatcher: menu files and their dependencies, the tree cache and its
-- staleness, actions, not-found answers.
local H = require "harness"
local sysio = require "luci.sysio"
H.setup()
local tmp = H.root .. "/tmp"

local function caches()
	local out = {}
	for _, f in ipairs(sysio.dir(tmp) or {}) do out[#out + 1] = f end
	table.sort(out)
	return out
end

function util_contains(t, v)
	for _, x in ipairs(t) do if x == v then return true end end
end

case("file dependency and the stale tree cache", function()
	eq((H.request("/admin/fixture/fsdep")), 404)
	local list = caches()
	-- the index cache and the tree cache beside it
	assert(util_contains(list, "luci-indexcache"), table.concat(list, " "))
	local tree
	for _, f in ipairs(list) do tree = tree or f:match("^luci%-indexcache%.%x+%.json$") and f end
	assert(tree, "no tree cache: " .. table.concat(list, " "))
	-- the flag appears: the cached tree still says unsatisfied
	sysio.writefile(tmp .. "/fixture_menu_flag", "")
	eq((H.request("/admin/fixture/fsdep")), 404)
	-- a directory does not satisfy a "file" dependency
	for _, f in ipairs(caches()) do sysio.rmtree(tmp .. "/" .. f) end
	sysio.mkdir(tmp .. "/fixture_menu_flag", "755")
	eq((H.request("/admin/fixture/fsdep")), 404)
	-- a regular file after the caches are gone
	for _, f in ipairs(caches()) do sysio.rmtree(tmp .. "/" .. f) end
	sysio.writefile(tmp .. "/fixture_menu_flag", "")
	local status, _, body = H.request("/admin/fixture/fsdep")
	eq(status, 200)
	assert(body:find("page admin/fixture/fsdep", 1, true))
	-- and it stays while the cache stands, even with the file gone
	sysio.unlink(tmp .. "/fixture_menu_flag")
	eq((H.request("/admin/fixture/fsdep")), 200)
	-- a changed menu file (here its size) makes a new tree: another fingerprint
	local f = H.root .. "/menu/layer.json"
	sysio.writefile(f, sysio.readfile(f) .. "\n")
	eq((H.request("/admin/fixture/fsdep")), 404)
end)


case("configuration and grant dependencies", function()
	eq((H.request("/admin/fixture/ucidep")), 200)
	eq((H.request("/admin/fixture/ucimissing")), 404)
	eq((H.request("/admin/fixture/ucinopkg")), 404)
	-- no session holds the group
	eq((H.request("/admin/fixture/acldep")), 404)
end)

case("controller nodes and actions", function()
	local status, _, body = H.request("/admin/fixture/hello/a/b")
	eq(status, 200)
	eq(body, "hello p/a/b")
	eq((H.request("/admin/fixture/tpl/extra")), 404)
	status, _, body = H.request("/admin/fixture/jumps")
	eq(status, 200)
	assert(body:find("page admin/fixture/tpl", 1, true), body)
	-- firstchild: the entry of lowest order
	status, _, body = H.request("/admin/fixture")
	eq(status, 200)
	assert(body:find('name="cbi.submit"', 1, true), "first child is not the form")
	-- arcombine: the list without an argument, the edit page with one
	_, _, body = H.request("/admin/fixture/edit")
	assert(body:find('name="cbi.cts.fixture.host.', 1, true), "not the list")
	status = H.request("/admin/fixture/edit/r1")
	eq(status, 200)
	status, _, body = H.request("/admin/fixture/view")
	eq(status, 200)
	assert(body:find('ui.instantiateView("fixture/view")', 1, true), body)
	assert(body:find("L = new LuCI(", 1, true))
	eq((H.request("/admin/nosuch")), 404)
	eq((H.request("/")), 200)
end)

case("translations and page environment", function()
	local status, head, body = H.request("/admin/translations/en")
	-- the harness's menu has no such node: only the shipped menu file does
	eq(status, 404)
	local disp = require "luci.dispatcher"
	H.request("/admin/fixture/tpl")
	local env = disp.page_env()
	eq(env.requestpath, { "admin", "fixture", "tpl" })
	eq(env.dispatchpath, { "admin", "fixture", "tpl" })
	eq(env.sessionid, "00000000000000000000000000000000")
	eq(env.pollinterval, 5)
	eq(env.ubuspath, "/ubus/")
	eq(env.nodespec.title, "Template")
end)

case("form action over plain data", function()
	local status, head, body = H.request("/fixture/simple")
	eq(status, 200)
	assert(body:find('name="cbid.fixture.data.greeting" value="hello"', 1, true), body)
	status, head = H.request("/fixture/simple", { { "cbi.submit", "1" }, { "cbid.fixture.data.greeting", "hi there" },
		{ "cbid.fixture.data.count", "2" } })
	eq(status, 200)
	assert(head:find("X-Handled: hi there/2", 1, true), head)
	status, head, body = H.request("/fixture/simple", { { "cbi.submit", "1" }, { "cbid.fixture.data.greeting", "x" } })
	assert(not head:find("X-Handled", 1, true), head)
	assert(body:find("cbi-value-error", 1, true))
end)

case("the theme follows luci.main.mediaurlbase", function()
	local c = H.uci()
	local function set_media(m)
		c:set("luci", "main", "mediaurlbase", m)
		c:commit("luci")
	end
	set_media("/luci-static/fixturetheme")
	local _, _, body = H.request("/fixture/form")
	assert(body:find('data-theme="fixturetheme" data-media="/luci-static/fixturetheme"', 1, true), body:sub(1, 300))
	assert(body:find("fixture theme footer", 1, true))
	-- a theme without templates: the first listed theme that has them
	set_media("/luci-static/nosuch")
	c:set("luci", "themes", "Fixture", "/luci-static/fixturetheme")
	c:commit("luci")
	_, _, body = H.request("/fixture/form")
	assert(body:find('data-theme="fixturetheme"', 1, true), body:sub(1, 300))
	set_media("/luci-static/bootstrap")
	_, _, body = H.request("/fixture/form")
	assert(body:find("Powered by LuCI", 1, true))
end)

H.cleanup()
