'use strict';
'require baseclass';
'require fs';
'require rpc';

/*
 * The System box of the status overview: the board's identity (serial
 * number and MAC addresses from the board information file) and the running
 * system. Every value is set as text; a missing one shows "?".
 */

var callSystemBoard = rpc.declare({ object: 'system', method: 'board' }),
    callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

var BOARD_INFO = '/var/qelm_board_info.json';

function shown(v) {
	return (v == null) ? '?' : String(v);
}

/* The board information file's object, or null when it is missing or is
 * no JSON object. */
function boardInfo(lines) {
	if (!Array.isArray(lines) || !lines.length)
		return null;
	try {
		var o = JSON.parse(lines.join('\n'));
		return (o != null && typeof o == 'object' && !Array.isArray(o)) ? o : null;
	}
	catch (e) {
		return null;
	}
}

function pad(n, w) {
	var s = String(n);
	while (s.length < w) s = '0' + s;
	return s;
}

/* localtime is already shifted to local time: read without any zone. */
function localTime(t) {
	if (typeof t != 'number' || !isFinite(t))
		return '?';
	var d = new Date(t * 1000);
	return '%s-%s-%s %s:%s:%s'.format(pad(d.getUTCFullYear(), 4), pad(d.getUTCMonth() + 1, 2),
		pad(d.getUTCDate(), 2), pad(d.getUTCHours(), 2), pad(d.getUTCMinutes(), 2), pad(d.getUTCSeconds(), 2));
}

function loadAverage(load) {
	if (!Array.isArray(load) || load.length < 3 || !load.slice(0, 3).every(function(l) { return typeof l == 'number'; }))
		return '?';
	return '%.2f, %.2f, %.2f'.format(load[0] / 65535.0, load[1] / 65535.0, load[2] / 65535.0);
}

return baseclass.extend({
	title: _('System'),

	load: function() {
		return Promise.all([
			L.resolveDefault(callSystemBoard(), {}),
			L.resolveDefault(callSystemInfo(), {}),
			L.resolveDefault(fs.lines(BOARD_INFO), [])
		]);
	},

	render: function(data) {
		var board = (data && data[0]) || {},
		    info = (data && data[1]) || {},
		    ident = boardInfo(data && data[2]) || {},
		    release = board.release;

		var rows = [
			_('Hostname'), shown(board.hostname),
			_('Model'), shown(board.model),
			_('Serial Number'), shown(ident.serial_number),
			_('Hardware MAC'), _('Internal: %s, LAN: %s, WAN: %s').format(shown(ident.mac_internal),
				shown(ident.mac_lan), shown(ident.mac_wan)),
			_('Architecture'), shown(board.system),
			_('Firmware Version'), (release != null && typeof release == 'object' && release.description != null)
				? String(release.description) : '',
			_('Kernel Version'), shown(board.kernel),
			_('Local Time'), localTime(info.localtime),
			_('Uptime'), (typeof info.uptime == 'number') ? '%t'.format(info.uptime) : '?',
			_('Load Average'), loadAverage(info.load)
		];

		var table = E('table', { 'class': 'table' });
		for (var i = 0; i < rows.length; i += 2) {
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, [ rows[i] ]),
				E('td', { 'class': 'td left' }, [ rows[i + 1] ])
			]));
		}
		return table;
	}
});
