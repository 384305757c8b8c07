'use strict';
'require view';
'require dom';
'require fs';
'require rpc';
'require uci';
'require ui';

/*
 * Backup / Flash Firmware: the configuration backup (downloaded through the
 * file gateway), its restore (uploaded, unpacked by sysupgrade, then the
 * reboot), a new firmware image (uploaded, checked, then written by
 * sysupgrade), and in the advanced menu mode the download of a flash
 * partition. After the router restarts, the reconnect wait probes the
 * addresses the router will answer on.
 */

var callAdvancedMenu = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled', expect: { result: false } }),
    callMountPoints = rpc.declare({ object: 'luci', method: 'getMountPoints', expect: { result: [] } });

/* Settings: the LAN address and the host name of the default configuration,
 * and the LAN's DNS domain when the dhcp package names none. */
var DEFAULT_ADDRESS = '192.168.1.1',
    DEFAULT_HOSTNAME = 'Qelm',
    DEFAULT_DOMAIN = 'lan';

var BACKUP_FILE = '/tmp/backup.tar.gz',
    IMAGE_FILE = '/tmp/firmware.bin';

function cgi(name) {
	return (L.env.cgi_base || '/cgi-bin') + '/' + name;
}

/* Posts a form whose answer the browser saves as a file. */
function download(name, fields) {
	var form = E('form', { 'method': 'post', 'action': cgi(name), 'style': 'display:none' },
		Object.keys(fields).map(function(k) {
			return E('input', { 'type': 'hidden', 'name': k, 'value': fields[k] });
		}));
	document.body.appendChild(form);
	form.submit();
	form.parentNode.removeChild(form);
}

/* Asks for a file and uploads it to path through the file gateway:
 * resolves with the gateway's {size, checksum, sha256sum}, or with null when
 * the user cancels. */
function upload(path) {
	return new Promise(function(resolve) {
		var input = E('input', { 'type': 'file', 'id': 'upload-file' }),
		    note = E('p', { 'class': 'upload-status' });
		ui.showModal(_('Uploading file…'), [
			E('p', {}, _('Please select the file to upload.')),
			E('p', {}, [ input ]),
			note,
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'btn', 'click': function() { ui.hideModal(); resolve(null); } }, _('Cancel')),
				' ',
				E('button', { 'class': 'btn cbi-button-action', 'id': 'upload-submit', 'click': function(ev) {
					if (!input.files || !input.files.length) {
						dom.content(note, _('No file selected'));
						return;
					}
					var body = new FormData();
					body.append('sessionid', L.env.sessionid);
					body.append('filename', path);
					body.append('filedata', input.files[0]);
					ev.currentTarget.disabled = true;
					dom.content(note, _('Uploading…'));
					fetch(cgi('cgi-upload'), { method: 'POST', body: body, credentials: 'same-origin' }).then(function(r) {
						if (!r.ok)
							throw new Error(_('Upload request failed: %d %s').format(r.status, r.statusText));
						return r.json();
					}).then(function(reply) {
						ui.hideModal();
						resolve(reply);
					}).catch(function(err) {
						ev.target.disabled = false;
						dom.content(note, err.message);
					});
				} }, _('Upload'))
			])
		]);
	});
}

/* The mtdN partitions of /proc/mtd: [{num, name}] in the file's order. */
function partitions(text) {
	var out = [];
	String(text || '').split(/\n/).forEach(function(line) {
		var m = line.match(/^mtd(\d+):.* "([^"]*)"$/);
		if (m)
			out.push({ num: m[1], name: m[2] });
	});
	return out;
}

return view.extend({
	load: function() {
		return Promise.all([
			callAdvancedMenu(),
			L.resolveDefault(fs.read('/proc/mtd'), ''),
			L.resolveDefault(fs.trimmed('/proc/sys/kernel/hostname'), ''),
			L.resolveDefault(callMountPoints(), []),
			L.resolveDefault(uci.load('dhcp'), null)
		]);
	},

	/* The default host name under the LAN domain. */
	defaultHost: function() {
		var domain = null;
		(uci.sections('dhcp', 'dnsmasq') || []).some(function(s) {
			domain = s.domain;
			return true;
		});
		return DEFAULT_HOSTNAME + '.' + (domain || DEFAULT_DOMAIN);
	},

	reconnect: function(hosts) {
		return ui.awaitReconnect.apply(ui, hosts);
	},

	handleBackup: function(ev) {
		download('cgi-backup', { sessionid: L.env.sessionid });
	},

	handleReset: null,

	handleFactoryReset: function(ev) {
		var self = this;
		if (!confirm(_('Do you really want to erase all settings?')))
			return;
		return fs.exec('/sbin/firstboot', [ '-r', '-y' ]).then(function() {
			ui.showModal(_('Erasing...'), [ E('p', { 'class': 'spinning' },
				_('The system is erasing the configuration partition now and will reboot itself when finished.')) ]);
			return self.reconnect([ DEFAULT_ADDRESS, self.defaultHost() ]);
		});
	},

	handleRestore: function(ev) {
		var self = this;
		return upload(BACKUP_FILE).then(function(reply) {
			if (!reply)
				return;
			return L.resolveDefault(fs.exec('/bin/tar', [ '-tzf', BACKUP_FILE ]), {}).then(function(r) {
				if (r.code !== 0) {
					ui.addNotification(null, E('p', {}, _('The uploaded backup archive is not readable')), 'danger');
					return fs.exec('/bin/rm', [ '-f', BACKUP_FILE ]).catch(function() {});
				}
				ui.showModal(_('Apply backup?'), [
					E('p', {}, _('The uploaded backup archive appears to be valid and contains the files listed below. Press "Continue" to restore the backup and reboot, or "Cancel" to abort the operation.')),
					E('pre', { 'class': 'backup-files' }, [ r.stdout || '' ]),
					E('div', { 'class': 'right' }, [
						E('button', { 'class': 'btn', 'click': ui.hideModal }, _('Cancel')),
						' ',
						E('button', { 'class': 'btn cbi-button-action important',
							'click': ui.createHandlerFn(self, 'handleRestoreConfirm') }, _('Continue'))
					])
				]);
			});
		});
	},

	handleRestoreConfirm: function(ev) {
		var self = this;
		return fs.exec('/sbin/sysupgrade', [ '--restore-backup', BACKUP_FILE ]).then(function(r) {
			if (r.code !== 0) {
				ui.hideModal();
				ui.addNotification(null, [
					E('p', {}, _('The restore command failed with code %d').format(r.code)),
					r.stderr ? E('pre', {}, [ r.stderr ]) : ''
				], 'danger');
				return;
			}
			ui.showModal(_('Rebooting…'), [ E('p', { 'class': 'spinning' },
				_('The system is rebooting now. If the restored configuration changed the LAN address, you might need to reconnect manually.')) ]);
			return L.resolveDefault(fs.exec('/sbin/reboot'), {}).then(function() {
				return self.reconnect([ window.location.host, DEFAULT_ADDRESS, self.defaultHost() ]);
			});
		});
	},

	handleSysupgrade: function(ev) {
		var self = this;
		return upload(IMAGE_FILE).then(function(reply) {
			if (!reply)
				return;
			return fs.exec('/sbin/sysupgrade', [ '--test', IMAGE_FILE ]).then(function(r) {
				var ok = (r.code === 0),
				    keep = E('input', { 'type': 'checkbox', 'id': 'sysupgrade-keep' }),
				    body = [
					E('p', {}, _('The flash image was uploaded. Below is the checksum and file size listed, compare them with the original file to ensure data integrity. Click "Continue" below to start the flash procedure.')),
					E('ul', {}, [
						E('li', {}, [ E('strong', {}, _('Size')), ': ', '%#mB'.format(reply.size) ]),
						E('li', {}, [ E('strong', {}, _('MD5')), ': ', String(reply.checksum) ]),
						E('li', {}, [ E('strong', {}, _('SHA256')), ': ', String(reply.sha256sum) ])
					]),
					E('p', {}, [ keep, ' ', E('label', { 'for': 'sysupgrade-keep' }, _('Keep settings and retain the current configuration')) ])
				];
				if (!ok)
					body.push(E('p', { 'class': 'alert-message danger sysupgrade-check' }, [
						_('The uploaded image file does not contain a supported format. Make sure that you choose the generic image format for your platform.'),
						r.stderr ? E('pre', {}, [ r.stderr ]) : ''
					]));
				body.push(E('div', { 'class': 'right' }, [
					E('button', { 'class': 'btn', 'click': function() {
						ui.hideModal();
						return fs.exec('/bin/rm', [ '-f', IMAGE_FILE ]).catch(function() {});
					} }, _('Cancel')),
					' ',
					ok ? E('button', { 'class': 'btn cbi-button-action important', 'click': ui.createHandlerFn(self, function() {
						return self.handleSysupgradeConfirm(keep.checked);
					}) }, _('Continue')) : ''
				]));
				ui.showModal(_('Flash image?'), body);
			});
		});
	},

	handleSysupgradeConfirm: function(keep) {
		var self = this;
		ui.showModal(_('Flashing…'), [ E('p', { 'class': 'spinning' },
			_('The system is flashing now. DO NOT POWER OFF THE DEVICE! Wait a few minutes before you try to reconnect. It might be necessary to renew the address of your computer to reach the device again, depending on your settings.')) ]);
		var done = function() {
			return self.reconnect(keep ? [ window.location.host ] : [ DEFAULT_ADDRESS, self.defaultHost() ]);
		};
		/* The router may go down before it answers: only a reply that
		 * reports a failure stops the wait. */
		return fs.exec('/sbin/sysupgrade', keep ? [ IMAGE_FILE ] : [ '-n', IMAGE_FILE ]).then(function(r) {
			if (r.code !== 0) {
				ui.hideModal();
				ui.addNotification(null, [
					E('p', {}, _('The flash command failed with code %d').format(r.code)),
					r.stderr ? E('pre', {}, [ r.stderr ]) : ''
				], 'danger');
				return;
			}
			return done();
		}, done);
	},

	handleMtdDownload: function(hostname, ev) {
		var sel = document.getElementById('mtdblock-choice'),
		    num = sel ? sel.value : null;
		if (!num || !/^\d+$/.test(num))
			return;
		download('cgi-download', {
			sessionid: L.env.sessionid,
			path: '/dev/mtdblock' + num,
			filename: hostname + '.mtd' + num + '.bin'
		});
	},

	render: function(data) {
		var advanced = data[0] === true,
		    mtd = String(data[1] || ''),
		    hostname = data[2] || '',
		    mounts = Array.isArray(data[3]) ? data[3] : [],
		    canReset = /"rootfs_data"/.test(mtd) || mounts.some(function(m) {
			return m.mount == '/' && /^overlayfs:/.test(m.device || '');
		    });

		var sections = [];

		sections.push(E('div', { 'class': 'cbi-section', 'id': 'flash-backup' }, [
			E('h3', {}, _('Backup')),
			E('div', { 'class': 'cbi-section-descr' }, _('Click "Generate archive" to download a tar archive of the current configuration files.')),
			E('div', { 'class': 'cbi-value' }, [
				E('label', { 'class': 'cbi-value-title' }, _('Download backup')),
				E('div', { 'class': 'cbi-value-field' }, [
					E('button', { 'class': 'cbi-button cbi-button-action important', 'id': 'flash-backup-button',
						'click': ui.createHandlerFn(this, 'handleBackup') }, _('Generate archive'))
				])
			])
		]));

		var restore = [
			E('h3', {}, _('Restore')),
			E('div', { 'class': 'cbi-section-descr' }, _('To restore configuration files, you can upload a previously generated backup archive here.'))
		];
		if (canReset)
			restore.push(E('div', { 'class': 'cbi-value' }, [
				E('label', { 'class': 'cbi-value-title' }, _('Reset to defaults')),
				E('div', { 'class': 'cbi-value-field' }, [
					E('button', { 'class': 'cbi-button cbi-button-reset', 'id': 'flash-reset-button',
						'click': ui.createHandlerFn(this, 'handleFactoryReset') }, _('Perform reset'))
				])
			]));
		restore.push(E('div', { 'class': 'cbi-value' }, [
			E('label', { 'class': 'cbi-value-title' }, _('Restore backup')),
			E('div', { 'class': 'cbi-value-field' }, [
				E('button', { 'class': 'cbi-button cbi-button-action important', 'id': 'flash-restore-button',
					'click': ui.createHandlerFn(this, 'handleRestore') }, _('Upload archive...'))
			])
		]));
		sections.push(E('div', { 'class': 'cbi-section', 'id': 'flash-restore' }, restore));

		sections.push(E('div', { 'class': 'cbi-section', 'id': 'flash-sysupgrade' }, [
			E('h3', {}, _('Flash new firmware image')),
			E('div', { 'class': 'cbi-section-descr' }, _('Upload a sysupgrade-compatible image here to replace the running firmware.')),
			E('div', { 'class': 'cbi-value' }, [
				E('label', { 'class': 'cbi-value-title' }, _('Image')),
				E('div', { 'class': 'cbi-value-field' }, [
					E('button', { 'class': 'cbi-button cbi-button-action important', 'id': 'flash-image-button',
						'click': ui.createHandlerFn(this, 'handleSysupgrade') }, _('Flash image...'))
				])
			])
		]));

		var parts = partitions(mtd);
		if (advanced && mtd.trim() !== '') {
			sections.push(E('div', { 'class': 'cbi-section', 'id': 'flash-mtdblock' }, [
				E('h3', {}, _('Save mtdblock contents')),
				E('div', { 'class': 'cbi-section-descr' },
					_('Click ') + '"' + _('Save mtdblock') + '"' + _(' to download specified mtdblock file. (NOTE: THIS FEATURE IS FOR PROFESSIONALS! )')),
				E('div', { 'class': 'cbi-value' }, [
					E('label', { 'class': 'cbi-value-title', 'for': 'mtdblock-choice' }, _('Choose mtdblock')),
					E('div', { 'class': 'cbi-value-field' }, [
						E('select', { 'class': 'cbi-input-select', 'id': 'mtdblock-choice' }, parts.map(function(p) {
							return E('option', { 'value': p.num }, [ p.name ]);
						}))
					])
				]),
				E('div', { 'class': 'cbi-value' }, [
					E('label', { 'class': 'cbi-value-title' }, _('Download mtdblock')),
					E('div', { 'class': 'cbi-value-field' }, [
						E('button', { 'class': 'cbi-button cbi-button-action important', 'id': 'mtdblock-download',
							'click': ui.createHandlerFn(this, 'handleMtdDownload', hostname) }, _('Save mtdblock'))
					])
				])
			]));
		}

		return E('div', { 'class': 'cbi-map', 'id': 'cbi-flash' }, [
			E('h2', {}, _('Backup / Flash Firmware'))
		].concat(sections));
	},

	handleSaveApply: null,
	handleSave: null
});
