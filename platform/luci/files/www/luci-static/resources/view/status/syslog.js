'use strict';
'require view';
'require fs';

/* The system log (logread) as text. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.exec('/sbin/logread'), {}).then(function(r) { return r.stdout || ''; });
	},
	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('System Log')),
			E('textarea', { 'id': 'syslog', 'readonly': '', 'wrap': 'off', 'rows': 25, 'style': 'width:100%' }, text.trim())
		]);
	},
	handleSave: null, handleSaveApply: null, handleReset: null
});
