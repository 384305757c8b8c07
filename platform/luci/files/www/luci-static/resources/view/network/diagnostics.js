'use strict';
'require view';
'require fs';
'require ui';

/* Network tools: ping, traceroute and nslookup of a host, output as text. */
var tools = [
	['ping', _('Ping'), '/bin/ping', function(h) { return ['-c', '5', '-W', '1', h]; }],
	['traceroute', _('Traceroute'), '/bin/traceroute', function(h) { return ['-q', '1', '-w', '1', '-n', h]; }],
	['nslookup', _('Nslookup'), '/usr/bin/nslookup', function(h) { return [h]; }]
];

return view.extend({
	handleRun: function(tool, ev) {
		var host = document.getElementById('diag-host-' + tool[0]).value.trim(),
		    out = document.getElementById('diag-output');
		if (!/^[A-Za-z0-9_.:-]+$/.test(host)) {
			out.textContent = _('Invalid host');
			return;
		}
		out.textContent = _('Waiting for command to complete...');
		return fs.exec(tool[2], tool[3](host)).then(function(r) {
			out.textContent = (r.stdout || '') + (r.stderr || '');
		}, function(e) {
			out.textContent = e.message;
		});
	},

	render: function() {
		var self = this;
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Diagnostics')),
			E('div', { 'class': 'table' }, tools.map(function(t) {
				return E('div', { 'class': 'td' }, [
					E('input', { 'type': 'text', 'id': 'diag-host-' + t[0], 'value': 'openwrt.org', 'class': 'cbi-input-text' }),
					E('button', { 'class': 'cbi-button cbi-button-action', 'click': ui.createHandlerFn(self, 'handleRun', t) }, t[1])
				]);
			})),
			E('pre', { 'id': 'diag-output' })
		]);
	},
	handleSave: null, handleSaveApply: null, handleReset: null
});
