'use strict';
'require view';
'require rpc';

/* The mounted file systems and their use. */
var callMounts = rpc.declare({ object: 'luci', method: 'getMountPoints', expect: { result: [] } });

return view.extend({
	load: function() { return L.resolveDefault(callMounts(), []); },
	render: function(mounts) {
		var table = E('table', { 'class': 'table', 'id': 'mounts' }, [
			E('tr', { 'class': 'tr table-titles' }, [_('Filesystem'), _('Mount Point'), _('Available'), _('Used')].map(function(h) {
				return E('th', { 'class': 'th' }, h);
			}))
		]);
		mounts.forEach(function(m) {
			var used = (m.size || 0) - (m.avail || 0);
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td' }, String(m.device)), E('td', { 'class': 'td' }, String(m.mount)),
				E('td', { 'class': 'td' }, '%#.1mB / %#.1mB'.format(m.avail || 0, m.size || 0)),
				E('td', { 'class': 'td' }, '%#.1mB'.format(used))
			]));
		});
		return E('div', { 'class': 'cbi-map' }, [ E('h2', {}, _('Mount Points')), table ]);
	},
	handleSave: null, handleSaveApply: null, handleReset: null
});
