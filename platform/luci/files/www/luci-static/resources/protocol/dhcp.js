'use strict';
'require form';
'require network';

return network.registerProtocol('dhcp', {
	getI18n: function() { return _('DHCP client'); },

	isDynamic: function() { return true; },

	renderFormOptions: function(s) {
		var o;

		o = s.taboption('general', form.Value, 'hostname', _('Hostname to send when requesting DHCP'));
		o.datatype = 'hostname';

		o = s.taboption('advanced', form.Flag, 'broadcast', _('Use broadcast flag'));

		o = s.taboption('advanced', form.Flag, 'defaultroute', _('Use default gateway'), _('If unchecked, no default route is configured'));
		o.default = o.enabled;

		o = s.taboption('advanced', form.Value, 'metric', _('Use gateway metric'));
		o.placeholder = '0';
		o.datatype = 'uinteger';
		o.depends('defaultroute', '1');

		o = s.taboption('advanced', form.Flag, 'peerdns', _('Use DNS servers advertised by peer'), _('If unchecked, the advertised DNS server addresses are ignored'));
		o.default = o.enabled;

		o = s.taboption('advanced', form.DynamicList, 'dns', _('Use custom DNS servers'));
		o.datatype = 'ipaddr';
		o.depends('peerdns', '0');

		o = s.taboption('advanced', form.Value, 'clientid', _('Client ID to send when requesting DHCP'));
		o.datatype = 'hexstring';

		o = s.taboption('advanced', form.Value, 'vendorid', _('Vendor Class to send when requesting DHCP'));
	}
});
