'use strict';
'require rpc';
'require form';
'require network';

/*
 * Protocol `cellular`: a cellular modem's data link as a PPP session on the
 * modem's PPP tty (/lib/netifd/proto/cellular.sh). The fields' checks are
 * the handler's own, so that a value it would refuse at set-up is refused
 * here already.
 */

var callFileList = rpc.declare({
	object: 'file',
	method: 'list',
	params: [ 'path' ],
	expect: { entries: [] },
	filter: function(list, params) {
		var rv = [];
		for (var i = 0; i < list.length; i++)
			if (/^tty[A-Z]/.test(list[i].name) || /^cdc-wdm/.test(list[i].name) || /^[0-9]+$/.test(list[i].name))
				rv.push(params.path + list[i].name);
		return rv.sort();
	}
});

/* The keep-alive option: failure threshold and interval, joined by one
 * blank or comma. */
var keepaliveForm = /^([0-9]+)[ ,]([0-9]+)$/;

/* What field `index` (1 failure, 2 interval) shows of `keepalive`: its
 * number, or a value of any other form whole; null when it is absent. */
function keepaliveField(map, section_id, index) {
	var v = map.data.get('network', section_id, 'keepalive'), m;

	if (v == null || v === '')
		return null;
	v = Array.isArray(v) ? v.join(' ') : String(v);
	m = keepaliveForm.exec(v);
	return m ? m[index] : v;
}

/* Writes `keepalive` from the two fields: failure threshold (empty or no
 * number: 0) and interval (empty, no number or below 1: 1); removes it when
 * the threshold is 0. */
function write_keepalive(map, section_id, failure, interval) {
	var f = parseInt(failure.formvalue(section_id), 10),
	    i = parseInt(interval.formvalue(section_id), 10);

	if (isNaN(f))
		f = 0;
	if (isNaN(i) || i < 1)
		i = 1;

	if (f > 0)
		map.data.set('network', section_id, 'keepalive', '%d %d'.format(f, i));
	else
		map.data.unset('network', section_id, 'keepalive');
}

function checkAPN(section_id, value) {
	if (/["\x00-\x1f\x7f]/.test(value))
		return _('an APN without double quotes or control characters');
	return true;
}

function checkDialnumber(section_id, value) {
	if (!/^[0-9*#+,pPwW]*$/.test(value))
		return _('digits and the characters *#+,pPwW only');
	return true;
}

network.registerPatternVirtual(/^cellular-.+$/);

return network.registerProtocol('cellular', {
	getI18n: function() {
		return _('Cellular Modem');
	},

	getIfname: function() {
		return this._ubus('l3_device') || 'cellular-%s'.format(this.sid);
	},

	getOpkgPackage: function() {
		return 'comgt';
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
		var o, failure, interval;

		o = s.taboption('general', form.Value, 'device', _('Modem device'));
		o.rmempty = false;
		o.load = function(section_id) {
			var self = this;
			return Promise.all([
				L.resolveDefault(callFileList('/dev/'), []),
				L.resolveDefault(callFileList('/dev/tts/'), [])
			]).then(function(lists) {
				lists[0].concat(lists[1]).forEach(function(dev) { self.value(dev); });
				return form.Value.prototype.load.apply(self, [ section_id ]);
			});
		};

		o = s.taboption('general', form.Value, 'apn', _('APN'));
		o.validate = checkAPN;

		o = s.taboption('general', form.Value, 'pincode', _('PIN'));
		o.password = true;
		o.datatype = 'and(uinteger,rangelength(4,8))';

		s.taboption('general', form.Value, 'username', _('PAP/CHAP username'));

		o = s.taboption('general', form.Value, 'password', _('PAP/CHAP password'));
		o.password = true;

		o = s.taboption('general', form.ListValue, 'pdptype', _('PDP Type'));
		o.value('IPV4V6', 'IPv4/IPv6');
		o.value('IP', 'IPv4');
		o.value('IPV6', 'IPv6');
		o.default = 'IPV4V6';

		o = s.taboption('general', form.ListValue, 'roaming', _('Roaming'));
		o.value('255', 'Auto');
		o.value('1', 'Disable');
		o.value('2', 'Enable');
		o.default = '255';

		o = s.taboption('general', form.Value, 'dialnumber', _('Dial number'));
		o.placeholder = '*99***1#';
		o.validate = checkDialnumber;

		if (L.hasSystemFeature('ipv6')) {
			o = s.taboption('advanced', form.ListValue, 'ipv6', _('Obtain IPv6-Address'));
			o.value('auto', _('Automatic'));
			o.value('0', _('Disabled'));
			o.value('1', _('Manual'));
			o.default = 'auto';
		}

		o = s.taboption('advanced', form.Value, 'delay', _('Modem init timeout'),
			_('Maximum amount of seconds to wait for the modem to become ready'));
		o.placeholder = '10';
		o.datatype = 'and(uinteger,min(1))';

		o = s.taboption('advanced', form.Flag, 'defaultroute', _('Use default gateway'),
			_('If unchecked, no default route is configured'));
		o.default = o.enabled;

		o = s.taboption('advanced', form.Value, 'metric', _('Use gateway metric'));
		o.placeholder = '0';
		o.datatype = 'uinteger';
		o.depends('defaultroute', '1');

		o = s.taboption('advanced', form.Flag, 'peerdns', _('Use DNS servers advertised by peer'),
			_('If unchecked, the advertised DNS server addresses are ignored'));
		o.default = o.enabled;

		o = s.taboption('advanced', form.DynamicList, 'dns', _('Use custom DNS servers'));
		o.depends('peerdns', '0');
		o.datatype = 'ipaddr';

		o = failure = s.taboption('advanced', form.Value, '_keepalive_failure', _('LCP echo failure threshold'),
			_('Presume peer to be dead after given amount of LCP echo failures, use 0 to ignore failures'));
		o.placeholder = '0';
		o.datatype = 'uinteger';
		o.load = function(section_id) { return keepaliveField(this.map, section_id, 1); };
		o.write = o.remove = function(section_id) { write_keepalive(this.map, section_id, failure, interval); };

		o = interval = s.taboption('advanced', form.Value, '_keepalive_interval', _('LCP echo interval'),
			_('Send LCP echo requests at the given interval in seconds, only effective in conjunction with failure threshold'));
		o.placeholder = '5';
		o.datatype = 'min(1)';
		o.load = function(section_id) { return keepaliveField(this.map, section_id, 2); };
		o.write = o.remove = function(section_id) { write_keepalive(this.map, section_id, failure, interval); };

		o = s.taboption('advanced', form.Value, 'demand', _('Inactivity timeout'),
			_('Close inactive connection after the given amount of seconds, use 0 to persist connection'));
		o.placeholder = '0';
		o.datatype = 'uinteger';
	}
});
