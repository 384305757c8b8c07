'use strict';
'require view';
'require form';

/* The switch and its VLANs (network package). */
return view.extend({
	render: function() {
		var m = new form.Map('network', _('Switch')), s, o;
		s = m.section(form.TypedSection, 'switch', _('Switch'));
		s.anonymous = true;
		s.option(form.DummyValue, 'name', _('Name'));
		s.option(form.Flag, 'enable_vlan', _('Enable VLAN functionality'));
		s = m.section(form.TableSection, 'switch_vlan', _('VLANs'));
		s.anonymous = true;
		s.addremove = true;
		o = s.option(form.Value, 'vlan', _('VLAN ID'));
		o.datatype = 'range(1,4094)';
		s.option(form.Value, 'ports', _('Ports'));
		return m.render();
	}
});
