'use strict';
'require view';
'require dom';
'require poll';
'require rpc';
'require uci';
'require ui';
'require network';

/*
 * Network, Interfaces: one row per interface of the `network` package (but
 * loopback) with its protocol, device and state. Every row can be
 * restarted, stopped and edited (a dialog with the tabs "general" and
 * "advanced", filled by the protocol's module). Adding and deleting
 * interfaces are offered in the advanced menu mode only. Changes are staged
 * in the session and applied with "Save & Apply".
 */

var callAdvancedMenu = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled', expect: { result: false } }),
    callInterfaceDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

function ifaceCall(name, method) {
	return rpc.declare({ object: 'network.interface.' + name, method: method })();
}

function statusOf(dump, name) {
	for (var i = 0; i < dump.length; i++)
		if (dump[i]['interface'] == name)
			return dump[i];
	return null;
}

function addresses(st) {
	var out = [];
	(st && st['ipv4-address'] || []).forEach(function(a) { out.push('IPv4: %s/%d'.format(a.address, a.mask)); });
	(st && st['ipv6-address'] || []).forEach(function(a) { out.push('IPv6: %s/%d'.format(a.address, a.mask)); });
	return out;
}

return view.extend({
	load: function() {
		return Promise.all([
			callAdvancedMenu(),
			network.getNetworks(),
			network.getProtocols(),
			L.resolveDefault(uci.load('firewall'), null)
		]);
	},

	/* The state cell of an interface from the daemon's dump. */
	renderStatus: function(net, st) {
		var items = [];
		if (st && st.up) {
			items.push(E('div', {}, [ E('strong', {}, _('Uptime')), ': ', '%t'.format(+st.uptime || 0) ]));
			addresses(st).forEach(function(a) { items.push(E('div', {}, [ a ])); });
		}
		else if (st && st.pending) {
			items.push(E('em', {}, _('Connecting…')));
		}
		else {
			items.push(E('em', {}, _('Not connected')));
		}
		return items;
	},

	renderRow: function(net) {
		var name = net.getName(), st = statusOf(this.dump || [], name), dev = net.getIfname() || net.getDevice();
		var actions = [
			E('button', { 'class': 'cbi-button cbi-button-neutral', 'data-action': 'restart',
				'click': ui.createHandlerFn(this, 'handleRestart', name) }, _('Restart')), ' ',
			E('button', { 'class': 'cbi-button cbi-button-neutral', 'data-action': 'stop',
				'click': ui.createHandlerFn(this, 'handleStop', name) }, _('Stop')), ' ',
			E('button', { 'class': 'cbi-button cbi-button-action', 'data-action': 'edit',
				'click': ui.createHandlerFn(this, 'handleEdit', name) }, _('Edit'))
		];
		if (this.advanced)
			actions.push(' ', E('button', { 'class': 'cbi-button cbi-button-negative', 'data-action': 'delete',
				'click': ui.createHandlerFn(this, 'handleDelete', name) }, _('Delete')));

		return E('tr', { 'class': 'tr cbi-section-table-row', 'id': 'cbi-network-' + name, 'data-name': name }, [
			E('td', { 'class': 'td col-3 left' }, [
				E('strong', { 'class': 'ifname' }, [ name.toUpperCase() ]),
				E('div', { 'class': 'ifproto' }, [ _('Protocol'), ': ', net.getI18n() ]),
				E('div', { 'class': 'ifdev' }, [ _('Device'), ': ', dev || '-' ])
			]),
			E('td', { 'class': 'td col-5 left ifstatus' }, this.renderStatus(net, st)),
			E('td', { 'class': 'td cbi-section-actions right' }, actions)
		]);
	},

	/* Draws the list from the local configuration and the last dump. */
	refreshList: function() {
		var self = this;
		return network.getNetworks().then(function(nets) {
			self.nets = nets;
			var rows = nets.map(function(n) { return self.renderRow(n); });
			if (!rows.length)
				rows.push(E('tr', { 'class': 'tr placeholder' }, [ E('td', { 'class': 'td' }, [ E('em', {}, _('This section contains no values yet')) ]) ]));
			dom.content(self.tbody, rows);
		});
	},

	refreshStatus: function() {
		var self = this;
		return L.resolveDefault(callInterfaceDump(), []).then(function(dump) {
			self.dump = dump;
			(self.nets || []).forEach(function(n) {
				var row = self.tbody.querySelector('tr[data-name="%s"]'.format(n.getName()));
				if (row)
					dom.content(row.querySelector('.ifstatus'), self.renderStatus(n, statusOf(dump, n.getName())));
			});
		});
	},

	handleRestart: function(name, ev) {
		var self = this;
		return ifaceCall(name, 'down').catch(function() {}).then(function() {
			return ifaceCall(name, 'up');
		}).catch(function(err) {
			ui.addNotification(null, E('p', {}, [ _('Cannot restart %s: %s').format(name, err.message) ]), 'danger');
		}).then(function() { return self.refreshStatus(); });
	},

	handleStop: function(name, ev) {
		var self = this;
		return ifaceCall(name, 'down').catch(function(err) {
			ui.addNotification(null, E('p', {}, [ _('Cannot stop %s: %s').format(name, err.message) ]), 'danger');
		}).then(function() { return self.refreshStatus(); });
	},

	handleEdit: function(name, ev) {
		var self = this;
		return network.createInterfaceForm(name).then(function(m) {
			return m.render().then(function(node) {
				ui.showModal(_('Interfaces') + ' » ' + name.toUpperCase(), [
					node,
					E('div', { 'class': 'right' }, [
						E('button', { 'class': 'cbi-button', 'click': ui.hideModal }, _('Dismiss')), ' ',
						E('button', { 'class': 'cbi-button cbi-button-positive important', 'id': 'iface-save',
							'click': ui.createHandlerFn(self, function() {
								return m.save().then(function() {
									ui.hideModal();
									return self.refreshList();
								}, function() {});
							}) }, _('Save'))
					])
				], 'cbi-modal');
			});
		}).catch(function(err) {
			ui.addNotification(null, E('p', {}, [ err.message ]), 'danger');
		});
	},

	handleAdd: function(ev) {
		var self = this,
		    nameEl = E('input', { 'type': 'text', 'id': 'iface-new-name', 'class': 'cbi-input-text', 'maxlength': 15 }),
		    protoEl = E('select', { 'id': 'iface-new-proto', 'class': 'cbi-input-select' }, this.protocols.map(function(p) {
			return E('option', { 'value': p.getProtocol() }, [ p.getI18n() ]);
		    })),
		    note = E('p', { 'class': 'iface-new-error' });

		ui.showModal(_('Add new interface...'), [
			E('div', { 'class': 'cbi-value' }, [ E('label', { 'class': 'cbi-value-title', 'for': 'iface-new-name' }, _('Name')),
				E('div', { 'class': 'cbi-value-field' }, [ nameEl ]) ]),
			E('div', { 'class': 'cbi-value' }, [ E('label', { 'class': 'cbi-value-title', 'for': 'iface-new-proto' }, _('Protocol')),
				E('div', { 'class': 'cbi-value-field' }, [ protoEl ]) ]),
			note,
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'cbi-button', 'click': ui.hideModal }, _('Cancel')), ' ',
				E('button', { 'class': 'cbi-button cbi-button-positive important', 'id': 'iface-create',
					'click': ui.createHandlerFn(this, function() {
						var name = nameEl.value.trim();
						if (!/^[a-zA-Z0-9_]+$/.test(name) || name.length > 15) {
							dom.content(note, _('The interface name must consist of letters, digits and underscores, at most 15 characters'));
							return;
						}
						if (uci.get('network', name)) {
							dom.content(note, _('The interface name is already used'));
							return;
						}
						uci.add('network', 'interface', name);
						uci.set('network', name, 'proto', protoEl.value);
						return uci.save().then(function() {
							return network.flushCache();
						}).then(function() {
							ui.hideModal();
							return self.refreshList();
						}).then(function() {
							return self.handleEdit(name);
						}).then(function() {
							return ui.changes.refresh();
						});
					}) }, _('Create interface'))
			])
		]);
		nameEl.focus();
	},

	handleDelete: function(name, ev) {
		var self = this;
		if (!confirm(_('Really delete this interface? The deletion cannot be undone! You might lose access to this device if you are connected via this interface')))
			return;
		uci.remove('network', name);
		/* the interface leaves the firewall zones that name it */
		(uci.sections('firewall', 'zone') || []).forEach(function(z) {
			var nets = L.toArray(z.network);
			if (nets.indexOf(name) >= 0) {
				nets = nets.filter(function(n) { return n != name; });
				uci.set('firewall', z['.name'], 'network', nets.length ? nets : null);
			}
		});
		return uci.save().then(function() {
			return network.flushCache();
		}).then(function() {
			return self.refreshList();
		}).then(function() {
			return ui.changes.refresh();
		});
	},

	render: function(data) {
		var self = this;
		this.advanced = data[0] === true;
		this.protocols = data[2] || [];

		this.tbody = E('tbody');
		var table = E('table', { 'class': 'table cbi-section-table', 'id': 'cbi-network-interface' }, [
			E('thead', {}, [ E('tr', { 'class': 'tr cbi-section-table-titles' }, [
				E('th', { 'class': 'th' }, _('Network')),
				E('th', { 'class': 'th' }, _('Status')),
				E('th', { 'class': 'th cbi-section-actions' }, _('Actions'))
			]) ]),
			this.tbody
		]);

		var section = E('div', { 'class': 'cbi-section cbi-tblsection', 'id': 'cbi-network-interfaces' }, [
			E('h3', {}, _('Interfaces')),
			table
		]);
		if (this.advanced)
			section.appendChild(E('div', { 'class': 'cbi-section-create' }, [
				E('button', { 'class': 'cbi-button cbi-button-add', 'id': 'iface-add', 'title': _('Add new interface...'),
					'click': ui.createHandlerFn(this, 'handleAdd') }, _('Add new interface...'))
			]));

		return this.refreshStatus().then(function() {
			return self.refreshList();
		}).then(function() {
			poll.add(function() { return self.refreshStatus(); });
			return E('div', { 'class': 'cbi-map', 'id': 'cbi-network' }, [
				E('h2', {}, _('Interfaces')),
				section
			]);
		});
	},

	handleSaveApply: function(ev, mode) {
		return ui.changes.apply(mode == '0' ? false : true);
	},
	handleSave: null,
	handleReset: null
});
