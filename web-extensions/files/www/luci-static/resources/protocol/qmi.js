'use strict';
'require rpc';
'require form';
'require network';

/*
 * Protocol `qmi` (uqmi on the modem's QMI control device). Beside the
 * platform's fields, the general tab carries the modem's PDP type and
 * roaming mode, which the handler's profile step writes into the modem.
 */

var callFileList = rpc.declare({
	object: 'file',
	method: 'list',
	params: [ 'path' ],
	expect: { entries: [] },
	filter: function(list, params) {
		var rv = [];
		for (var i = 0; i < list.length; i++)
			if (/^cdc-wdm/.test(list[i].name))
				rv.push(params.path + list[i].name);
		return rv.sort();
	}
});

network.registerPatternVirtual(/^qmi-.+$/);

return network.registerProtocol('qmi', {
	getI18n: function() {
		return _('QMI Cellular');
	},

	getIfname: function() {
		return this._ubus('l3_device') || 'qmi-%s'.format(this.sid);
	},

	getOpkgPackage: function() {
		return 'uqmi';
	},

	isFloating: function() {
		return true;
	},

	isVirtual: function() {
		return true;
	},

	getDevices: function() {
		return null;
	},

	containsDevice: function(ifname) {
		return ifname != null && ifname == this.getIfname();
	},

	renderFormOptions: function(s) {
		var o;

		o = s.taboption('general', form.Value, 'device', _('Modem device'));
		o.rmempty = false;
		o.load = function(section_id) {
			var self = this;
			return L.resolveDefault(callFileList('/dev/'), []).then(function(devices) {
				devices.forEach(function(dev) { self.value(dev); });
				return form.Value.prototype.load.apply(self, [ section_id ]);
			});
		};

		s.taboption('general', form.Value, 'apn', _('APN'));
		s.taboption('general', form.Value, 'pincode', _('PIN'));

		o = s.taboption('general', form.ListValue, 'auth', _('Authentication Type'));
		o.value('both', 'PAP/CHAP');
		o.value('pap', 'PAP');
		o.value('chap', 'CHAP');
		o.value('none', 'NONE');
		o.default = 'none';

		o = s.taboption('general', form.Value, 'username', _('PAP/CHAP username'));
		o.depends('auth', 'pap');
		o.depends('auth', 'chap');
		o.depends('auth', 'both');

		o = s.taboption('general', form.Value, 'password', _('PAP/CHAP password'));
		o.depends('auth', 'pap');
		o.depends('auth', 'chap');
		o.depends('auth', 'both');
		o.password = true;

		/* Read by the profile step (/etc/gcom/setquectelprofile.gcom). */
		o = s.taboption('general', form.ListValue, 'pdptype', _('PDP Type'));
		o.value('ipv4v6', 'IPv4/IPv6');
		o.value('ipv4', 'IPv4');
		o.value('ipv6', 'IPv6');
		o.default = 'ipv4v6';

		o = s.taboption('general', form.ListValue, 'roaming', _('Roaming'));
		o.value('255', 'Auto');
		o.value('1', 'Disable');
		o.value('2', 'Enable');
		o.default = '255';

		if (L.hasSystemFeature('ipv6')) {
			o = s.taboption('advanced', form.Flag, 'ipv6', _('Enable IPv6 negotiation'));
			o.default = o.disabled;
		}

		o = s.taboption('advanced', form.Value, 'delay', _('Modem init timeout'),
			_('Maximum amount of seconds to wait for the modem to become ready'));
		o.placeholder = '10';
		o.datatype = 'min(1)';

		o = s.taboption('advanced', form.Value, 'mtu', _('Override MTU'));
		o.placeholder = '1500';
		o.datatype = 'max(9200)';
	}
});
