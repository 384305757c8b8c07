'use strict';
'require form';
'require network';

return network.registerProtocol('static', {
	getI18n: function() { return _('Static address'); },

	renderFormOptions: function(s) {
		var o;

		o = s.taboption('general', form.Value, 'ipaddr', _('IPv4 address'));
		o.datatype = 'ip4addr';

		o = s.taboption('general', form.Value, 'netmask', _('IPv4 netmask'));
		o.datatype = 'ip4addr("nomask")';
		['255.255.255.0', '255.255.0.0', '255.0.0.0'].forEach(function(m) { o.value(m); });

		o = s.taboption('general', form.Value, 'gateway', _('IPv4 gateway'));
		o.datatype = 'ip4addr("nomask")';

		o = s.taboption('general', form.Value, 'broadcast', _('IPv4 broadcast'));
		o.datatype = 'ip4addr("nomask")';

		o = s.taboption('general', form.DynamicList, 'dns', _('Use custom DNS servers'));
		o.datatype = 'ipaddr';

		o = s.taboption('advanced', form.Value, 'metric', _('Use gateway metric'));
		o.placeholder = '0';
		o.datatype = 'uinteger';
	}
});
