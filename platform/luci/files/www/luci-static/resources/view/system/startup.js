'use strict';
'require view';
'require rpc';
'require ui';

/* The start scripts: order, name, enabled; enable and disable them through
 * the luci plug-in. */
var callInitList = rpc.declare({ object: 'luci', method: 'getInitList', expect: { '': {} } }),
    callInitAction = rpc.declare({ object: 'luci', method: 'setInitAction', params: ['name', 'action'], expect: { result: false } });

return view.extend({
	load: function() { return callInitList(); },

	handleAction: function(name, action, ev) {
		var self = this;
		return callInitAction(name, action).then(function(ok) {
			if (!ok) throw new Error(_('Command failed'));
			return self.load().then(function(list) {
				var root = document.getElementById('startup');
				root.parentNode.replaceChild(self.render(list), root);
			});
		}).catch(function(e) { ui.addNotification(null, E('p', {}, e.message), 'danger'); });
	},

	render: function(list) {
		var self = this, table = E('table', { 'class': 'table', 'id': 'startup-list' }, [
			E('tr', { 'class': 'tr table-titles' }, [
				E('th', { 'class': 'th' }, _('Start priority')), E('th', { 'class': 'th' }, _('Initscript')),
				E('th', { 'class': 'th' }, _('Enabled'))
			])
		]);
		Object.keys(list).map(function(n) { return [n, list[n]]; }).sort(function(a, b) {
			return (a[1].index || 0) - (b[1].index || 0) || (a[0] < b[0] ? -1 : 1);
		}).forEach(function(e) {
			var name = e[0], on = !!e[1].enabled;
			table.appendChild(E('tr', { 'class': 'tr', 'data-name': name }, [
				E('td', { 'class': 'td' }, e[1].index != null ? String(e[1].index) : '-'),
				E('td', { 'class': 'td' }, name),
				E('td', { 'class': 'td' }, E('button', {
					'class': 'btn cbi-button-action ' + (on ? 'enabled' : 'disabled'),
					'click': ui.createHandlerFn(self, 'handleAction', name, on ? 'disable' : 'enable')
				}, on ? _('Enabled') : _('Disabled')))
			]));
		});
		return E('div', { 'class': 'cbi-map', 'id': 'startup' }, [ E('h2', {}, _('Startup')), table ]);
	},
	handleSave: null, handleSaveApply: null, handleReset: null
});
