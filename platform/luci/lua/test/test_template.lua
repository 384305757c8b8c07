-- The template engine: tags, trimming, includes, scope, escaping helpers.
local tpl = require "luci.template"
local http = require "luci.http"
local util = require "luci.util"

local dir = tmpdir()
tpl.viewdir = dir
tpl.cachedir = dir .. "/cache"

local out
local function capture(fn)
	out = {}
	http.setup(function() return nil end, function() return nil end, function(s) out[#out + 1] = s end)
	fn()
	local text = table.concat(out)
	return (text:gsub("^.-\r\n\r\n", ""))
end

local function file(name, text)
	local sysio = require "luci.sysio"
	sysio.mkdir((dir .. "/" .. name):match("^(.*)/"), "755", true)
	assert(sysio.writefile(dir .. "/" .. name .. ".htm", text))
end

local function render_string(text, scope)
	return capture(function() tpl.render_string(text, scope) end)
end

case("tags", function()
	local cases = {
		{ "plain text", "plain text" },
		{ "a<%='b'%>c", "abc" },
		{ "<%=1+2%>", "3" },
		{ "<%=nil%>x", "x" },
		{ "<% for i = 1, 3 do %><%=i%>,<% end %>", "1,2,3," },
		{ "<%:Save & Apply%>", "Save & Apply" },
		{ "<%:  spaced text  %>", "spaced text" },
		{ "<%_  many   blanks %>", "many blanks" },
		{ "a<%# a comment %>b", "ab" },
		{ "a  <%-='x' %>  b", "ax  b" },
		{ "a  <%='x' -%>  b", "a  xb" },
		{ "a\n  <%- if true then -%>\n  x\n  <%- end -%>\n  b", "axb" },
		{ "<%=pcdata('<b>\"&\\'')%>", "&#60;b&#62;&#34;&#38;&#39;" },
		{ "<%=striptags('<b>bold</b> and <i>it</i> <x')%>", "bold and it &#60;x" },
		{ "<%=translatef('%d of %s', 3, 'x')%>", "3 of x" },
		{ "[<%=ifattr(true, 'checked')%>][<%=ifattr(false, 'checked')%>]", '[ checked="checked"][]' },
		{ "<input<%=attr('value', 'a\"b')%>>", '<input value="a&#34;b">' },
		{ "%> alone <% %>", "%> alone " },
	}
	for _, c in ipairs(cases) do eq(render_string(c[1]), c[2], c[1]) end
end)

case("scope and includes", function()
	file("inc/part", "[<%=name%>:<%=shared%>]")
	file("page", "<% shared = 'S' %><%+inc/part%><% name = 'inner' %><%+inc/part%>")
	eq(capture(function() tpl.render("page", { name = "outer" }) end), "[outer:S][inner:S]")
	-- a template rendered again while it runs keeps its own scope
	file("rec", "<%=n%><% if n < 3 then luci_template.render('rec', { n = n + 1, luci_template = luci_template }) end %><%=n%>")
	eq(capture(function() tpl.render("rec", { n = 1, luci_template = tpl }) end), "123321")
end)

case("errors", function()
	local ok, err = pcall(tpl.compile, "a <% unclosed", "t")
	eq(ok, false)
	assert(tostring(err):find("unclosed"), err)
	ok, err = pcall(tpl.render, "missing/template", {})
	eq(ok, false)
	assert(tostring(err):find("not found"), err)
end)

case("compiled cache follows the file", function()
	file("cached", "one")
	eq(capture(function() tpl.render("cached") end), "one")
	local sysio = require "luci.sysio"
	local n = 0
	for _, f in ipairs(sysio.dir(tpl.cachedir)) do if f:match("%.luac$") then n = n + 1 end end
	assert(n > 0, "no compiled template in the cache")
	file("cached", "two!") -- another size, so another key even within the same second
	eq(capture(function() tpl.render("cached") end), "two!")
end)

require("luci.sysio").rmtree(dir)
