'use strict';
'require view';
'require fs';

/* The running processes (ps), one row each. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.exec('/bin/ps', ['w']), {}).then(function(r) { return (r.stdout || '').split('\n'); });
	},
	render: function(lines) {
		var table = E('table', { 'class': 'table', 'id': 'processes' }),
		    head = (lines.shift() || '').trim().split(/\s+/);
		table.appendChild(E('tr', { 'class': 'tr table-titles' }, head.map(function(h) { return E('th', { 'class': 'th' }, h); })));
		lines.forEach(function(l) {
			if (!l.trim()) return;
			var cols = l.trim().split(/\s+/), n = head.length;
			cols = cols.slice(0, n - 1).concat([cols.slice(n - 1).join(' ')]);
			table.appendChild(E('tr', { 'class': 'tr' }, cols.map(function(c) { return E('td', { 'class': 'td' }, c); })));
		});
		return E('div', { 'class': 'cbi-map' }, [ E('h2', {}, _('Processes')), table ]);
	},
	handleSave: null, handleSaveApply: null, handleReset: null
});
