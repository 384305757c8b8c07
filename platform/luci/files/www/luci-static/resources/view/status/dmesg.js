'use strict';
'require view';
'require fs';

/* The kernel log (dmesg) as text. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.exec('/bin/dmesg'), {}).then(function(r) { return r.stdout || ''; });
	},
	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Kernel Log')),
			E('textarea', { 'id': 'dmesg', 'readonly': '', 'wrap': 'off', 'rows': 25, 'style': 'width:100%' }, text.trim())
		]);
	},
	handleSave: null, handleSaveApply: null, handleReset: null
});
