-- The serial-port server's settings (package `ser2net`): the service switch,
-- the control port, the default serial settings and the relayed ports
-- (proxies), which the user adds and removes. The start script checks every
-- value again and passes over a proxy that the server could not take.
local m, s, o

-- The serial line's framing lists, shared by the default section and the
-- proxies.
local function framing(section)
	local f = section:option(ListValue, "databits", translate("Data bits"))
	for _, bits in ipairs({ "5", "6", "7", "8" }) do f:value(bits, bits) end
	f.default = "8"

	f = section:option(ListValue, "parity", translate("Parity"))
	f:value("none", translate("None"))
	f:value("even", translate("Even"))
	f:value("odd", translate("Odd"))
	f.default = "none"

	f = section:option(ListValue, "stopbits", translate("Stop bits"))
	f:value("1", "1")
	f:value("2", "2")
	f.default = "1"
end

-- A check box written in every case, "1" or "0".
local function switch(section, title, description)
	local f = section:option(Flag, "enabled", title, description)
	f.default = "1"
	f.rmempty = false
	return f
end

local function truefalse(section, option, title)
	local f = section:option(ListValue, option, title)
	f:value("true", "true")
	f:value("false", "false")
	return f
end

m = Map("ser2net", "", "")

s = m:section(NamedSection, "global", "ser2net", translate("Enable/ Disable"))
s.anonymous = true
s.addremove = false
switch(s, translate("Enabled"), translate("Enable ser2net"))

s = m:section(TypedSection, "controlport", translate("Control Port"))
s.anonymous = true
s.addremove = false
switch(s, translate("Enabled"), translate("Enable Control Port"))

o = s:option(Value, "host", translate("Host"))
o.datatype = "host"

o = s:option(Value, "port", translate("Port"))
o.datatype = "port"

s = m:section(TypedSection, "default", translate("Default"))
s.anonymous = true
s.addremove = false

o = s:option(Value, "speed", translate("Baud rate"))
o.datatype = "integer"

framing(s)
truefalse(s, "local", translate("Local Configuration"))
truefalse(s, "remctl", translate("Remote Control"))

s = m:section(TypedSection, "proxy", translate("Proxy"))
s.anonymous = true
s.addremove = true
switch(s, translate("Enabled"), translate("Enable Proxy"))

o = s:option(Value, "port", translate("Port"))
o.default = "502"
o.datatype = "port"

o = s:option(ListValue, "protocol", translate("Protocol"))
o:value("telnet", "telnet")
o:value("raw", "raw")

o = s:option(Value, "timeout", translate("Timeout (seconds)"))
o.default = "10"
o.datatype = "range(0,30)"

o = s:option(ListValue, "device", translate("Device Name"))
o:value("/dev/ttyS0", translate("Serial 1"))
o:value("/dev/ttyUSB0", translate("USB to Serial converter"))

o = s:option(ListValue, "baudrate", translate("Baud rate"))
for _, speed in ipairs({ "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200" }) do
	o:value(speed, speed)
end
o.default = "115200"

framing(s)

return m
