'use strict';
'require form';
'require network';

return network.registerProtocol('dhcpv6', {
	getI18n: function() { return _('DHCPv6 client'); },

	isDynamic: function() { return true; },

	renderFormOptions: function(s) {
		var o;

		o = s.taboption('general', form.ListValue, 'reqaddress', _('Request IPv6-address'));
		o.value('try');
		o.value('force');
		o.value('none', 'disabled');
		o.default = 'try';

		o = s.taboption('general', form.Value, 'reqprefix', _('Request IPv6-prefix of length'));
		o.value('auto', _('Automatic'));
		o.value('no', _('disabled'));
		for (var n = 48; n <= 64; n += 4)
			o.value(String(n));
		o.default = 'auto';

		o = s.taboption('advanced', form.Flag, 'peerdns', _('Use DNS servers advertised by peer'), _('If unchecked, the advertised DNS server addresses are ignored'));
		o.default = o.enabled;

		o = s.taboption('advanced', form.DynamicList, 'dns', _('Use custom DNS servers'));
		o.datatype = 'ip6addr';
		o.depends('peerdns', '0');

		o = s.taboption('advanced', form.Value, 'clientid', _('Client ID to send when requesting DHCP'));
		o.datatype = 'hexstring';
	}
});
