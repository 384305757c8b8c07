'use strict';
'require baseclass';

/*
 * Browser-side checks of form fields by datatype expression, such as
 * "range(1,32)", "or(ipaddr,'%config')" or "list(netmask)". Arguments are
 * split at commas and parentheses; a backslash takes the next character
 * literally, quotes are stripped and numbers converted. An expression that
 * names a datatype unknown here is not checked at all: the server checks it
 * when the form is submitted.
 */

function isIPv4(s) {
	var m = String(s).match(/^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/);
	return !!m && m.slice(1).every(function(o) { return +o <= 255 && !/^0\d/.test(o); });
}

function parseIPv4(s) {
	return isIPv4(s) ? s.split('.').map(Number) : null;
}

function isIPv6(s) {
	s = String(s);
	if (!/^[0-9A-Fa-f:.]+$/.test(s) || s.indexOf(':') < 0)
		return false;
	var words = 8, m = s.match(/^(.*:)(\d+\.\d+\.\d+\.\d+)$/);
	if (m) {
		if (!isIPv4(m[2])) return false;
		s = m[1] + '0';
		words = 7;
	}
	var halves = s.split('::');
	if (halves.length > 2) return false;
	var count = 0, ok = true;
	halves.forEach(function(h) {
		if (h === '') return;
		h.split(':').forEach(function(w) {
			if (!/^[0-9A-Fa-f]{1,4}$/.test(w)) ok = false;
			count++;
		});
	});
	return ok && (halves.length == 2 ? count < words : count == words);
}

function isMask4(s) {
	var o = parseIPv4(s);
	if (!o) return false;
	var bits = ((o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3]) >>> 0;
	var inv = (~bits) >>> 0;
	return ((inv + 1) & inv) === 0;
}

function prefixOk(p, max) {
	return /^\d{1,3}$/.test(p) && +p <= max;
}

function isHostname(s, strict) {
	s = String(s);
	if (s.length >= 254) return false;
	if (strict && s.charAt(0) == '_') return false;
	return /^[A-Za-z_]+$/.test(s) ||
		(/^[A-Za-z0-9_][A-Za-z0-9_.-]*[A-Za-z0-9]$/.test(s) && /[^0-9.]/.test(s)) ||
		(/^[A-Za-z0-9_]$/.test(s) && /[^0-9.]/.test(s));
}

function num(s) {
	return /^\s*-?(\d+\.?\d*|\.\d+)\s*$/.test(String(s)) ? +s : NaN;
}

/* type name -> [check(value, args...), description(args...)]; checks of the
 * combinators get compiled sub-expressions as their arguments. */
var types = {
	integer: [function(v) { return /^-?\d+$/.test(v); }, function() { return _('integer'); }],
	uinteger: [function(v) { return /^\d+$/.test(v); }, function() { return _('positive integer value'); }],
	float: [function(v) { return !isNaN(num(v)); }, function() { return _('decimal value'); }],
	ufloat: [function(v) { return !isNaN(num(v)) && num(v) >= 0; }, function() { return _('positive decimal value'); }],
	ipaddr: [function(v) { return types.ip4addr[0](v) || types.ip6addr[0](v); }, function() { return _('valid IP address'); }],
	ip4addr: [function(v, nomask) {
		var m = String(v).match(/^([^/]+)(?:\/(.+))?$/);
		if (!m || !isIPv4(m[1])) return false;
		if (m[2] == null) return true;
		return !nomask && (prefixOk(m[2], 32) || isMask4(m[2]));
	}, function() { return _('valid IPv4 address'); }],
	ip6addr: [function(v, nomask) {
		var m = String(v).match(/^([^/]+)(?:\/(.+))?$/);
		if (!m || !isIPv6(m[1])) return false;
		return m[2] == null || (!nomask && prefixOk(m[2], 128));
	}, function() { return _('valid IPv6 address'); }],
	ip4prefix: [function(v) { return prefixOk(v, 32); }, function() { return _('valid IPv4 prefix value (0-32)'); }],
	ip6prefix: [function(v) { return prefixOk(v, 128); }, function() { return _('valid IPv6 prefix value (0-128)'); }],
	cidr4: [function(v) {
		var m = String(v).match(/^([^/]+)\/(\d+)$/);
		return !!m && isIPv4(m[1]) && prefixOk(m[2], 32);
	}, function() { return _('valid IPv4 CIDR'); }],
	cidr6: [function(v) {
		var m = String(v).match(/^([^/]+)\/(\d+)$/);
		return !!m && isIPv6(m[1]) && prefixOk(m[2], 128);
	}, function() { return _('valid IPv6 CIDR'); }],
	cidr: [function(v) { return types.cidr4[0](v) || types.cidr6[0](v); }, function() { return _('valid IPv4 or IPv6 CIDR'); }],
	ipmask4: [function(v) {
		var m = String(v).match(/^([^/]+)(?:\/(.+))?$/);
		return !!m && isIPv4(m[1]) && (m[2] == null || prefixOk(m[2], 32) || isMask4(m[2]));
	}, function() { return _('valid network in address/netmask notation'); }],
	ipmask6: [function(v) { return types.ip6addr[0](v); }, function() { return _('valid IPv6 network in address/netmask notation'); }],
	ipmask: [function(v) { return types.ipmask4[0](v) || types.ipmask6[0](v); }, function() { return _('valid network in address/netmask notation'); }],
	netmask4: [function(v) { return isMask4(v); }, function() { return _('valid IPv4 netmask'); }],
	host: [function(v, ipv4only) {
		return isHostname(v) || (ipv4only == 1 ? types.ip4addr[0](v) : types.ipaddr[0](v));
	}, function() { return _('valid hostname or IP address'); }],
	hostname: [function(v, strict) { return isHostname(v, strict); }, function() { return _('valid hostname'); }],
	network: [function(v) { return types.uciname[0](v) || isHostname(v); }, function() { return _('valid UCI identifier, hostname or IP address'); }],
	port: [function(v) { return /^\d+$/.test(v) && +v <= 65535; }, function() { return _('valid port value'); }],
	portrange: [function(v) {
		var m = String(v).match(/^(\d+)(?:-(\d+))?$/);
		return !!m && +m[1] <= 65535 && (m[2] == null || (+m[2] <= 65535 && +m[1] <= +m[2]));
	}, function() { return _('valid port or port range (port1-port2)'); }],
	macaddr: [function(v) { return /^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$/.test(v); }, function() { return _('valid MAC address'); }],
	hostport: [function(v, ipv4only) {
		var m = String(v).match(/^([^:]+):(\d+)$/);
		return !!m && types.host[0](m[1], ipv4only) && +m[2] <= 65535;
	}, function() { return _('valid host:port'); }],
	uciname: [function(v) { return /^[A-Za-z0-9_]+$/.test(v); }, function() { return _('valid UCI identifier'); }],
	hexstring: [function(v) { return /^([0-9A-Fa-f]{2})+$/.test(v); }, function() { return _('hexadecimal encoded value'); }],
	hex: [function(v, maxbytes) {
		var m = String(v).match(/^0x([0-9A-Fa-f]+)$/);
		return !!m && (!maxbytes || m[1].length <= 2 * maxbytes);
	}, function() { return _('hexadecimal value'); }],
	base64: [function(v) { return /^[A-Za-z0-9+/]*={0,2}$/.test(v) && String(v).length % 4 == 0; }, function() { return _('valid base64 encoded value'); }],
	string: [function() { return true; }, function() { return _('string'); }],
	bool: [function(v) { return /^(1|0|yes|no|on|off|true|false)$/.test(v); }, function() { return _('boolean value'); }],
	directory: [function() { return true; }, function() { return _('valid directory'); }],
	file: [function() { return true; }, function() { return _('valid file'); }],
	device: [function() { return true; }, function() { return _('valid device'); }],
	phonedigit: [function(v) { return /^[0-9*#!.]+$/.test(v); }, function() { return _('valid phone digit (0-9, "*", "#", "!" or ".")'); }],
	timehhmmss: [function(v) { return /^[0-6][0-9]:[0-6][0-9]:[0-6][0-9]$/.test(v); }, function() { return _('valid time (HH:MM:SS)'); }],
	dateyyyymmdd: [function(v) {
		var m = String(v).match(/^(\d\d\d\d)-(\d\d)-(\d\d)$/);
		if (!m) return false;
		var d = new Date(+m[1], +m[2] - 1, +m[3]);
		return d.getFullYear() == +m[1] && d.getMonth() == +m[2] - 1 && d.getDate() == +m[3];
	}, function() { return _('valid date (YYYY-MM-DD)'); }],
	wpakey: [function(v) {
		v = String(v);
		return v.length == 64 ? /^[0-9A-Fa-f]+$/.test(v) : (v.length >= 8 && v.length <= 63);
	}, function() { return _('valid WPA key'); }],
	range: [function(v, min, max) {
		var n = num(v);
		return !isNaN(n) && n >= min && n <= max;
	}, function(min, max) { return _('value between %f and %f').format(min, max).replace(/\.0+\b/g, ''); }],
	min: [function(v, min) { var n = num(v); return !isNaN(n) && n >= min; },
		function(min) { return _('value greater or equal to %s').format(min); }],
	max: [function(v, max) { var n = num(v); return !isNaN(n) && n <= max; },
		function(max) { return _('value smaller or equal to %s').format(max); }],
	length: [function(v, len) { return String(v).length == len; },
		function(len) { return _('value with %d characters').format(len); }],
	rangelength: [function(v, min, max) { var l = String(v).length; return l >= min && l <= max; },
		function(min, max) { return _('value between %d and %d characters').format(min, max); }],
	minlength: [function(v, min) { return String(v).length >= min; },
		function(min) { return _('value with at least %d characters').format(min); }],
	maxlength: [function(v, max) { return String(v).length <= max; },
		function(max) { return _('value with at most %d characters').format(max); }],

	or: [function(v) {
		for (var i = 1; i < arguments.length; i++)
			if (arguments[i].check(v)) return true;
		return false;
	}, function() {
		return Array.prototype.map.call(arguments, function(a) { return a.describe(); }).join(' ' + _('or') + ' ');
	}],
	and: [function(v) {
		for (var i = 1; i < arguments.length; i++)
			if (!arguments[i].check(v)) return false;
		return true;
	}, function() {
		return Array.prototype.map.call(arguments, function(a) { return a.describe(); }).join(' ' + _('and') + ' ');
	}],
	neg: [function(v, sub) { return sub.check(String(v).replace(/^\s*!\s*/, '')); },
		function(sub) { return sub.describe(); }],
	list: [function(v, sub) {
		var items = String(v).match(/[^\s]+/g) || [];
		for (var i = 0; i < items.length; i++)
			if (!sub.check(items[i])) return false;
		return true;
	}, function(sub) { return _('list of %s').format(sub.describe()); }]
};

var combinators = { or: true, and: true, neg: true, list: true };

/* Splits an expression into calls: [{name, args: [call | number | text]}].
 * Returns null when it cannot be read. */
function parse(code) {
	var pos = 0, s = String(code);

	function word() {
		var out = '', quoted = false, quote = null;
		while (pos < s.length) {
			var c = s.charAt(pos);
			if (c == '\\' && pos + 1 < s.length) {
				out += s.charAt(pos + 1);
				pos += 2;
				continue;
			}
			if (quote) {
				if (c == quote) quote = null;
				else out += c;
				pos++;
				continue;
			}
			if (c == '"' || c == "'") {
				quote = c;
				quoted = true;
				pos++;
				continue;
			}
			if (c == ',' || c == '(' || c == ')')
				break;
			out += c;
			pos++;
		}
		if (quote) throw new SyntaxError('unterminated quote');
		return { text: quoted ? out : out.trim(), quoted: quoted };
	}

	function item() {
		var w = word();
		if (s.charAt(pos) == '(') {
			pos++;
			var args = [];
			if (s.charAt(pos) == ')') {
				pos++;
				return { name: w.text, args: args };
			}
			for (;;) {
				args.push(item());
				var c = s.charAt(pos++);
				if (c == ')') break;
				if (c != ',') throw new SyntaxError('expected , or )');
			}
			return { name: w.text, args: args };
		}
		if (!w.quoted && /^-?(\d+\.?\d*|\.\d+)$/.test(w.text))
			return +w.text;
		if (!w.quoted && /^[A-Za-z_][A-Za-z0-9_]*$/.test(w.text))
			return { name: w.text, args: [], bare: true };
		return w.text;
	}

	try {
		var tree = item();
		if (pos < s.length) return null;
		return tree;
	}
	catch (e) {
		return null;
	}
}

/* A compiled expression: {check(value), describe()}, or null when any
 * datatype in it is unknown here. */
function compile(tree) {
	if (tree == null || typeof tree != 'object' || !tree.name || !types.hasOwnProperty(tree.name))
		return null;

	var t = types[tree.name], args = [];
	for (var i = 0; i < tree.args.length; i++) {
		var a = tree.args[i];
		if (combinators[tree.name]) {
			if (typeof a == 'string' && a !== '') {
				/* a quoted text inside a combinator stands for itself */
				args.push((function(lit) {
					return { check: function(v) { return String(v) === lit; }, describe: function() { return '"' + lit + '"'; } };
				})(a));
				continue;
			}
			var sub = compile(a);
			if (!sub) return null;
			args.push(sub);
		}
		else {
			args.push(typeof a == 'object' && a.bare ? a.name : a);
		}
	}

	return {
		check: function(v) { return !!t[0].apply(null, [v].concat(args)); },
		describe: function() { return t[1].apply(null, args); }
	};
}

var Validator = baseclass.extend({
	__name__: 'Validation',

	/* field: the input element; type: a datatype expression or null;
	 * optional: an empty value passes; vfunc(value): an extra check that
	 * returns true or an error text. */
	__init__: function(field, type, optional, vfunc, validatorFactory) {
		this.field = field;
		this.optional = optional;
		this.vfunc = vfunc;
		this.vstack = null;
		this.known = true;
		this.error = null;
		if (type != null && type !== '') {
			this.vstack = compile(parse(type));
			this.known = !!this.vstack;
		}
	},

	/* Runs the checks; marks the field and returns whether it passed. */
	validate: function() {
		var value = (this.field.form || this.field.tagName) ? this.field.value : this.field.getValue ? this.field.getValue() : '',
		    err = null;

		/* A list (dynamic lists, multiple choices) is checked item by item. */
		var items = (Array.isArray(value) ? value : [ value ]).map(function(v) {
			return v == null ? '' : String(v);
		}).filter(function(v) { return v !== ''; });
		value = items.join(' ');

		if (!items.length) {
			if (!this.optional)
				err = _('non-empty value');
		}
		else if (this.vstack && !items.every(function(v) { return this.vstack.check(v); }, this)) {
			err = this.vstack.describe();
		}

		if (!err && typeof this.vfunc == 'function') {
			var r = this.vfunc(value);
			if (r !== true && r != null && r !== undefined)
				err = String(r === false ? _('valid value') : r);
		}

		this.error = err ? _('Expecting: %s').format(err) : null;
		this.mark();
		return !err;
	},

	mark: function() {
		var f = this.field;
		if (!f || !f.classList)
			return;
		if (this.error) {
			f.classList.add('cbi-input-invalid');
			f.setAttribute('data-tooltip', this.error);
			f.setAttribute('title', this.error);
		}
		else {
			f.classList.remove('cbi-input-invalid');
			f.removeAttribute('data-tooltip');
			f.removeAttribute('title');
		}
		f.dispatchEvent(new CustomEvent(this.error ? 'validation-failure' : 'validation-success',
			{ bubbles: true, detail: { message: this.error } }));
	}
});

return baseclass.extend({
	__name__: 'LuCI.validation',

	types: types,
	parse: parse,
	compile: compile,
	Validator: Validator,

	/* Whether expr names only datatypes known here. */
	known: function(expr) { return !!compile(parse(expr)); },

	/* Checks value against expr: true, false, or null for an expression
	 * that is not checked here. */
	check: function(expr, value) {
		var c = compile(parse(expr));
		return c ? c.check(value) : null;
	},

	create: function(field, type, optional, vfunc) {
		return new Validator(field, type, optional, vfunc);
	}
});
