-- Server-rendered forms bound to the configuration (the session's cursor).
--
-- A form model is a file /usr/lib/lua/luci/model/cbi/<name>.lua that returns
-- one or more Maps. It runs with the classes below, `arg` (the extra path
-- elements of the request) and the translation functions in its scope.
--
-- Field names in the page: "cbid.<config>.<section>.<option>"; "cbi.cts.
-- <config>.<type>.<origin>" creates a section (anonymous: any value; named:
-- the value is the new name), "cbi.rts.<config>.<section>" removes one,
-- "cbi.cbe.<config>.<section>.<option>" marks a rendered check box.
-- "cbi.submit" is sent with every post, "cbi.save" by "Save" (stages the
-- changes), "cbi.apply" by "Save & Apply" (stages, runs the commit hooks and
-- applies with rollback through the RPC daemon).
local util = require "luci.util"
local http = require "luci.http"
local i18n = require "luci.i18n"
local tpl = require "luci.template"
local sysio = require "luci.sysio"
local jsonc = require "luci.jsonc"
local datatypes = require "luci.cbi.datatypes"
local class = util.class

local M = {}

M.FORM_NODATA = 0
M.FORM_PROCEED = 0
M.FORM_VALID = 1
M.FORM_DONE = 1
M.FORM_INVALID = -1
M.FORM_CHANGED = 2
M.FORM_SKIP = 4

M.CREATE_PREFIX = "cbi.cts."
M.REMOVE_PREFIX = "cbi.rts."
M.EXISTS_PREFIX = "cbi.cbe."
M.UPLOADDIR = "/etc/luci-uploads"

M.modeldir = "/usr/lib/lua/luci/model/cbi"

local _ = i18n.translate

-- Loads a form model -> list of maps.
function M.load(name, ...)
	if not name:match("^[%w_%-/]+$") or name:find("..", 1, true) then
		error("bad form model name: " .. name, 0)
	end
	local path = M.modeldir .. "/" .. name .. ".lua"
	local fn, err = loadfile(path)
	if not fn then error(err, 0) end
	local env = setmetatable({ arg = { ... }, translate = _, translatef = i18n.translatef, _ = _ },
		{ __index = function(_, k)
			local v = M[k]
			if v ~= nil then return v end
			return _G[k]
		end })
	setfenv(fn, env)
	local maps = { fn() }
	local out = {}
	for _, m in ipairs(maps) do
		if util.instanceof(m, M.Node) then out[#out + 1] = m end
	end
	return out
end

-- Forms act on posts only (a post behind the login carries the session's
-- token): fields in the query of a GET change nothing.
local function posted()
	return http.getenv("REQUEST_METHOD") == "POST" and http.formvalue("cbi.submit") ~= nil
end

-- Node: something with children that parse and render.

local Node = class()
M.Node = Node

function Node:__init__(title, description)
	self.children = {}
	self.title = title or ""
	self.description = description or ""
	self.template = "cbi/node"
end

function Node:append(obj)
	self.children[#self.children + 1] = obj
	return obj
end

function Node:parse(...)
	for _, child in ipairs(self.children) do child:parse(...) end
end

function Node:render(scope)
	scope = scope or {}
	scope.self = self
	tpl.render(self.template, scope)
end

function Node:render_children(...)
	for _, child in ipairs(self.children) do child:render(...) end
end

function Node:_run_hooks(...)
	local ran = false
	for _, name in ipairs({ ... }) do
		local hook = self[name]
		if type(hook) == "function" then
			hook(self)
			ran = true
		elseif type(hook) == "table" then
			for _, h in ipairs(hook) do h(self) end
			ran = true
		end
	end
	return ran
end

-- Template: a node that only renders a template.
local Template = class(Node)
M.Template = Template

function Template:__init__(template)
	Node.__init__(self)
	self.template = template
end

function Template:parse() end

-- Map: a form bound to one configuration package.

local Map = class(Node)
M.Map = Map

function Map:__init__(config, title, description)
	Node.__init__(self, title, description)
	self.config = config
	self.template = "cbi/map"
	self.parsechain = { config }
	self.uci = require("luci.model.uci").cursor()
	self.submit = true
	self.reset = true
	self.save = false
	self.changed = false
	self.errors = {}
	if not self.uci:allowed(config, "read") then
		error({ denied = config }, 0)
	end
	if not self.uci:load(config) then
		error("cannot load the configuration " .. tostring(config), 0)
	end
end

function Map:formvalue(key) return http.formvalue(key) end
function Map:formvaluetable(key) return http.formvaluetable(key) end

function Map:get(section, option)
	if option == nil then return self.uci:get(self.config, section) end
	return self.uci:get(self.config, section, option)
end

function Map:set(section, option, value)
	local ok
	if value == nil then
		ok = self.uci:set(self.config, section, option)
	else
		ok = self.uci:set(self.config, section, option, value)
	end
	if ok then self.changed = true end
	return ok
end

function Map:del(section, option)
	local ok
	if option == nil then
		ok = self.uci:delete(self.config, section)
	else
		ok = self.uci:delete(self.config, section, option)
	end
	if ok then self.changed = true end
	return ok
end

function Map:add(stype)
	local name = self.uci:add(self.config, stype)
	if name then self.changed = true end
	return name
end

function Map:chain(config)
	self.parsechain[#self.parsechain + 1] = config
end

function Map:section(cls, ...)
	local obj = cls(self, ...)
	return self:append(obj)
end

-- One error of a field in a section.
function Map:add_error(field, section, kind, message)
	self.errors[#self.errors + 1] = { field = field, section = section, kind = kind, message = message }
end

function Map:parse(readinput)
	self.submitted = posted()
	if not self.submitted then
		self.state = M.FORM_NODATA
		return self.state
	end
	self:_run_hooks("on_parse")
	Node.parse(self)
	if http.closed() then return M.FORM_SKIP end
	local saving = self:formvalue("cbi.save") ~= nil or self:formvalue("cbi.apply") ~= nil
	if #self.errors > 0 then
		self.state = M.FORM_INVALID
		return self.state
	end
	self:_run_hooks("on_save", "on_before_save")
	for _, config in ipairs(self.parsechain) do self.uci:save(config) end
	self:_run_hooks("on_after_save")
	self.saved = saving
	if self:formvalue("cbi.apply") ~= nil then
		self:_run_hooks("on_before_commit", "on_commit", "on_after_commit", "on_before_apply")
		self.apply_needed = true
	end
	self.state = self.changed and M.FORM_CHANGED or M.FORM_VALID
	return self.state
end

-- The error of a field in a section, if any.
function Map:field_error(field, section)
	for _, e in ipairs(self.errors) do
		if e.field == field and e.section == section then return e end
	end
end

-- SimpleForm: a form over a data table instead of a configuration package.
-- handle(self, state, data) is called after a post without errors.

local SimpleForm = class(Map)
M.SimpleForm = SimpleForm

function SimpleForm:__init__(config, title, description, data)
	Node.__init__(self, title, description)
	self.config = config
	self.data = data or {}
	self.template = "cbi/simpleform"
	self.parsechain = {}
	self.submit = true
	self.reset = true
	self.errors = {}
end

function SimpleForm:get(section, option) return self.data[option] end
function SimpleForm:set(section, option, value) self.data[option] = value self.changed = true return true end
function SimpleForm:del(section, option) self.data[option] = nil self.changed = true return true end
function SimpleForm:add() return nil end

function SimpleForm:parse()
	self.submitted = posted()
	if not self.submitted then
		self.state = M.FORM_NODATA
	else
		Node.parse(self)
		self.state = #self.errors > 0 and M.FORM_INVALID or (self.changed and M.FORM_CHANGED or M.FORM_VALID)
	end
	if self.handle then
		local r = self:handle(self.state, self.data)
		if r == false then self.state = M.FORM_SKIP end
	end
	return self.state
end

function SimpleForm:section(cls, ...)
	return self:append(cls(self, ...))
end

function SimpleForm:field(cls, ...)
	local s = self.children[1]
	if not s or not util.instanceof(s, M.SimpleSection) then
		s = self:section(M.SimpleSection)
	end
	return s:option(cls, ...)
end

M.Form = SimpleForm

-- Sections

local AbstractSection = class(Node)
M.AbstractSection = AbstractSection

function AbstractSection:__init__(map, sectiontype, title, description)
	Node.__init__(self, title, description)
	self.map = map
	self.config = map.config
	self.sectiontype = sectiontype
	self.fields = {}
	self.defaults = {}
	self.tabs = nil
	self.tab_names = nil
	self.addremove = false
	self.anonymous = false
	self.dynamic = false
end

function AbstractSection:tab(name, title, description)
	self.tabs = self.tabs or {}
	self.tab_names = self.tab_names or {}
	if not self.tabs[name] then
		self.tab_names[#self.tab_names + 1] = name
		self.tabs[name] = { title = title or name, description = description, childs = {} }
	end
	return self.tabs[name]
end

function AbstractSection:option(cls, option, ...)
	if not util.instanceof(cls, M.AbstractValue) and cls ~= M.AbstractValue then
		-- any field class
	end
	local obj = cls(self.map, self, option, ...)
	self:append(obj)
	self.fields[option] = obj
	if self.tabs and self.tab_names and #self.tab_names > 0 and not obj.tab then
		-- fields outside any tab go to the first one
		local first = self.tabs[self.tab_names[1]]
		first.childs[#first.childs + 1] = obj
		obj.tab = self.tab_names[1]
	end
	return obj
end

function AbstractSection:taboption(tab, ...)
	local t = self:tab(tab)
	local obj = self:option(...)
	if obj.tab and obj.tab ~= tab then
		local old = self.tabs[obj.tab].childs
		for i, c in ipairs(old) do if c == obj then table.remove(old, i) break end end
	end
	obj.tab = tab
	if not util.contains(t.childs, obj) then t.childs[#t.childs + 1] = obj end
	return obj
end

-- The visible tabs: those that hold a field.
function AbstractSection:visible_tabs()
	local out = {}
	for _, name in ipairs(self.tab_names or {}) do
		if #self.tabs[name].childs > 0 then out[#out + 1] = name end
	end
	return out
end

function AbstractSection:active_tab(section)
	local tabs = self:visible_tabs()
	local want = http.formvalue("tab." .. self.config .. "." .. section)
	if want and util.contains(tabs, want) then return want end
	return tabs[1]
end

function AbstractSection:cfgvalue(section)
	return self.map:get(section)
end

-- Dependencies of the fields, against the values a post leaves (or the
-- stored ones): a field whose dependencies fail is hidden, and a hidden
-- field has no value for the others. As in the browser, a field may depend
-- on one declared after it; the rounds go on until nothing changes.
function AbstractSection:field_values(section, submitted)
	local fields, raw = {}, {}
	for _, f in ipairs(self.children) do
		if f.option then
			local v
			if submitted then
				v = f:effective_formvalue(section)
			else
				v = f:shownvalue(section)
			end
			if type(v) == "table" then v = table.concat(v, " ") end
			fields[#fields + 1] = f
			raw[f] = v
		end
	end
	local hidden, values = {}, {}
	for _ = 1, #fields + 1 do
		values = {}
		for _, f in ipairs(fields) do
			if not hidden[f] then values[f.option] = raw[f] end
		end
		local changed = false
		for _, f in ipairs(fields) do
			local h = not f:deps_met(values)
			if h ~= (hidden[f] or false) then
				hidden[f] = h
				changed = true
			end
		end
		if not changed then break end
	end
	return values, hidden
end

function AbstractSection:parse_fields(section, novld)
	local _, hidden = self:field_values(section, true)
	for _, f in ipairs(self.children) do
		if hidden[f] then
			if f.option and f.hidden_remove ~= false then f:remove(section) end
		else
			f:parse(section, novld)
		end
	end
end

-- Creates a section (named when name is given) and fills it with the
-- section's and its fields' defaults. Returns its name, or nil.
function AbstractSection:create(name)
	local created
	if name then
		if self.map:set(name, self.sectiontype) then created = name end
	else
		created = self.map:add(self.sectiontype)
	end
	if not created then return nil end
	for k, v in pairs(self.defaults) do self.map:set(created, k, v) end
	local values = {}
	for _, f in ipairs(self.children) do
		if f.option and f:deps_met(values) then
			local v = f:fill_value()
			if v ~= nil and self.defaults[f.option] == nil then
				f:write(created, v)
			end
			values[f.option] = v ~= nil and (type(v) == "table" and table.concat(v, " ") or v)
				or self.defaults[f.option]
		end
	end
	return created
end

function AbstractSection:remove(section)
	return self.map:del(section)
end

-- NamedSection: one section by name.

local NamedSection = class(AbstractSection)
M.NamedSection = NamedSection

function NamedSection:__init__(map, section, stype, title, description)
	AbstractSection.__init__(self, map, stype, title, description)
	self.section = section
	self.template = "cbi/nsection"
	self.addremove = false
end

function NamedSection:cfgsections()
	local s = self.section
	if self.map:get(s) ~= nil then return { s } end
	return {}
end

function NamedSection:parse(novld)
	local s = self.section
	local exists = self.map:get(s) ~= nil
	if self.addremove then
		if exists and self.map:formvalue(M.REMOVE_PREFIX .. self.config .. "." .. s) then
			self:remove(s)
			return
		elseif not exists and self.map:formvalue(M.CREATE_PREFIX .. self.config .. "." .. self.sectiontype .. "." .. s) then
			if not self:create(s) then self.invalid_cts = true end
			return
		end
	end
	if exists then
		self:parse_fields(s, novld)
	end
end

-- TypedSection: every section of a type.

local TypedSection = class(AbstractSection)
M.TypedSection = TypedSection

function TypedSection:__init__(map, stype, title, description)
	AbstractSection.__init__(self, map, stype, title, description)
	self.template = "cbi/tsection"
	self.anonymous = false
end

-- May be overridden: true keeps a section in the list.
function TypedSection:filter(section) return true end

function TypedSection:cfgsections()
	local out = {}
	self.map.uci:foreach(self.config, self.sectiontype, function(s)
		if self:filter(s[".name"]) then out[#out + 1] = s[".name"] end
	end)
	return out
end

-- The origin of a create: the last section of the type.
function TypedSection:origin()
	local list = self:cfgsections()
	return list[#list] or ""
end

function TypedSection:parse(novld)
	local prefix = M.CREATE_PREFIX .. self.config .. "." .. self.sectiontype
	local removed = {}
	if self.addremove then
		for name in pairs(self.map:formvaluetable(M.REMOVE_PREFIX .. self.config)) do
			if util.contains(self:cfgsections(), name) then
				self:remove(name)
				removed[name] = true
			end
		end
	end
	for _, s in ipairs(self:cfgsections()) do
		if not removed[s] then self:parse_fields(s, novld) end
	end
	if self.addremove then
		local create = self.map:formvaluetable(prefix)
		if next(create) ~= nil then
			local name
			if not self.anonymous then
				for _, v in pairs(create) do
					if type(v) == "string" and #v > 0 then name = v end
				end
				if not name or not datatypes.uciname(name) or self.map:get(name) ~= nil then
					self.invalid_cts = true
					return
				end
			end
			local created = self:create(name)
			if not created then
				self.invalid_cts = true
			else
				self.created = created
			end
		end
	end
end

-- TableSection: a typed section drawn as a table, one row per section.
local TableSection = class(TypedSection)
M.TableSection = TableSection

function TableSection:__init__(...)
	TypedSection.__init__(self, ...)
	self.template = "cbi/tblsection"
	self.anonymous = true
end

-- The address of a section's edit page, when the section has one.
function TypedSection:edit_url(section)
	if type(self.extedit) == "string" then
		return (self.extedit:gsub("%%s", (section:gsub("%%", "%%%%"))))
	elseif type(self.extedit) == "function" then
		return self.extedit(section)
	end
end

-- The text to confirm a Delete with, when the form asks for one.
function TypedSection:delete_confirm_text()
	if self.delete_confirm == true then return _("Really delete this entry?") end
	if type(self.delete_confirm) == "string" then return self.delete_confirm end
end

-- SimpleSection: the section of a SimpleForm.
local SimpleSection = class(AbstractSection)
M.SimpleSection = SimpleSection

function SimpleSection:__init__(form, title, description)
	AbstractSection.__init__(self, form, nil, title, description)
	self.template = "cbi/nsection"
	self.section = "data"
end

function SimpleSection:cfgsections() return { "data" } end
function SimpleSection:parse(novld) self:parse_fields("data", novld) end

-- Fields

local AbstractValue = class(Node)
M.AbstractValue = AbstractValue

function AbstractValue:__init__(map, section, option, title, description)
	Node.__init__(self, title, description)
	self.map = map
	self.section = section
	self.config = map.config
	self.option = option
	self.deps = {}
	self.rmempty = true
	self.optional = false
	self.default = nil
	self.template = "cbi/value"
end

-- depends(option, value) or depends({option = value, ...}): the field shows
-- while any one of its dependency sets holds.
function AbstractValue:depends(field, value)
	local d
	if type(field) == "table" then
		d = field
	else
		d = { [field] = value }
	end
	self.deps[#self.deps + 1] = d
end

function AbstractValue:deps_met(values)
	if #self.deps == 0 then return true end
	for _, d in ipairs(self.deps) do
		local ok = true
		for opt, want in pairs(d) do
			local name = tostring(opt):match("([^.]+)$")
			local have = values[name]
			if want == false or want == "" then
				if have ~= nil and have ~= "" then ok = false end
			elseif have ~= tostring(want) then
				ok = false
			end
		end
		if ok then return true end
	end
	return false
end

function AbstractValue:cbid(section)
	return "cbid." .. self.config .. "." .. section .. "." .. self.option
end

function AbstractValue:cfgvalue(section)
	return self.map:get(section, self.option)
end

function AbstractValue:formvalue(section)
	local v = self.map:formvalue(self:cbid(section))
	if type(v) == "table" and not v.file then v = v[1] end
	return v
end

-- The value of the field after this post (for dependencies).
function AbstractValue:effective_formvalue(section)
	local v = self:formvalue(section)
	if v == nil then return nil end
	return v
end

-- The value the field shows: the stored one, else the default; after a
-- failed check the posted one.
function AbstractValue:shownvalue(section)
	if self.map:field_error(self, section) then
		local v = self:formvalue(section)
		if v ~= nil then return v end
	end
	local v = self:cfgvalue(section)
	if v == nil then v = self.default end
	return v
end

-- The value a new section gets from this field.
function AbstractValue:fill_value()
	return self.default
end

function AbstractValue:validate(value, section)
	if self.datatype and value ~= nil and value ~= "" then
		local ok, res = pcall(datatypes.validate, self.datatype, value)
		if not ok then error("datatype " .. tostring(self.datatype) .. ": " .. tostring(res), 0) end
		if not res then return nil, self.datatype_error end
	end
	return value
end

function AbstractValue:transform(value) return value end

function AbstractValue:write(section, value)
	return self.map:set(section, self.option, value)
end

function AbstractValue:remove(section)
	if self:cfgvalue(section) == nil then return true end
	return self.map:del(section, self.option)
end

function AbstractValue:add_error(section, kind, message)
	self.map:add_error(self, section, kind, message)
end

function AbstractValue:parse(section, novld)
	local fvalue = self:formvalue(section)
	local cvalue = self:cfgvalue(section)
	if fvalue ~= nil and fvalue ~= "" then
		local value, err = self:validate(fvalue, section)
		value = self:transform(value)
		if value == nil then
			if not novld then self:add_error(section, "invalid", err) end
			return
		end
		if self.forcewrite or value ~= cvalue then
			if self:write(section, value) then self.section.changed = true end
		end
	else
		if self.rmempty or self.optional then
			if cvalue ~= nil and self:remove(section) then self.section.changed = true end
		elseif cvalue ~= fvalue and not novld then
			self:add_error(section, "missing", select(2, self:validate(nil, section)))
		end
	end
end

function AbstractValue:render(section, scope)
	scope = scope or {}
	scope.self = self
	scope.section = section
	scope.cbid = self:cbid(section)
	scope.value = self:shownvalue(section)
	scope.fielderror = self.map:field_error(self, section) or false
	tpl.render(self.template, scope)
end

-- The data-depends attribute for the browser: a list of {cbid: value}.
function AbstractValue:depends_json(section)
	if #self.deps == 0 then return nil end
	local out = {}
	for _, d in ipairs(self.deps) do
		local x = {}
		for opt, want in pairs(d) do
			local name = tostring(opt)
			if not name:find("^cbid%.") then name = "cbid." .. self.config .. "." .. section .. "." .. name end
			x[name] = want
		end
		out[#out + 1] = x
	end
	return jsonc.stringify(out)
end

-- Value: a text field; value(key, label) adds suggestions.
local Value = class(AbstractValue)
M.Value = Value

function Value:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/value"
	self.keylist = {}
	self.vallist = {}
end

function Value:value(key, val)
	self.keylist[#self.keylist + 1] = tostring(key)
	self.vallist[#self.vallist + 1] = tostring(val or key)
end

-- DummyValue: shows a value, saves nothing.
local DummyValue = class(AbstractValue)
M.DummyValue = DummyValue

function DummyValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/dvalue"
	self.value = nil
end

function DummyValue:cfgvalue(section)
	if self.value ~= nil then
		if type(self.value) == "function" then return self:value(section) end
		return self.value
	end
	return AbstractValue.cfgvalue(self, section)
end

function DummyValue:parse() end
-- Nothing is posted for it: dependencies see what it shows.
function DummyValue:effective_formvalue(section) return self:cfgvalue(section) end
function DummyValue:fill_value() return nil end
function DummyValue:remove() return true end

-- ListValue: one of a list of choices.
local ListValue = class(AbstractValue)
M.ListValue = ListValue

function ListValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/lvalue"
	self.keylist = {}
	self.vallist = {}
	self.deplist = {}
	self.size = 1
	self.widget = "select"
end

function ListValue:value(key, val, ...)
	key = tostring(key)
	if util.contains(self.keylist, key) then return end
	self.keylist[#self.keylist + 1] = key
	self.vallist[#self.vallist + 1] = tostring(val or key)
end

function ListValue:reset_values()
	self.keylist, self.vallist = {}, {}
end

-- A stored value that is none of the choices, or none with no default,
-- shows the first choice.
function ListValue:shownvalue(section)
	local v = AbstractValue.shownvalue(self, section)
	if v ~= nil and util.contains(self.keylist, tostring(v)) then return tostring(v) end
	return self.keylist[1]
end

function ListValue:fill_value()
	if self.default ~= nil then return self.default end
	return self.keylist[1]
end

-- A posted value outside the choices is refused.
function ListValue:validate(value, section)
	if value ~= nil and value ~= "" and not util.contains(self.keylist, value) then
		return nil, _("Value is not one of the choices")
	end
	return AbstractValue.validate(self, value, section)
end

-- Flag: a check box storing enabled ("1") or disabled ("0"). With rmempty
-- (the default) the default value is stored by removing the option.
local Flag = class(AbstractValue)
M.Flag = Flag

function Flag:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/fvalue"
	self.enabled = "1"
	self.disabled = "0"
	self.default = nil
end

function Flag:effective_default()
	if self.default ~= nil then return self.default end
	return self.disabled
end

function Flag:shownvalue(section)
	local v = self:cfgvalue(section)
	if v == nil then v = self:effective_default() end
	return v
end

function Flag:fill_value() return self.default end

function Flag:rendered(section)
	return self.map:formvalue(M.EXISTS_PREFIX .. self.config .. "." .. section .. "." .. self.option) ~= nil
end

function Flag:effective_formvalue(section)
	if not self:rendered(section) then return nil end
	return AbstractValue.formvalue(self, section) ~= nil and self.enabled or self.disabled
end

function Flag:parse(section, novld)
	if not self:rendered(section) then
		if self:remove(section) then self.section.changed = true end
		return
	end
	local fvalue = self:effective_formvalue(section)
	local cvalue = self:cfgvalue(section)
	local value, err = self:validate(fvalue, section)
	if value == nil then
		if not novld then self:add_error(section, "invalid", err) end
		return
	end
	if (self.rmempty or self.optional) and value == self:effective_default() then
		if cvalue ~= nil then self:remove(section) end
	elseif not self.rmempty or value ~= cvalue then
		self:write(section, value)
	end
end

-- MultiValue: several choices in one option, joined by the delimiter;
-- widget "select" (a list showing size rows) or "checkbox".
local MultiValue = class(AbstractValue)
M.MultiValue = MultiValue

function MultiValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/mvalue"
	self.keylist = {}
	self.vallist = {}
	self.widget = "checkbox"
	self.delimiter = " "
	self.size = nil
end

MultiValue.value = ListValue.value

function MultiValue:valuelist(section)
	local v = self:shownvalue(section)
	if type(v) == "table" then return v end
	local out = {}
	if v == nil then return out end
	local pattern = self.delimiter == " " and "%S+" or "[^" .. self.delimiter:gsub("%p", "%%%0") .. "]+"
	for item in tostring(v):gmatch(pattern) do out[#out + 1] = item end
	return out
end

function MultiValue:posted(section)
	local v = self.map:formvalue(self:cbid(section))
	if v == nil then return nil end
	if type(v) ~= "table" then v = { v } end
	return v
end

function MultiValue:effective_formvalue(section)
	local v = self:posted(section)
	return v and self:join(v) or nil
end

-- The chosen values in the order of the choices, joined.
function MultiValue:join(values)
	local out = {}
	for _, k in ipairs(self.keylist) do
		if util.contains(values, k) then out[#out + 1] = k end
	end
	return table.concat(out, self.delimiter)
end

function MultiValue:formvalue(section)
	return self:effective_formvalue(section)
end

function MultiValue:validate(value, section)
	if value ~= nil and value ~= "" then
		local pattern = self.delimiter == " " and "%S+" or "[^" .. self.delimiter:gsub("%p", "%%%0") .. "]+"
		for item in value:gmatch(pattern) do
			if not util.contains(self.keylist, item) then return nil, _("Value is not one of the choices") end
		end
	end
	return AbstractValue.validate(self, value, section)
end

function MultiValue:parse(section, novld)
	local posted = self:posted(section)
	-- every choice left unchecked sends nothing: a rendered field with no
	-- choice is an empty value
	if posted == nil and self.map:formvalue(M.EXISTS_PREFIX .. self.config .. "." .. section .. "." .. self.option) then
		posted = {}
	end
	for _i, v in ipairs(posted or {}) do
		if not util.contains(self.keylist, v) then
			if not novld then self:add_error(section, "invalid", _("Value is not one of the choices")) end
			return
		end
	end
	AbstractValue.parse(self, section, novld)
end

-- DynamicList: a list option edited as a list of texts.
local DynamicList = class(AbstractValue)
M.DynamicList = DynamicList

function DynamicList:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/dynlist"
	self.keylist = {}
	self.vallist = {}
end

DynamicList.value = Value.value

function DynamicList:cfgvalue(section)
	local v = AbstractValue.cfgvalue(self, section)
	if type(v) == "string" then
		local out = {}
		for w in v:gmatch("%S+") do out[#out + 1] = w end
		v = out
	end
	return v
end

function DynamicList:shownvalue(section)
	local v = AbstractValue.shownvalue(self, section)
	if type(v) == "string" then v = { v } end
	return v or {}
end

function DynamicList:formvalue(section)
	local v = self.map:formvalue(self:cbid(section))
	if v == nil then return nil end
	if type(v) ~= "table" then v = { v } end
	local out = {}
	for _, x in ipairs(v) do
		if type(x) == "string" and x:match("%S") then out[#out + 1] = x end
	end
	return out
end

function DynamicList:effective_formvalue(section)
	return self:formvalue(section)
end

function DynamicList:parse(section, novld)
	local fvalue = self:formvalue(section) or {}
	local cvalue = self:cfgvalue(section) or {}
	if #fvalue == 0 then
		if self.rmempty or self.optional then
			if #cvalue > 0 then self:remove(section) end
		elseif not novld then
			self:add_error(section, "missing")
		end
		return
	end
	for _, item in ipairs(fvalue) do
		local ok, err = AbstractValue.validate(self, item, section)
		if ok == nil then
			if not novld then self:add_error(section, "invalid", err) end
			return
		end
	end
	if table.concat(fvalue, "\0") ~= table.concat(cvalue, "\0") or self.forcewrite then
		self:write(section, fvalue)
	end
end

function DynamicList:fill_value()
	local d = self.default
	if type(d) == "string" then return { d } end
	return d
end

-- FileUpload: a file sent with the form is stored as
-- /etc/luci-uploads/<field id> (mode 0600: it may hold a key) and the
-- option holds its path. Without a new file the option stays as it is.
local FileUpload = class(AbstractValue)
M.FileUpload = FileUpload

function FileUpload:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/upload"
end

function FileUpload:upload_path(section)
	local id = self:cbid(section)
	if not id:match("^cbid%.[%w_%-]+%.[%w_%-]+%.[%w_%-]+$") then return nil end
	return M.UPLOADDIR .. "/" .. id
end

function FileUpload:parse(section, novld)
	local id = self:cbid(section)
	if self.map:formvalue("cbi.rlf." .. id) then
		local cur = self:cfgvalue(section)
		if cur and cur == self:upload_path(section) then sysio.unlink(cur) end
		self:remove(section)
		return
	end
	local f = self.map:formvalue(id)
	if type(f) == "table" and f.file and #f.file > 0 then
		local path = self:upload_path(section)
		if not path then
			self:add_error(section, "invalid", _("Invalid file field"))
			return
		end
		sysio.mkdir(M.UPLOADDIR, "700", true)
		sysio.chmod(M.UPLOADDIR, "700")
		local ok, err = sysio.writefile(path, f.data or "", "600")
		if not ok then
			self:add_error(section, "invalid", err)
			return
		end
		self:write(section, path)
	end
end

function FileUpload:effective_formvalue(section)
	return self:cfgvalue(section)
end

function FileUpload:fill_value() return nil end

-- TextValue: a multi-line text field.
local TextValue = class(AbstractValue)
M.TextValue = TextValue
function TextValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/tvalue"
end

-- Button: a submit button; its write hook runs when it was pressed.
local Button = class(AbstractValue)
M.Button = Button
function Button:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/button"
	self.inputtitle = nil
end
function Button:parse(section)
	if self:formvalue(section) and self.write then self:write(section, self:formvalue(section)) end
end
function Button:fill_value() return nil end
function Button:remove() return true end
function Button:write() end

-- The dispatcher's cbi and form actions.
function M.dispatch(kind, model, config, args)
	local ok, maps = pcall(M.load, model, unpack(args or {}))
	if not ok then
		if type(maps) == "table" and maps.denied then
			http.status(403, "Forbidden")
			tpl.render("error403", { message = _("No permission to read the configuration ") .. maps.denied })
			return false
		end
		error(maps, 0)
	end
	if http.closed() then return true end
	local state, applied
	for _, map in ipairs(maps) do
		map.flow = config
		local s = map:parse()
		if http.closed() then return true end
		if state ~= M.FORM_INVALID and (state == nil or s == M.FORM_INVALID or s > state) then state = s end
	end
	local apply_needed, saved, redirect = false, false, nil
	for _, map in ipairs(maps) do
		if map.apply_needed then apply_needed = true end
		if map.saved then saved = true end
		redirect = redirect or map.redirect
	end
	local invalid = false
	for _, map in ipairs(maps) do
		if map.state == M.FORM_INVALID then invalid = true end
	end
	if apply_needed and not invalid then
		local cursor = maps[1].uci
		local pending = cursor and cursor.changes and cursor:changes() or {}
		if next(pending) == nil then
			applied = { nochanges = true }
		else
			local timeout = require("luci.dispatcher").page_env().apply_rollback
			local r, status, msg = cursor:apply(true, timeout)
			applied = { ok = r ~= nil, status = status, message = msg, timeout = timeout }
			if r ~= nil then
				for _, map in ipairs(maps) do map:_run_hooks("on_apply", "on_after_apply") end
			end
		end
	elseif saved and not invalid and redirect then
		http.redirect(redirect)
		return true
	end
	tpl.render("cbi/header", { maps = maps, state = state, flow = config, applied = applied })
	for _, map in ipairs(maps) do map:render({ applied = applied }) end
	tpl.render("cbi/footer", { maps = maps, state = state, flow = config, redirect = redirect,
		applied = applied, pageaction = config.hideapplybtn ~= true })
	return true
end

return M
