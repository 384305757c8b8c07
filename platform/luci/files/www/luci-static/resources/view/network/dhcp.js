'use strict';
'require view';
'require form';

/* DHCP and DNS: the dnsmasq settings and the DHCP pools (dhcp package). */
return view.extend({
	render: function() {
		var m = new form.Map('dhcp', _('DHCP and DNS')), s, o;
		s = m.section(form.TypedSection, 'dnsmasq', _('Server Settings'));
		s.anonymous = true;
		s.option(form.Value, 'local', _('Local server'));
		s.option(form.Value, 'domain', _('Local domain'));
		s.option(form.Flag, 'authoritative', _('Authoritative'));
		o = s.option(form.DynamicList, 'server', _('DNS forwardings'));
		s = m.section(form.TableSection, 'dhcp', _('DHCP Server'));
		s.addremove = false;
		s.option(form.DummyValue, 'interface', _('Interface'));
		s.option(form.Flag, 'ignore', _('Ignore interface'));
		o = s.option(form.Value, 'start', _('Start'));
		o.datatype = 'uinteger';
		o = s.option(form.Value, 'limit', _('Limit'));
		o.datatype = 'uinteger';
		s.option(form.Value, 'leasetime', _('Lease time'));
		return m.render();
	}
});
