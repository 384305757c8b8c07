'use strict';
'require baseclass';
'require rpc';
'require uci';

/*
 * The network model: the interfaces of the `network` package with their
 * protocols and the network daemon's view of them. The protocols come from
 * the daemon (`network` `get_proto_handlers`); for each, the module
 * protocol/<name>.js is loaded when there is one, and registers the
 * protocol's class with registerProtocol(). The state of the interfaces is
 * the daemon's `network.interface` `dump`.
 */

var callProtoHandlers = rpc.declare({ object: 'network', method: 'get_proto_handlers', expect: { '': {} } }),
    callInterfaceDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

var protocols = {},
    virtualPatterns = [],
    lastDump = [],
    state = null;

function loadState(refresh) {
	if (state && !refresh)
		return state;
	state = Promise.all([
		uci.load('network'),
		L.resolveDefault(callProtoHandlers(), {}),
		L.resolveDefault(callInterfaceDump(), [])
	]).then(function(r) {
		var handlers = r[1] || {};
		return Promise.all(Object.keys(handlers).sort().map(function(name) {
			if (protocols[name] || !/^[A-Za-z0-9_-]+$/.test(name))
				return null;
			return L.require('protocol.' + name).catch(function() { return null; });
		})).then(function() {
			lastDump = Array.isArray(r[2]) ? r[2] : [];
			return { handlers: handlers, ifaces: lastDump };
		});
	});
	return state;
}

function prefixToMask(bits) {
	if (!(bits >= 0 && bits <= 32)) return null;
	var m = bits ? (~0 << (32 - bits)) >>> 0 : 0;
	return [m >>> 24, (m >>> 16) & 255, (m >>> 8) & 255, m & 255].join('.');
}

function maskToPrefix(mask) {
	var o = String(mask).split('.').map(Number);
	if (o.length != 4 || o.some(function(x) { return !(x >= 0 && x <= 255); })) return null;
	var m = ((o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3]) >>> 0, n = 0;
	while (n < 32 && (m & (0x80000000 >>> n))) n++;
	return (n ? (~0 << (32 - n)) >>> 0 : 0) === m ? n : null;
}

/* An interface (a section of type interface) with its protocol. */
var Protocol = baseclass.extend({
	__name__: 'LuCI.network.Protocol',

	__init__: function(name) {
		this.sid = name;
	},

	status: function() {
		var ifaces = this.dump || [];
		for (var i = 0; i < ifaces.length; i++)
			if (ifaces[i]['interface'] == this.sid)
				return ifaces[i];
		return null;
	},

	_ubus: function(field) {
		var st = this.status();
		return st ? (field ? st[field] : st) : null;
	},

	get: function(opt) { return uci.get('network', this.sid, opt); },
	set: function(opt, val) { return uci.set('network', this.sid, opt, val); },

	getName: function() { return this.sid; },
	getProtocol: function() { return this.proto || null; },
	getI18n: function() { return this.getProtocol() || _('Unknown'); },
	getType: function() { return this.get('type'); },
	getOpkgPackage: function() { return null; },
	isFloating: function() { return false; },
	isVirtual: function() { return false; },
	isInstalled: function() { return true; },
	isBridge: function() { return !this.isVirtual() && this.getType() == 'bridge'; },
	isDynamic: function() { return false; },
	isCreateable: function(ifname) { return Promise.resolve(null); },

	/* The network device: the daemon's l3_device while up, else the
	 * configured one. */
	getIfname: function() {
		var dev = this._ubus('l3_device') || this._ubus('device');
		if (dev)
			return dev;
		if (this.isBridge())
			return 'br-' + this.sid;
		var ifn = L.toArray(this.get('ifname'))[0];
		return ifn || null;
	},

	getDevices: function() {
		if (this.isVirtual())
			return null;
		return L.toArray(this.get('ifname'));
	},

	getDevice: function() {
		var d = this.getDevices();
		return d && d.length ? d[0] : this.getIfname();
	},

	containsDevice: function(ifname) {
		var devs = this.getDevices();
		if (devs && devs.indexOf(ifname) >= 0)
			return true;
		return ifname != null && ifname === this.getIfname();
	},

	isUp: function() { return this._ubus('up') === true; },
	isPending: function() { return this._ubus('pending') === true; },
	isAvailable: function() { return this._ubus('available') !== false; },
	getUptime: function() { return this.isUp() ? (+this._ubus('uptime') || 0) : 0; },
	getErrors: function() { return (this._ubus('errors') || []).map(function(e) { return e.code; }); },

	getIPAddrs: function() {
		return (this._ubus('ipv4-address') || []).map(function(a) { return a.address + '/' + a.mask; });
	},

	getIPAddr: function() {
		var a = (this._ubus('ipv4-address') || [])[0];
		return a ? a.address : null;
	},

	getNetmask: function() {
		var a = (this._ubus('ipv4-address') || [])[0];
		return a ? prefixToMask(a.mask) : null;
	},

	getGatewayAddr: function() {
		var routes = this._ubus('route') || [];
		for (var i = 0; i < routes.length; i++)
			if (routes[i].target == '0.0.0.0' && routes[i].mask == 0)
				return routes[i].nexthop || null;
		return null;
	},

	getDNSAddrs: function() { return (this._ubus('dns-server') || []).slice(); },

	getIP6Addrs: function() {
		return (this._ubus('ipv6-address') || []).map(function(a) { return a.address + '/' + a.mask; });
	},

	/* Adds the protocol's fields to the interface dialog's section s, in
	 * its tabs "general" and "advanced". */
	renderFormOptions: function(s) {}
});

return baseclass.extend({
	__name__: 'LuCI.network',

	Protocol: Protocol,
	prefixToMask: prefixToMask,
	maskToPrefix: maskToPrefix,

	/* Registers the class of protocol name: methods override Protocol's.
	 * -> the class */
	registerProtocol: function(name, methods) {
		var cls = Protocol.extend(Object.assign({
			getI18n: function() { return name; },
			getProtocol: function() { return name; }
		}, methods, { proto: name }));
		protocols[name] = cls;
		return cls;
	},

	/* Device names matching pattern belong to an interface (PPP and
	 * similar links) and are no network devices of their own. */
	registerPatternVirtual: function(pattern) {
		virtualPatterns.push(pattern instanceof RegExp ? pattern : new RegExp(pattern));
	},

	isVirtualIfname: function(ifname) {
		return virtualPatterns.some(function(p) { return p.test(ifname); });
	},

	flushCache: function() {
		state = null;
		uci.unload('network');
		return loadState(true);
	},

	/* The daemon's protocols: {name: {no_device, immediate, config}}. */
	getProtocolHandlers: function() {
		return loadState().then(function(st) { return st.handlers; });
	},

	/* The protocol object of name for interface netname (a sample one
	 * without netname); null when no module registered it. */
	getProtocol: function(name, netname) {
		var cls = protocols[name];
		if (!cls)
			return null;
		var p = new cls(netname || '__dummy__');
		p.dump = lastDump;
		return p;
	},

	getProtocols: function() {
		var self = this;
		return loadState().then(function() {
			return Object.keys(protocols).sort().map(function(n) { return self.getProtocol(n); });
		});
	},

	instantiate: function(sid, st) {
		var proto = uci.get('network', sid, 'proto'),
		    cls = protocols[proto] || Protocol,
		    p = new cls(sid);
		if (!protocols[proto])
			p.proto = proto;
		p.dump = st.ifaces;
		return p;
	},

	getNetwork: function(name) {
		var self = this;
		return loadState().then(function(st) {
			var s = uci.get('network', name);
			return (s && s['.type'] == 'interface') ? self.instantiate(name, st) : null;
		});
	},

	/* Every interface but loopback, by name. */
	getNetworks: function() {
		var self = this;
		return loadState().then(function(st) {
			return uci.sections('network', 'interface').filter(function(s) {
				return s['.name'] != 'loopback';
			}).map(function(s) {
				return self.instantiate(s['.name'], st);
			}).sort(function(a, b) {
				return a.getName() < b.getName() ? -1 : a.getName() > b.getName() ? 1 : 0;
			});
		});
	},

	/* Network devices named by the interfaces (not the virtual ones). */
	getDevices: function() {
		var self = this;
		return this.getNetworks().then(function(nets) {
			var seen = {};
			nets.forEach(function(n) {
				(n.getDevices() || []).concat(n.isUp() ? [n.getIfname()] : []).forEach(function(d) {
					if (d && !self.isVirtualIfname(d)) seen[d] = true;
				});
			});
			return Object.keys(seen).sort();
		});
	},

	/* The interface dialog of network name: a form over its section with
	 * the tabs "general" (General Settings) and "advanced" (Advanced
	 * Settings), the protocol's name, then the protocol's own fields.
	 * -> Promise of the form's Map (render() it, save() it). */
	createInterfaceForm: function(name) {
		var self = this;
		return Promise.all([ L.require('form'), this.getNetwork(name), this.getProtocols() ]).then(function(r) {
			var form = r[0], net = r[1], protos = r[2];
			if (!net)
				throw new Error('No such interface: ' + name);
			var m = new form.Map('network'),
			    s = m.section(form.NamedSection, name, 'interface', _('Interfaces') + ' » ' + name.toUpperCase());
			s.tab('general', _('General Settings'));
			s.tab('advanced', _('Advanced Settings'));
			s.addremove = false;
			var o = s.taboption('general', form.ListValue, 'proto', _('Protocol'));
			protos.forEach(function(p) { o.value(p.getProtocol(), p.getI18n()); });
			if (net.getProtocol() && o.keylist.indexOf(net.getProtocol()) < 0)
				o.value(net.getProtocol(), net.getProtocol());
			o.readonly = true;
			net.renderFormOptions(s);
			m.network = net;
			return m;
		});
	}
});
