'use strict';
'require view';
'require form';
'require rpc';

/* The LED sections of the system package. */
var callLEDs = rpc.declare({ object: 'luci', method: 'getLEDs', expect: { '': {} } });

return view.extend({
	load: function() { return L.resolveDefault(callLEDs(), {}); },
	render: function(leds) {
		var m = new form.Map('system', _('LED Configuration')), s, o, triggers = {};
		s = m.section(form.GridSection, 'led', _('LEDs'));
		s.addremove = true;
		s.anonymous = true;
		s.option(form.Value, 'name', _('Name'));
		o = s.option(form.ListValue, 'sysfs', _('LED Name'));
		Object.keys(leds).sort().forEach(function(n) {
			o.value(n);
			(leds[n].triggers || []).forEach(function(t) { triggers[t] = true; });
		});
		o = s.option(form.ListValue, 'trigger', _('Trigger'));
		Object.keys(triggers).sort().forEach(function(t) { o.value(t); });
		s.option(form.Flag, 'default', _('Default state'));
		o = s.option(form.Value, 'dev', _('Device'));
		o.depends('trigger', 'netdev');
		return m.render();
	}
});
