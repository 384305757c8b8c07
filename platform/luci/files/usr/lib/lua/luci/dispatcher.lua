-- The dispatcher: builds the menu tree, authenticates the request and runs
-- the action of the node that the request path names.
--
-- The tree joins two sources:
--  * menu files /usr/share/luci/menu.d/*.json: objects of "path": {title,
--    order, action, depends {fs, uci, acl}, auth, leaf|wildcard}. The merged
--    tree, with each entry's file and configuration dependencies resolved to
--    "satisfied", is cached in INDEXCACHE.<fingerprint>.json, the fingerprint
--    taken from the menu files alone (names, sizes, times): while that cache
--    stands, a dependency on a file is not looked at again.
--  * controllers (/usr/lib/lua/luci/controller/**.lua) whose index()
--    declares nodes with entry(); their list is cached in INDEXCACHE, and
--    every index() runs on every request.
-- Grants ("acl" dependencies) are checked for the request's session.
local sysio = require "luci.sysio"
local util = require "luci.util"
local http = require "luci.http"
local jsonc = require "luci.jsonc"
local i18n = require "luci.i18n"

local M = {}

M.indexcache = "/tmp/luci-indexcache"
M.menudir = "/usr/share/luci/menu.d"
M.controllerdir = "/usr/lib/lua/luci/controller"
M.sessiondir = "/var/run/rpcd"
M.cookie = "sysauth"
M.unauthenticated = "00000000000000000000000000000000"

M.context = {}

local ctx = M.context

local function log(...)
	io.stderr:write("luci: " .. table.concat({ ... }, " ") .. "\n")
end

-- Paths

local function split_path(path)
	local out = {}
	for part in tostring(path or ""):gmatch("[^/]+") do out[#out + 1] = part end
	return out
end

function M.build_url(...)
	local parts = {}
	for _, v in ipairs({ ... }) do
		if type(v) == "table" then
			for _, x in ipairs(v) do parts[#parts + 1] = x end
		else
			for _, x in ipairs(split_path(v)) do parts[#parts + 1] = x end
		end
	end
	local url = { http.getenv("SCRIPT_NAME") or "/cgi-bin/luci" }
	for _, p in ipairs(parts) do
		url[#url + 1] = "/" .. (tostring(p):gsub("[^%w%-_%.~%%:,@!$&'()*+;=]", function(c)
			return string.format("%%%02X", c:byte())
		end))
	end
	if #parts == 0 then url[#url + 1] = "/" end
	return table.concat(url)
end

-- Sessions (the RPC daemon's `session` object)

local function session_values(sid)
	if type(sid) ~= "string" or not sid:match("^%x+$") or sid == M.unauthenticated then return nil end
	local r = util.ubus("session", "get", { ubus_rpc_session = sid })
	if type(r) ~= "table" or type(r.values) ~= "table" then return nil end
	return r.values
end

local function session_set(sid, values)
	return util.ubus("session", "set", { ubus_rpc_session = sid, values = values })
end

-- Logs in; the session id and its values, or nil.
function M.login(user, pass)
	if type(user) ~= "string" or type(pass) ~= "string" or #user == 0 then return nil end
	local r = util.ubus("session", "login", { username = user, password = pass })
	if type(r) ~= "table" or type(r.ubus_rpc_session) ~= "string" then return nil end
	local sid = r.ubus_rpc_session
	local values = session_values(sid) or {}
	local set = {}
	if type(values.token) ~= "string" or #values.token == 0 then
		local given = type(r.data) == "table" and r.data.token
		set.token = type(given) == "string" and given:match("^%x+$") and given or sysio.random(16)
		values.token = set.token
	end
	if values.username == nil then
		set.username = user
		values.username = user
	end
	if next(set) then session_set(sid, set) end
	return sid, values
end

function M.logout(sid)
	if session_values(sid) then
		util.ubus("session", "destroy", { ubus_rpc_session = sid })
	end
end

-- True when the session holds the access group (for reading, or writing).
function M.access_group(group, write)
	local sid = ctx.authsession
	if not sid then return false end
	local r = util.ubus("session", "access", { ubus_rpc_session = sid, scope = "access-group",
		object = group, ["function"] = write and "write" or "read" })
	return type(r) == "table" and r.access == true
end

-- Dependencies

local function check_fs(deps)
	for path, kind in pairs(deps) do
		local st = sysio.stat(path)
		if kind == "absent" then
			if st then return false end
		elseif not st then
			return false
		elseif kind == "file" and st.type ~= "reg" then
			return false
		elseif kind == "directory" and st.type ~= "dir" then
			return false
		elseif kind == "executable" and (st.type ~= "reg" or st.mode % 2 == 0 and math.floor(st.mode / 64) % 2 == 0) then
			return false
		end
	end
	return true
end

-- {package: true} the package exists; {package: {section: true}} the section
-- exists ("@type[n]" forms too); {package: {section: "type"}} it is of that
-- type; {package: {section: {option: true | value}}} the option is set (to
-- that value).
local function check_uci(deps)
	local cursor = require("luci.model.uci").plain()
	for pkg, want in pairs(deps) do
		if not cursor:load(pkg) then return false end
		if type(want) == "table" then
			for sec, spec in pairs(want) do
				local stype = cursor:get(pkg, sec)
				if not stype then return false end
				if type(spec) == "string" and stype ~= spec then return false end
				if type(spec) == "table" then
					for opt, v in pairs(spec) do
						local have = cursor:get(pkg, sec, opt)
						if have == nil or (v ~= true and have ~= v) then return false end
					end
				end
			end
		end
	end
	return true
end

-- File and configuration dependencies of a node description.
local function static_satisfied(depends)
	if type(depends) ~= "table" then return true end
	if type(depends.fs) == "table" and not check_fs(depends.fs) then return false end
	if type(depends.uci) == "table" and not check_uci(depends.uci) then return false end
	return true
end

local function acl_satisfied(node)
	local acl = node.depends and node.depends.acl
	if type(acl) ~= "table" then return true end
	for _, group in ipairs(acl) do
		if not M.access_group(group) then return false end
	end
	return true
end

-- The tree

local function newnode()
	return { children = {}, satisfied = true }
end

local function getnode(tree, path, create)
	local node = tree
	for _, name in ipairs(path) do
		local child = node.children[name]
		if not child then
			if not create then return nil end
			child = newnode()
			node.children[name] = child
		end
		node = child
	end
	return node
end

local function menu_files()
	local files = sysio.glob(M.menudir .. "/*.json")
	table.sort(files)
	return files
end

-- The fingerprint of the menu files: their names, sizes and times.
function M.menu_fingerprint()
	local parts = {}
	for _, f in ipairs(menu_files()) do
		local st = sysio.stat(f)
		if st then parts[#parts + 1] = f .. ":" .. st.size .. ":" .. st.mtime end
	end
	return sysio.hash(table.concat(parts, "\n"))
end

local function build_menu_tree()
	local tree = newnode()
	for _, file in ipairs(menu_files()) do
		local data = jsonc.parse(sysio.readfile(file) or "")
		if type(data) ~= "table" then
			log("cannot read menu file", file)
		else
			local paths = util.keys(data)
			table.sort(paths)
			for _, path in ipairs(paths) do
				local spec = data[path]
				if type(spec) == "table" then
					local node = getnode(tree, split_path(path), true)
					for _, key in ipairs({ "title", "order", "action", "depends", "auth", "leaf", "wildcard" }) do
						if spec[key] ~= nil then node[key] = spec[key] end
					end
					if spec.wildcard then node.leaf = true end
					node.satisfied = static_satisfied(spec.depends)
				end
			end
		end
	end
	return tree
end

local function menu_tree()
	local cache = M.indexcache .. "." .. M.menu_fingerprint() .. ".json"
	local text = sysio.readfile(cache)
	local tree = text and jsonc.parse(text)
	if type(tree) == "table" and type(tree.children) == "table" then return tree end
	tree = build_menu_tree()
	sysio.writefile(cache, jsonc.stringify(tree), "600")
	return tree
end

-- The controllers: module name -> file, cached in M.indexcache.
local function scan_controllers(dir, prefix, out)
	for _, name in ipairs(sysio.dir(dir) or {}) do
		local path = dir .. "/" .. name
		local st = sysio.stat(path)
		if st and st.type == "dir" then
			scan_controllers(path, prefix .. name .. ".", out)
		elseif st and name:match("%.lua$") then
			out[prefix .. name:gsub("%.lua$", "")] = path
		end
	end
	return out
end

local function controllers()
	local text = sysio.readfile(M.indexcache)
	local list = text and util.restore_data(text)
	if type(list) == "table" then
		local st = sysio.stat(M.indexcache)
		local fresh = true
		for _, path in pairs(list) do
			local fst = sysio.stat(path)
			if not fst or fst.mtime > st.mtime then fresh = false break end
		end
		if fresh then return list end
	end
	list = scan_controllers(M.controllerdir, "luci.controller.", {})
	sysio.writefile(M.indexcache, util.serialize_data(list), "600")
	return list
end

-- Declarations for controllers' index()

local current_module
local building_tree

function M.entry(path, target, title, order)
	local node = getnode(building_tree, type(path) == "table" and path or split_path(path), true)
	node.action = target or node.action
	if title ~= nil then node.title = title end
	if order ~= nil then node.order = order end
	node.module = current_module
	node.satisfied = node.satisfied ~= false
	return node
end

function M.node(...)
	return M.entry({ ... })
end

function M.get(...)
	return getnode(building_tree, { ... }, true)
end

function M.template(name) return { type = "template", path = name } end
function M.view(name) return { type = "view", path = name } end
function M.cbi(model, config) return { type = "cbi", path = model, config = config } end
function M.form(model, config) return { type = "form", path = model, config = config } end
function M.firstchild() return { type = "firstchild" } end
function M.alias(...) return { type = "alias", path = table.concat({ ... }, "/") } end
function M.arcombine(a, b) return { type = "arcombine", targets = { a, b } } end
function M.call(name, ...)
	return { type = "call", module = current_module, ["function"] = name, parameters = { ... } }
end
function M.post(name, ...)
	local t = M.call(name, ...)
	t.post = true
	return t
end

-- Marks a text for translation; translated where it is shown.
function M._(text) return text end

-- The environments the index functions came with.
local index_env = setmetatable({}, { __mode = "k" })

local function run_controllers(tree)
	building_tree = tree
	local list = controllers()
	local names = util.keys(list)
	table.sort(names)
	for _, name in ipairs(names) do
		local ok, mod = pcall(require, name)
		if not ok then
			log("controller", name, "failed to load:", tostring(mod))
		elseif type(mod) == "table" and type(mod.index) == "function" then
			current_module = name
			local own = index_env[mod.index] or getfenv(mod.index)
			index_env[mod.index] = own
			setfenv(mod.index, setmetatable({}, { __index = function(_, k)
				local v = M[k]
				if v ~= nil and k ~= "context" then return v end
				return own[k]
			end }))
			local ok2, err = pcall(mod.index)
			if not ok2 then log("controller", name, "index failed:", tostring(err)) end
		end
	end
	current_module = nil
	building_tree = nil
end

-- Nodes declared by controllers may carry uci_depends, file_depends and
-- acl_depends (as the menu files' "depends").
local function controller_depends(node)
	for _, child in pairs(node.children) do
		if child.module then
			local d = child.depends or {}
			if child.uci_depends then d.uci = child.uci_depends end
			if child.file_depends then d.fs = child.file_depends end
			if child.acl_depends then d.acl = child.acl_depends end
			child.depends = d
			if child.uci_depends or child.file_depends then
				child.satisfied = child.satisfied and static_satisfied(d)
			end
		end
		controller_depends(child)
	end
end

function M.createtree()
	if ctx.tree then return ctx.tree end
	local tree = menu_tree()
	if not tree.action then tree.action = { type = "firstchild" } end
	run_controllers(tree)
	controller_depends(tree)
	ctx.tree = tree
	return tree
end

-- Node visibility for the request's session.

local function node_ok(node)
	return node.satisfied ~= false and acl_satisfied(node)
end

local function ordered_children(node)
	local list = {}
	for name, child in pairs(node.children or {}) do
		list[#list + 1] = { name = name, node = child }
	end
	table.sort(list, function(a, b)
		local oa, ob = tonumber(a.node.order) or 1000, tonumber(b.node.order) or 1000
		if oa ~= ob then return oa < ob end
		return a.name < b.name
	end)
	return list
end

-- The node at path (a text "a/b/c" or a list) when it exists and its
-- dependencies are met for this session; nil otherwise.
function M.lookup(...)
	local tree = M.createtree()
	local node = tree
	local path = {}
	for _, v in ipairs({ ... }) do util.append(path, type(v) == "table" and v or split_path(v)) end
	for _, name in ipairs(path) do
		node = node.children[name]
		if not node or not node_ok(node) then return nil end
	end
	return node, M.build_url(path)
end

-- The session's menu: every node with title, order, action, satisfied and
-- children (by name); {} when nobody is logged in.
function M.menu_json()
	if not ctx.authsession then return jsonc.object() end
	local function copy(node)
		local out = { satisfied = node_ok(node), title = node.title, order = node.order,
			action = node.action, auth = node.auth, children = jsonc.object() }
		if node.action and node.action.type == "call" then out.action = { type = "call" } end
		for name, child in pairs(node.children or {}) do
			out.children[name] = copy(child)
		end
		return out
	end
	return copy(M.createtree())
end

-- Authentication required at a node path: the nearest "auth" (or a
-- controller's sysauth) on the way down.
local function auth_of(nodes)
	local auth
	for _, node in ipairs(nodes) do
		if type(node.auth) == "table" then
			auth = node.auth
		elseif node.sysauth then
			auth = { methods = { "cookie:sysauth" }, login = true }
		end
	end
	return auth and auth.login and type(auth.methods) == "table" and #auth.methods > 0
end

-- The answer pages

local function render(name, scope)
	require("luci.template").render(name, scope)
end

function M.error404(message)
	http.status(404, "Not Found")
	render("error404", { message = message or "Page not found" })
	return false
end

function M.error500(message)
	http.status(500, "Internal Server Error")
	if not http.headers_sent() then
		http.prepare_content("text/html; charset=UTF-8")
	end
	http.write("<h2>500 Internal Server Error</h2><p>Sorry, the server encountered an unexpected error.</p><pre>"
		.. util.pcdata(tostring(message)) .. "</pre>")
	return false
end

local function set_cookie(value, expire)
	local path = (http.getenv("SCRIPT_NAME") or "/cgi-bin/luci") .. "/"
	http.header("Set-Cookie", string.format("%s=%s; path=%s; HttpOnly; SameSite=Strict%s",
		M.cookie, value, path, expire and "; expires=Thu, 01 Jan 1970 00:00:00 GMT" or ""))
end

local function root_has_no_password()
	local sys = require "luci.sys"
	return sys.process.info("uid") == 0 and sys.user.getuser("root") ~= nil
		and sys.user.getpasswd("root") == nil
end

-- Actions

local run_action

local function theme_of()
	local cursor = require("luci.model.uci").plain()
	local media = cursor:get("luci", "main", "mediaurlbase") or "/luci-static/bootstrap"
	local tpl = require "luci.template"
	local name = media:match("([^/]+)/*$") or "bootstrap"
	if not tpl.exists("themes/" .. name .. "/header") then
		name = nil
		for tname, tmedia in util.kspairs(cursor:get_all("luci", "themes") or {}) do
			local n = type(tmedia) == "string" and tname:sub(1, 1) ~= "." and tmedia:match("([^/]+)/*$")
			if n and tpl.exists("themes/" .. n .. "/header") then
				name, media = n, tmedia
				break
			end
		end
		name = name or "bootstrap"
	end
	return name, media
end

local function setup_view(node)
	local tpl = require "luci.template"
	local version = require "luci.version"
	local theme, media = theme_of()
	ctx.theme, ctx.media = theme, media
	local ns = tpl.context.viewns
	ns.controller = http.getenv("SCRIPT_NAME") or "/cgi-bin/luci"
	ns.REQUEST_URI = ns.controller .. "/" .. table.concat(ctx.requestpath, "/")
	ns.url = M.build_url
	ns.resource = "/luci-static/resources"
	ns.media = media
	ns.theme = theme
	ns.token = ctx.authtoken
	ns.luciversion = version.luciversion
	ns.disp = M
	ctx.root_nopassword = root_has_no_password()
end

-- The page environment of the client framework (L = new LuCI(env)).
function M.page_env()
	local cursor = require("luci.model.uci").plain()
	local apply = cursor:get_all("luci", "apply") or {}
	local node = ctx.node or {}
	return {
		sessionid = ctx.authsession or M.unauthenticated,
		token = ctx.authtoken,
		ubuspath = "/ubus/",
		resource = "/luci-static/resources",
		media = ctx.media,
		pollinterval = tonumber(cursor:get("luci", "main", "pollinterval")) or 5,
		requestpath = jsonc.array(util.clone(ctx.requestpath or {})),
		dispatchpath = jsonc.array(util.clone(ctx.path or {})),
		nodespec = { title = node.title, order = node.order,
			action = node.action and node.action.type ~= "call" and node.action or nil },
		scriptname = http.getenv("SCRIPT_NAME") or "/cgi-bin/luci",
		documentroot = "/www",
		apply_rollback = tonumber(apply.rollback) or 90,
		apply_holdoff = tonumber(apply.holdoff) or 4,
		apply_timeout = tonumber(apply.timeout) or 5,
		apply_display = tonumber(apply.display) or 1.5,
	}
end

local function check_token()
	local token = http.formvalue("token")
	return type(token) == "string" and ctx.authtoken ~= nil and token == ctx.authtoken
end

local function forbidden_token()
	http.status(403, "Forbidden")
	render("csrftoken", {})
	return false
end

local function load_module(name)
	local ok, mod = pcall(require, name)
	if not ok then error(mod, 0) end
	return mod
end

-- Before a node's action runs: the login its path requires (a login form
-- posted here is checked), and the session's token on every post to a node
-- that requires a login. False when the answer has been given instead.
local function guard(nodes)
	local needs_auth = auth_of(nodes)
	if needs_auth and not ctx.authsession then
		local user, pass = http.formvalue("luci_username"), http.formvalue("luci_password")
		if user ~= nil and http.getenv("REQUEST_METHOD") == "POST" then
			local nsid = M.login(user, pass)
			if nsid then
				set_cookie(nsid)
				http.redirect(http.getenv("REQUEST_URI") or M.build_url(ctx.requestpath))
				return false
			end
		end
		http.status(403, "Forbidden")
		render("sysauth", { fuser = user })
		return false
	end
	if needs_auth and http.getenv("REQUEST_METHOD") == "POST" and not check_token() then
		return forbidden_token()
	end
	return true
end

local function dispatch_child(node, args)
	local kids = ordered_children(node)
	for _, k in ipairs(kids) do
		if node_ok(k.node) and k.node.action then
			ctx.path[#ctx.path + 1] = k.name
			ctx.nodes[#ctx.nodes + 1] = k.node
			ctx.node = k.node
			if not guard(ctx.nodes) then return false end
			return run_action(k.node, k.node.action, args)
		end
	end
	return M.error404("No page is configured below this entry")
end

run_action = function(node, action, args)
	local t = type(action) == "table" and action.type
	if t == "firstchild" then
		return dispatch_child(node, args)
	elseif t == "alias" then
		local target = M.createtree()
		ctx.path, ctx.nodes = {}, { target }
		for _, name in ipairs(split_path(action.path)) do
			target = target.children[name]
			if not target or not node_ok(target) then return M.error404() end
			ctx.path[#ctx.path + 1] = name
			ctx.nodes[#ctx.nodes + 1] = target
		end
		ctx.node = target
		if not guard(ctx.nodes) then return false end
		return run_action(target, target.action, args)
	elseif t == "arcombine" then
		local targets = action.targets or {}
		return run_action(node, #args > 0 and targets[2] or targets[1], args)
	elseif t == "template" then
		render(action.path, {})
		return true
	elseif t == "view" then
		render("view", { view = action.path })
		return true
	elseif t == "cbi" or t == "form" then
		return require("luci.cbi").dispatch(t, action.path, action.config or {}, args)
	elseif t == "call" or t == "function" then
		if action.post and http.getenv("REQUEST_METHOD") ~= "POST" then
			http.status(405, "Method Not Allowed")
			http.header("Allow", "POST")
			http.close()
			return false
		end
		local mod = load_module(action.module)
		local fn = mod[action["function"]]
		if type(fn) ~= "function" then error("no function " .. tostring(action["function"]) .. " in " .. action.module, 0) end
		local params = util.clone(action.parameters or {})
		util.append(params, args)
		fn(unpack(params))
		return true
	end
	return M.error404()
end

-- Handles the request whose path is PATH_INFO.
function M.httpdispatch()
	for k in pairs(ctx) do ctx[k] = nil end
	ctx.requestpath = split_path(http.getenv("PATH_INFO"))
	ctx.path = {}
	ctx.requestargs = {}
	i18n.setlanguage("auto")

	local sid = http.getcookie(M.cookie)
	local values = session_values(sid)
	if values then
		ctx.authsession, ctx.authuser, ctx.authtoken = sid, values.username, values.token
	end

	local tree = M.createtree()
	local node, nodes = tree, { tree }
	local i = 1
	while i <= #ctx.requestpath do
		local child = node.children[ctx.requestpath[i]]
		if not child then break end
		node = child
		nodes[#nodes + 1] = child
		ctx.path[#ctx.path + 1] = ctx.requestpath[i]
		i = i + 1
	end
	for j = i, #ctx.requestpath do ctx.requestargs[#ctx.requestargs + 1] = ctx.requestpath[j] end
	ctx.node = node
	ctx.dispatched = node

	ctx.nodes = nodes
	if auth_of(nodes) and not ctx.authsession then
		-- Nothing about the tree below is shown before the login.
		setup_view(node)
		guard(nodes)
		return false
	end
	for j = 2, #nodes do
		if not node_ok(nodes[j]) then
			setup_view(nil)
			return M.error404()
		end
	end
	if (#ctx.requestargs > 0 and not node.leaf) or not node.action then
		setup_view(nil)
		return M.error404()
	end
	setup_view(node)
	if not guard(nodes) then return false end
	return run_action(node, node.action, ctx.requestargs)
end

-- Logs out: drops the session and the cookie, back to the start page.
function M.action_logout()
	M.logout(ctx.authsession)
	set_cookie("", true)
	http.redirect((http.getenv("SCRIPT_NAME") or "/cgi-bin/luci") .. "/")
end

-- The translation table of a language, as a script.
function M.action_translations(lang)
	http.prepare_content("application/javascript; charset=UTF-8")
	http.write("window.TR=" .. jsonc.stringify(jsonc.object(i18n.dump())) .. ";")
end

-- CGI entry point.
function M.run()
	local ok, err = xpcall(M.httpdispatch, debug.traceback)
	if not ok then
		log(tostring(err))
		M.error500("The request could not be handled.")
	end
	http.close()
end

return M
