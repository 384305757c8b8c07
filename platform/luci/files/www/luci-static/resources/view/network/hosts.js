'use strict';
'require view';
'require form';

/* Host names: the domain sections of the dhcp package. */
return view.extend({
	render: function() {
		var m = new form.Map('dhcp', _('Hostnames')), s, o;
		s = m.section(form.GridSection, 'domain', _('Host entries'));
		s.addremove = true;
		s.anonymous = true;
		o = s.option(form.Value, 'name', _('Hostname'));
		o.datatype = 'hostname';
		o = s.option(form.Value, 'ip', _('IP address'));
		o.datatype = 'ipaddr';
		return m.render();
	}
});
