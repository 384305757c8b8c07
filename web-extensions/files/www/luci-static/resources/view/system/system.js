'use strict';
'require view';
'require form';
'require rpc';
'require uci';

/*
 * System: the general settings of the `system` package (host name, logging,
 * time synchronisation) and, in the advanced menu mode only, the choosers of
 * the web interface's language and design on the tab "Language and Style".
 * Outside the mode that tab holds nothing and is not shown.
 */

var callAdvancedMenu = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled', expect: { result: false } }),
    callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

function pad(n) { return (n < 10 ? '0' : '') + n; }

/* The router's local time (already shifted to its zone), read without any
 * further shift. */
function formatTime(t) {
	var d = new Date(t * 1000);
	return '%d-%s-%s %s:%s:%s'.format(d.getUTCFullYear(), pad(d.getUTCMonth() + 1), pad(d.getUTCDate()),
		pad(d.getUTCHours()), pad(d.getUTCMinutes()), pad(d.getUTCSeconds()));
}

/* The options of a section that are no section attributes: [[name, value]]. */
function entries(config, section) {
	var s = uci.get(config, section) || {};
	return Object.keys(s).filter(function(k) { return k.charAt(0) != '.'; }).sort().map(function(k) {
		return [ k, s[k] ];
	});
}

return view.extend({
	load: function() {
		return Promise.all([
			callAdvancedMenu(),
			L.resolveDefault(callSystemInfo(), {}),
			uci.load('luci')
		]);
	},

	render: function(data) {
		var advanced = data[0] === true, localtime = (data[1] || {}).localtime, m, s, o;

		m = new form.Map('system', _('System'), _('Here you can configure the basic aspects of your device like its hostname or the timezone.'));
		m.chain('luci');

		s = m.section(form.TypedSection, 'system', _('System Properties'));
		s.anonymous = true;
		s.addremove = false;

		s.tab('general', _('General Settings'));
		s.tab('logging', _('Logging'));
		s.tab('timesync', _('Time Synchronization'));
		s.tab('language', _('Language and Style'));

		o = s.taboption('general', form.DummyValue, '_systime', _('Local Time'));
		o.cfgvalue = function() { return typeof localtime == 'number' ? formatTime(localtime) : '?'; };

		o = s.taboption('general', form.Value, 'hostname', _('Hostname'));
		o.datatype = 'hostname';
		o.rmempty = false;

		o = s.taboption('general', form.Value, 'description', _('Description'), _('An optional, short description for this device'));
		o.optional = true;

		o = s.taboption('general', form.TextValue, 'notes', _('Notes'), _('Optional, free-form notes about this device'));
		o.optional = true;

		o = s.taboption('logging', form.Value, 'log_size', _('System log buffer size'), 'kiB');
		o.optional = true;
		o.placeholder = 64;
		o.datatype = 'uinteger';

		o = s.taboption('logging', form.Value, 'log_ip', _('External system log server'));
		o.optional = true;
		o.placeholder = '0.0.0.0';
		o.datatype = 'host';

		o = s.taboption('logging', form.Value, 'log_port', _('External system log server port'));
		o.optional = true;
		o.placeholder = 514;
		o.datatype = 'port';

		o = s.taboption('logging', form.ListValue, 'conloglevel', _('Log output level'));
		[ [ 8, _('Debug') ], [ 7, _('Info') ], [ 6, _('Notice') ], [ 5, _('Warning') ], [ 4, _('Error') ],
		  [ 3, _('Critical') ], [ 2, _('Alert') ], [ 1, _('Emergency') ] ].forEach(function(l) {
			o.value(String(l[0]), l[1]);
		});
		o.default = '7';

		o = s.taboption('timesync', form.Flag, 'enabled', _('Enable NTP client'));
		o.ucisection = 'ntp';
		o.rmempty = false;
		o.default = '1';

		o = s.taboption('timesync', form.Flag, 'enable_server', _('Provide NTP server'));
		o.ucisection = 'ntp';
		o.depends('enabled', '1');

		o = s.taboption('timesync', form.DynamicList, 'server', _('NTP server candidates'));
		o.ucisection = 'ntp';
		o.datatype = 'host';
		o.optional = true;
		o.depends('enabled', '1');

		if (advanced) {
			o = s.taboption('language', form.ListValue, 'lang', _('Language'));
			o.uciconfig = 'luci';
			o.ucisection = 'main';
			o.ucioption = 'lang';
			o.value('auto');
			entries('luci', 'languages').forEach(function(l) { o.value(l[0], String(l[1])); });

			o = s.taboption('language', form.ListValue, 'mediaurlbase', _('Design'));
			o.uciconfig = 'luci';
			o.ucisection = 'main';
			o.ucioption = 'mediaurlbase';
			entries('luci', 'themes').forEach(function(t) { o.value(String(t[1]), t[0]); });
		}

		return m.render();
	}
});
