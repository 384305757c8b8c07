'use strict';
'require baseclass';
'require rpc';

/*
 * The status page's cellular box: one box per record of `cellular` `status`
 * (the cellular status daemon), LTE1 before LTE2. A failed call or an empty
 * list renders nothing, so the section keeps what it showed last.
 *
 * Every value of a record goes into the page as text: values are passed to
 * E() and L.itemlist() inside arrays only, which the framework adds as text
 * nodes (a lone string child would be taken as markup).
 */

var callCellular = rpc.declare({
	object: 'cellular',
	method: 'status'
});

/* The signal icon for rssi in dBm, tested in this order. */
function signalIcon(rssi) {
	if (rssi <= -90)
		return 'icons/signal-0.png';
	if (rssi < -70)
		return 'icons/signal-0-25.png';
	if (rssi < -60)
		return 'icons/signal-25-50.png';
	if (rssi < -50)
		return 'icons/signal-50-75.png';
	return 'icons/signal-75-100.png';
}

function text(v) {
	return (v == null) ? '' : String(v);
}

function renderbox(rec) {
	var badge = renderBadge(L.resource(signalIcon(rec.rssi)),
		'%s: %d dBm'.format(_('Signal'), rec.rssi),
		_('Signal Strength'), text(rec.rssi) + ' rssi',
		_('Data'), rec.data_connectivity,
		_('IMEI'), rec.imei,
		_('SIM'), rec.sim_status);

	return E('div', { 'class': 'ifacebox' }, [
		E('div', { 'class': 'ifacebox-head center active' }, [
			E('strong', {}, [ text(rec.device) ])
		]),
		E('div', { 'class': 'ifacebox-body left' }, [
			L.itemlist(E('span'), [
				_('Operator'), text(rec.plmn_description) + '-' + text(rec.plmn_code),
				_('Registration'), rec.registration,
				_('ROAMING'), (rec.roaming === 'true') ? 'ROAMING' : 'HOME',
				_('Type'), rec.net_type
			]),
			E('div', {}, [ badge ])
		])
	]);
}

/* The records of a reply: [] when it has no message or the message is no
 * list. */
function records(reply) {
	var msg = (reply != null && typeof reply == 'object') ? reply.message : null,
	    list = [];

	if (msg == null)
		return list;
	try {
		list = JSON.parse(msg);
	}
	catch (e) {
		return [];
	}
	return Array.isArray(list) ? list : [];
}

return baseclass.extend({
	title: _('Cellular Networks'),

	load: function() {
		return L.resolveDefault(callCellular(), {});
	},

	render: function(reply) {
		var box = E('div', { 'class': 'network-status-table' });

		records(reply).forEach(function(rec) {
			if (rec != null && typeof rec == 'object')
				box.appendChild(renderbox(rec));
		});

		return box.firstChild ? box : null;
	}
});
