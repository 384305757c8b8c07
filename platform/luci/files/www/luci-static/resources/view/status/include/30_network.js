'use strict';
'require baseclass';
'require rpc';

var callDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

function addrs(list) {
	return (list || []).map(function(a) { return a.address + '/' + a.mask; }).join(', ');
}

return baseclass.extend({
	title: _('Network'),

	load: function() {
		return L.resolveDefault(callDump(), []);
	},

	render: function(ifaces) {
		if (!Array.isArray(ifaces) || !ifaces.length)
			return null;
		var box = E('div', { 'class': 'network-status-table' });
		ifaces.filter(function(i) { return i['interface'] != 'loopback'; }).forEach(function(i) {
			var up = !!i.up;
			box.appendChild(E('div', { 'class': 'ifacebox' }, [
				E('div', { 'class': 'ifacebox-head center ' + (up ? 'active' : '') }, E('strong', {}, String(i['interface']))),
				E('div', { 'class': 'ifacebox-body left' }, [
					E('img', { 'src': L.resource(up ? 'icons/ethernet.png' : 'icons/ethernet_disabled.png'), 'title': String(i.proto || '') }),
					L.itemlist(E('span'), [
						_('Protocol'), String(i.proto || '-'),
						_('Device'), i.l3_device || i.device || null,
						_('Uptime'), up && i.uptime != null ? '%t'.format(i.uptime) : null,
						_('IPv4'), addrs(i['ipv4-address']) || null,
						_('IPv6'), addrs(i['ipv6-address']) || null,
						_('Status'), up ? _('Connected') : _('Not connected')
					])
				])
			]));
		});
		return box.firstChild ? box : null;
	}
});
