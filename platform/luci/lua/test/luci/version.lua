-- The version module for the Lua tests: the firmware ships the router's
-- luci.version (web-extensions/), the framework's tests take these names.
return { luciname = "LuCI", luciversion = "test", distname = "", distversion = "" }
