'use strict';
'require baseclass';
'require rpc';

var callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

function bar(value, max) {
	var pc = max > 0 ? Math.floor(100 / max * value) : 0;
	return E('div', { 'class': 'cbi-progressbar', 'title': '%#.2mB / %#.2mB (%d%%)'.format(value, max, pc) },
		E('div', { 'style': 'width:%.2f%%'.format(pc) }));
}

return baseclass.extend({
	title: _('Memory'),

	load: function() {
		return L.resolveDefault(callSystemInfo(), {});
	},

	render: function(info) {
		var mem = info && info.memory;
		if (!mem || !mem.total)
			return null;
		var avail = mem.available != null ? mem.available : (mem.free || 0) + (mem.buffered || 0),
		    rows = [
			_('Total Available'), bar(avail, mem.total),
			_('Used'), bar(mem.total - (mem.free || 0), mem.total),
			_('Buffered'), bar(mem.buffered || 0, mem.total)
		    ],
		    table = E('table', { 'class': 'table' });
		for (var i = 0; i < rows.length; i += 2)
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, rows[i]),
				E('td', { 'class': 'td left' }, rows[i + 1])
			]));
		return table;
	}
});
