'use strict';
'require view';
'require form';
'require uci';

/* Static IPv4 routes of the network package. */
return view.extend({
	load: function() { return uci.load('network'); },

	render: function() {
		var m = new form.Map('network', _('Static Routes')), s, o;
		s = m.section(form.GridSection, 'route', _('Static IPv4 Routes'));
		s.addremove = true;
		s.anonymous = true;
		o = s.option(form.ListValue, 'interface', _('Interface'));
		uci.sections('network', 'interface').forEach(function(s) { o.value(s['.name']); });
		o = s.option(form.Value, 'target', _('Target'));
		o.datatype = 'ip4addr';
		o = s.option(form.Value, 'netmask', _('IPv4-Netmask'));
		o.datatype = 'ip4addr("nomask")';
		o.placeholder = '255.255.255.255';
		o = s.option(form.Value, 'gateway', _('IPv4-Gateway'));
		o.datatype = 'ip4addr("nomask")';
		o = s.option(form.Value, 'metric', _('Metric'));
		o.datatype = 'uinteger';
		return m.render();
	}
});
