-- A fixture controller: nodes declared by index(), which runs on every request.
module("luci.controller.fixture", package.seeall)

function index()
	entry({ "admin", "fixture" }, firstchild(), _("Fixture"), 90)
	entry({ "admin", "fixture", "form" }, cbi("fixture/form"), _("Form"), 1)
	entry({ "admin", "fixture", "edit" }, arcombine(cbi("fixture/form"), cbi("fixture/edit")), nil).leaf = true
	entry({ "admin", "fixture", "hello" }, call("hello", "p"), _("Hello"), 3).leaf = true
	entry({ "admin", "fixture", "tpl" }, template("fixture/page"), _("Template"), 4)
	if require("luci.sysio").stat("/tmp/fixture_flag") then
		entry({ "admin", "fixture", "flagged" }, template("fixture/page"), _("Flagged"), 5)
	end
	entry({ "admin", "fixture", "jumps" }, alias("admin", "fixture", "tpl"), _("Jumps"), 6)
end

function hello(...)
	luci.http.prepare_content("text/plain")
	luci.http.write("hello " .. table.concat({ ... }, "/"))
end
