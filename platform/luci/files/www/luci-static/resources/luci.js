/*
 * The client framework of the web interface: classes, the module loader,
 * requests, the poller, element helpers, text formatting and the page
 * environment. A page creates it once with `L = new LuCI(env)`; modules are
 * loaded with L.require('name') from <resource>/name.js and declare their
 * own dependencies with leading 'require other' strings.
 */
(function(window, document, undefined) {
'use strict';

/* ---------------------------------------------------------------- classes */

var hasOwn = Object.prototype.hasOwnProperty;

function toArray(a, offset) {
	return Array.prototype.slice.call(a || [], offset || 0);
}

/* The base class. Subclasses come from extend(); a constructor runs the
 * instance's __init__ with the constructor's arguments. */
var Class = function() {};

Class.extend = function(properties) {
	var parent = this,
	    ctor = function() {
		if (!(this instanceof ctor))
			throw new TypeError('Constructor must not be called without "new"');
		if (typeof this.__init__ == 'function')
			this.__init__.apply(this, arguments);
	};

	ctor.prototype = Object.create(parent.prototype);
	Object.defineProperty(ctor.prototype, 'constructor', { value: ctor, writable: true });

	for (var key in properties)
		if (hasOwn.call(properties, key))
			Object.defineProperty(ctor.prototype, key,
				Object.getOwnPropertyDescriptor(properties, key));

	for (var skey in parent)
		if (hasOwn.call(parent, skey))
			ctor[skey] = parent[skey];

	ctor.displayName = properties && properties.__name__ || 'Class';
	return ctor;
};

Class.singleton = function(properties /*, ctorargs... */) {
	return this.extend(properties).instantiate(toArray(arguments, 1));
};

Class.instantiate = function(args) {
	return new (Function.prototype.bind.apply(this, [null].concat(toArray(args))))();
};

Class.isSubclass = function(cls) {
	return typeof cls == 'function' && (cls === this || cls.prototype instanceof this);
};

Class.prototype = {
	/* The arguments from offset on, with extra values put in front. */
	varargs: function(args, offset /*, extra... */) {
		return toArray(arguments, 2).concat(toArray(args, offset));
	},

	/* The parent class's value of key, as seen from the method running now.
	 * With callArgs (an array or arguments object) the parent's method is
	 * called with them and its result returned. */
	super: function(key, callArgs) {
		var owners = [], proto = Object.getPrototypeOf(this);

		for (; proto; proto = Object.getPrototypeOf(proto))
			if (hasOwn.call(proto, key))
				owners.push(proto);

		var depths = this.__superdepth__ || (Object.defineProperty(this, '__superdepth__',
			{ value: {}, writable: true }), this.__superdepth__);
		var depth = depths[key] || 0,
		    owner = owners[depth + 1];

		if (arguments.length < 2)
			return owner ? owner[key] : undefined;

		if (!owner || typeof owner[key] != 'function')
			throw new ReferenceError(key + ' is not a function in the parent class');

		depths[key] = depth + 1;
		try {
			return owner[key].apply(this, toArray(callArgs));
		}
		finally {
			depths[key] = depth;
		}
	},

	toString: function() {
		var s = '[' + (this.constructor.displayName || 'Class') + ']', keys = [];
		for (var k in this)
			if (hasOwn.call(this, k) && k.charAt(0) != '_')
				keys.push(k + '=' + this[k]);
		return s + (keys.length ? ' { ' + keys.join(', ') + ' }' : '');
	}
};

/* ------------------------------------------------------------------ text */

/* English interface: a text translates to itself. */
window._ = function(text) { return text; };
window.N_ = function(n, singular, plural) { return n == 1 ? singular : plural; };

var htmlEscapes = { '&': '&#38;', '<': '&#60;', '>': '&#62;', '"': '&#34;', "'": '&#39;' };

function escapeHTML(s) {
	return String(s).replace(/[&<>"']/g, function(c) { return htmlEscapes[c]; });
}

function formatDuration(secs) {
	var s = Math.max(0, Math.floor(+secs || 0)),
	    d = Math.floor(s / 86400), h = Math.floor(s / 3600) % 24,
	    m = Math.floor(s / 60) % 60, out = [];
	s %= 60;
	if (d) out.push(d + 'd');
	if (d || h) out.push(h + 'h');
	if (d || h || m) out.push(m + 'm');
	out.push(s + 's');
	return out.join(' ');
}

function formatUnits(n, prec, base) {
	var units = ['', 'K', 'M', 'G', 'T', 'P', 'E'], i = 0;
	n = +n || 0;
	while (Math.abs(n) >= base && i < units.length - 1) {
		n /= base;
		i++;
	}
	return n.toFixed(prec) + ' ' + units[i];
}

/* printf-like formatting: %s %d %i %f %x %X %o %c %h (HTML-escaped) %q
 * (quoted for a shell) %t (duration in seconds) %m (value with K, M, ...
 * units of 1000, or 1024 with the # flag) and %%; flags - + 0 blank #,
 * width and precision as in C. */
function format(fmt, args) {
	var argi = 0;

	return String(fmt).replace(/%([-+ 0#]*)(\d+)?(?:\.(\d+))?([sdifxXochqtm%])/g,
	function(all, flags, width, prec, conv) {
		if (conv == '%')
			return '%';

		var arg = args[argi++], s, pad = ' ', num;

		switch (conv) {
		case 's':
			s = (arg == null) ? '' : String(arg);
			if (prec != null) s = s.substr(0, +prec);
			break;
		case 'd':
		case 'i':
			num = Math.trunc(+arg || 0);
			s = String(Math.abs(num));
			if (prec != null) while (s.length < +prec) s = '0' + s;
			s = (num < 0 ? '-' : flags.indexOf('+') >= 0 ? '+' : flags.indexOf(' ') >= 0 ? ' ' : '') + s;
			break;
		case 'f':
			num = +arg || 0;
			s = Math.abs(num).toFixed(prec != null ? +prec : 6);
			s = (num < 0 ? '-' : flags.indexOf('+') >= 0 ? '+' : '') + s;
			break;
		case 'x': case 'X': case 'o':
			num = Math.trunc(+arg || 0);
			s = (num >>> 0).toString(conv == 'o' ? 8 : 16);
			if (conv == 'X') s = s.toUpperCase();
			if (flags.indexOf('#') >= 0 && num) s = (conv == 'o' ? '0' : conv == 'x' ? '0x' : '0X') + s;
			break;
		case 'c':
			s = String.fromCharCode(+arg || 0);
			break;
		case 'h':
			s = escapeHTML(arg == null ? '' : arg);
			break;
		case 'q':
			s = "'" + String(arg == null ? '' : arg).replace(/'/g, "'\\''") + "'";
			break;
		case 't':
			s = formatDuration(arg);
			break;
		case 'm':
			s = formatUnits(arg, prec != null ? +prec : 2, flags.indexOf('#') >= 0 ? 1024 : 1000);
			break;
		}

		if (width != null && s.length < +width) {
			var left = flags.indexOf('-') >= 0;
			if (flags.indexOf('0') >= 0 && !left && /[dixXof]/.test(conv)) {
				var sign = /^[-+ ]/.test(s) ? s.charAt(0) : '';
				s = s.substr(sign.length);
				while (s.length + sign.length < +width) s = '0' + s;
				s = sign + s;
			}
			else {
				while (s.length < +width) s = left ? s + pad : pad + s;
			}
		}
		return s;
	});
}

String.prototype.format = function() { return format(this, arguments); };

/* ------------------------------------------------------------- elements */

function isNode(e) { return e != null && typeof e == 'object' && typeof e.nodeType == 'number'; }

var dom = Class.singleton({
	__name__: 'LuCI.dom',

	elem: function(e) { return isNode(e); },

	/* A node from markup: the first element of the parsed text. */
	parse: function(html) {
		var t = document.createElement('template');
		t.innerHTML = String(html).trim();
		return t.content.firstChild;
	},

	matches: function(node, selector) {
		return isNode(node) && node.nodeType == 1 && node.matches(selector);
	},

	parent: function(node, selector) {
		for (node = node && node.parentNode; node && node.nodeType == 1; node = node.parentNode)
			if (node.matches(selector))
				return node;
		return null;
	},

	/* Appends children: nodes as they are, arrays one by one, functions
	 * called with the node, anything else as text. Never markup. */
	append: function(node, children) {
		if (!isNode(node))
			return null;
		if (Array.isArray(children)) {
			for (var i = 0; i < children.length; i++)
				this.append(node, children[i]);
			return node.lastChild;
		}
		if (typeof children == 'function')
			return this.append(node, children(node));
		if (isNode(children))
			return node.appendChild(children);
		if (children != null)
			return node.appendChild(document.createTextNode(String(children)));
		return null;
	},

	content: function(node, children) {
		if (!isNode(node))
			return null;
		var cinst = this.findClassInstance(node);
		while (node.firstChild)
			node.removeChild(node.firstChild);
		if (cinst)
			this.bindClassInstance(node, cinst);
		this.append(node, children);
		return node.lastChild;
	},

	/* Attributes: functions become event listeners (name = event), objects
	 * are stored as JSON, null and undefined are left out. */
	attr: function(node, key, val) {
		if (!isNode(node))
			return;
		var attrs = key;
		if (typeof key != 'object') {
			attrs = {};
			attrs[key] = val;
		}
		for (var k in attrs) {
			var v = attrs[k];
			if (v == null)
				continue;
			if (typeof v == 'function')
				node.addEventListener(k, v);
			else if (typeof v == 'object')
				node.setAttribute(k, JSON.stringify(v));
			else
				node.setAttribute(k, v);
		}
	},

	/* Builds an element. html is a tag name or markup "<tag ...>"; with
	 * markup the parsed element is taken as it is (page code only). */
	create: function(html, attrs, children) {
		var node;
		if (Array.isArray(html)) {
			node = document.createDocumentFragment();
			this.append(node, html);
			return node;
		}
		if (isNode(html))
			node = html;
		else if (/^<[\s\S]+>$/.test(String(html).trim()))
			node = this.parse(html);
		else
			node = document.createElement(html);

		if (attrs !== undefined && (Array.isArray(attrs) || isNode(attrs) || typeof attrs != 'object' || attrs === null)) {
			children = attrs;
			attrs = null;
		}
		if (attrs)
			this.attr(node, attrs);
		this.append(node, children);
		return node;
	},

	data: function(node, key, val) {
		if (!node) return null;
		var store = node.__luci_data__ || (node.__luci_data__ = {});
		if (arguments.length > 2) {
			if (val === null) delete store[key];
			else store[key] = val;
		}
		return arguments.length > 1 ? store[key] : store;
	},

	bindClassInstance: function(node, inst) { this.data(node, '_class', inst); },

	findClassInstance: function(node) {
		for (; node; node = node.parentNode) {
			var inst = node.__luci_data__ && node.__luci_data__._class;
			if (inst)
				return inst;
		}
		return null;
	},

	callClassMethod: function(node, method /*, args... */) {
		var inst = this.findClassInstance(node);
		if (inst == null || typeof inst[method] != 'function')
			return null;
		return inst[method].apply(inst, toArray(arguments, 2));
	},

	isEmpty: function(node, ignoreFn) {
		for (var c = node && node.firstElementChild; c; c = c.nextElementSibling)
			if (!c.classList.contains('hidden') && (!ignoreFn || !ignoreFn(c)))
				return false;
		return true;
	}
});

var E = function() { return dom.create.apply(dom, arguments); };

/* ------------------------------------------------------------- requests */

var Headers = Class.extend({
	__init__: function(xhr) {
		var h = this.headers = {};
		String(xhr.getAllResponseHeaders()).split(/\r?\n/).forEach(function(line) {
			var m = line.match(/^([^:]+):\s*(.*)$/);
			if (m) h[m[1].trim().toLowerCase()] = m[2].trim();
		});
	},
	has: function(name) { return hasOwn.call(this.headers, String(name).toLowerCase()); },
	get: function(name) { var k = String(name).toLowerCase(); return hasOwn.call(this.headers, k) ? this.headers[k] : null; }
});

var Response = Class.extend({
	__init__: function(xhr, url, duration, headers, content) {
		this.ok = xhr.status >= 200 && xhr.status <= 299;
		this.status = xhr.status;
		this.statusText = xhr.statusText;
		this.headers = headers || new Headers(xhr);
		this.duration = duration;
		this.url = url;
		this.xhr = xhr;
		this.responseText = content != null ? content : xhr.responseText;
	},
	text: function() { return this.responseText; },
	json: function() {
		if (this.responseJSON === undefined)
			this.responseJSON = JSON.parse(this.responseText);
		return this.responseJSON;
	}
});

function requestError(name, msg) {
	var e = new Error(msg);
	e.name = name;
	return e;
}

var Request = Class.singleton({
	__name__: 'LuCI.request',

	interceptors: [],

	expandURL: function(url) {
		if (/^(?:[a-z]+:)?\/\//i.test(url))
			return url;
		if (url.charAt(0) != '/')
			url = L.env.scriptname + '/' + url;
		return url;
	},

	/* request(url, {method, query, content, headers, timeout, responseType})
	 * -> Promise of a Response; network errors and time-outs reject. */
	request: function(target, options) {
		var opt = Object.assign({ method: 'GET' }, options),
		    url = this.expandURL(target),
		    self = this;

		if (opt.query) {
			var q = Object.keys(opt.query).map(function(k) {
				return encodeURIComponent(k) + '=' + encodeURIComponent(opt.query[k]);
			}).join('&');
			if (q) url += (url.indexOf('?') >= 0 ? '&' : '?') + q;
		}

		return new Promise(function(resolve, reject) {
			var xhr = new XMLHttpRequest(), start = Date.now(), body = null;

			xhr.open(opt.method, url, true);
			if (opt.timeout) xhr.timeout = opt.timeout;
			if (opt.responseType) xhr.responseType = opt.responseType;

			var headers = Object.assign({}, opt.headers);
			if (opt.content != null) {
				if (typeof opt.content == 'object' && !(opt.content instanceof FormData) && !(opt.content instanceof Blob)) {
					body = JSON.stringify(opt.content);
					if (!headers['Content-Type']) headers['Content-Type'] = 'application/json';
				}
				else {
					body = opt.content;
				}
			}
			for (var h in headers)
				xhr.setRequestHeader(h, headers[h]);

			xhr.onload = function() {
				var res = new Response(xhr, url, Date.now() - start, null,
					xhr.responseType && xhr.responseType != 'text' ? '' : null);
				Promise.all(self.interceptors.map(function(fn) { return fn(res); }))
					.then(function() { resolve(res); }, reject);
			};
			xhr.onerror = function() { reject(requestError('NetworkError', 'XHR request to ' + url + ' failed')); };
			xhr.ontimeout = function() { reject(requestError('TimeoutError', 'XHR request to ' + url + ' timed out')); };
			xhr.onabort = function() { reject(requestError('AbortError', 'XHR request to ' + url + ' aborted')); };
			xhr.send(body);
		});
	},

	get: function(url, options) {
		return this.request(url, Object.assign({}, options, { method: 'GET' }));
	},

	post: function(url, data, options) {
		return this.request(url, Object.assign({}, options, { method: 'POST', content: data }));
	},

	addInterceptor: function(fn) {
		if (typeof fn == 'function') this.interceptors.push(fn);
		return fn;
	},

	removeInterceptor: function(fn) {
		var n = this.interceptors.length;
		this.interceptors = this.interceptors.filter(function(f) { return f !== fn; });
		return this.interceptors.length < n;
	},

	/* Repeated requests through the poller: callback(response, json, duration). */
	poll: {
		add: function(interval, url, options, callback) {
			var fn = function() {
				return Request.request(url, options).then(function(res) {
					var json = null;
					try { json = res.json(); } catch (e) {}
					if (callback) callback(res, json, res.duration);
				}, function() {});
			};
			fn.__poll_url__ = url;
			return Poll.add(fn, interval, true);
		},
		remove: function(fn) { return Poll.remove(fn); },
		start: function() { return Poll.start(); },
		stop: function() { return Poll.stop(); },
		active: function() { return Poll.active(); }
	}
});

/* --------------------------------------------------------------- poller */

/* Functions run at their interval (seconds; the page's poll interval when
 * none is given) while the poller runs. A function that returns a promise
 * runs again only after that promise settled: runs never overlap, and a
 * slow run just lets the next due times pass. */
var Poll = Class.singleton({
	__name__: 'LuCI.poll',

	__init__: function() {
		this.queue = [];
		this.running = false;
	},

	add: function(fn, interval, immediate) {
		if (typeof fn != 'function')
			throw new TypeError('Invalid poll function');
		if (interval == null || !(+interval > 0))
			interval = L.env.pollinterval || 5;
		for (var i = 0; i < this.queue.length; i++)
			if (this.queue[i].fn === fn)
				return false;

		var e = { fn: fn, interval: +interval * 1000, busy: false, timer: null, due: 0 };
		this.queue.push(e);
		e.due = Date.now() + (immediate ? 0 : e.interval);
		if (this.running)
			this.schedule(e);
		else
			this.start();
		return true;
	},

	remove: function(fn) {
		var n = this.queue.length;
		this.queue = this.queue.filter(function(e) {
			if (e.fn !== fn) return true;
			window.clearTimeout(e.timer);
			e.removed = true;
			return false;
		});
		if (!this.queue.length)
			this.stop();
		return this.queue.length < n;
	},

	schedule: function(e) {
		var self = this;
		window.clearTimeout(e.timer);
		e.timer = window.setTimeout(function() { self.step(e); }, Math.max(0, e.due - Date.now()));
	},

	step: function(e) {
		var self = this;
		e.timer = null;
		if (!this.running || e.removed || e.busy)
			return;
		e.busy = true;
		var started = Date.now();
		var done = function() {
			e.busy = false;
			var now = Date.now(), next = started + e.interval;
			if (next <= now)
				next = now + e.interval - ((now - started) % e.interval);
			e.due = next;
			if (self.running && !e.removed)
				self.schedule(e);
		};
		var res;
		try { res = e.fn(); }
		catch (err) { window.console && console.error(err); }
		Promise.resolve(res).then(done, function(err) {
			window.console && console.error(err);
			done();
		});
	},

	start: function() {
		if (this.running || !this.queue.length)
			return false;
		this.running = true;
		var now = Date.now();
		for (var i = 0; i < this.queue.length; i++) {
			var e = this.queue[i];
			if (e.due < now) e.due = now + e.interval;
			if (!e.busy) this.schedule(e);
		}
		document.dispatchEvent(new CustomEvent('poll-start'));
		return true;
	},

	stop: function() {
		if (!this.running)
			return false;
		this.running = false;
		for (var i = 0; i < this.queue.length; i++) {
			window.clearTimeout(this.queue[i].timer);
			this.queue[i].timer = null;
		}
		document.dispatchEvent(new CustomEvent('poll-stop'));
		return true;
	},

	active: function() { return this.running; }
});

/* ----------------------------------------------------------------- views */

/* A page's view: load() gathers data, render(data) returns the content
 * put into #view; handleSave, handleSaveApply and handleReset drive the
 * footer buttons (set one to null to drop its button). */
var View = Class.extend({
	__name__: 'LuCI.view',

	__init__: function() {
		var self = this, vp = document.getElementById('view');
		dom.content(vp, E('div', { 'class': 'spinning' }, _('Loading view…')));
		return L.ready()
			.then(function() { return self.load(); })
			.then(function(data) { return self.render(data); })
			.then(function(nodes) {
				var vp = document.getElementById('view');
				dom.content(vp, nodes);
				dom.append(vp, self.addFooter());
				vp.dispatchEvent(new CustomEvent('view-rendered', { bubbles: true }));
			})
			.catch(function(err) { L.error(err); });
	},

	load: function() {},
	render: function() {},

	handleSave: function(ev) {
		var tasks = [];
		document.getElementById('maincontent').querySelectorAll('.cbi-map').forEach(function(map) {
			tasks.push(dom.callClassMethod(map, 'save'));
		});
		return Promise.all(tasks);
	},

	handleSaveApply: function(ev, mode) {
		return this.handleSave(ev).then(function() {
			return L.ui.changes.apply(mode == '0' ? false : true);
		});
	},

	handleReset: function(ev) {
		var tasks = [];
		document.getElementById('maincontent').querySelectorAll('.cbi-map').forEach(function(map) {
			tasks.push(dom.callClassMethod(map, 'reset'));
		});
		return Promise.all(tasks);
	},

	addFooter: function() {
		var footer = E('div', { 'class': 'cbi-page-actions' }), self = this;
		var button = function(cls, label, fn) {
			return E('button', {
				'class': 'cbi-button ' + cls,
				'click': L.ui.createHandlerFn(self, fn)
			}, label);
		};
		if (this.handleSaveApply)
			footer.appendChild(button('cbi-button-apply', _('Save & Apply'), 'handleSaveApply'));
		if (this.handleSave)
			footer.appendChild(button('cbi-button-save', _('Save'), 'handleSave'));
		if (this.handleReset)
			footer.appendChild(button('cbi-button-reset', _('Reset'), 'handleReset'));
		return footer.firstChild ? footer : null;
	}
});

/* ---------------------------------------------------------------- loader */

var builtins = {};

var LuCI = Class.extend({
	__name__: 'LuCI',

	__init__: function(env) {
		this.env = Object.assign({
			sessionid: '00000000000000000000000000000000',
			token: null,
			ubuspath: '/ubus/',
			resource: '/luci-static/resources',
			media: '/luci-static/bootstrap',
			pollinterval: 5,
			requestpath: [],
			dispatchpath: [],
			nodespec: {},
			scriptname: '/cgi-bin/luci',
			documentroot: '/www',
			apply_rollback: 90,
			apply_holdoff: 4,
			apply_timeout: 5,
			apply_display: 1.5
		}, env);
		if (!(+this.env.pollinterval > 0))
			this.env.pollinterval = 5;

		window.L = this;
		this.Class = Class;
		this.dom = dom;
		this.Request = Request;
		this.Poll = Poll;
		this.view = View;
		this.Headers = Headers;
		this.Response = Response;
		this.loaded = {};
		builtins = { baseclass: Class, dom: dom, poll: Poll, request: Request, view: View, L: this };

		var self = this;
		this.initPromise = new Promise(function(resolve) {
			if (document.readyState == 'loading')
				document.addEventListener('DOMContentLoaded', resolve);
			else
				resolve();
		}).then(function() {
			return self.require('ui');
		}).then(function(ui) {
			self.ui = ui;
			return ui.init();
		}).then(function() {
			document.dispatchEvent(new CustomEvent('luci-loaded'));
		}).catch(function(err) {
			self.error(err);
		});
	},

	/* Resolves once the page is parsed, the ui module set up and the
	 * luci-loaded event sent. */
	ready: function() { return this.initPromise; },

	/* Loads module name (dots become directories) -> Promise of its value:
	 * a module returning a class yields one instance of it. */
	require: function(name, from) {
		var self = this, chain = from || [];

		if (hasOwn.call(builtins, name))
			return Promise.resolve(builtins[name]);
		if (!/^[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*$/.test(name))
			return Promise.reject(new TypeError('Invalid module name "' + name + '"'));
		if (chain.indexOf(name) >= 0)
			return Promise.reject(new Error('Circular dependency: ' + chain.concat(name).join(' -> ')));
		if (this.loaded[name])
			return this.loaded[name];

		var url = this.resource(name.replace(/\./g, '/') + '.js');

		this.loaded[name] = this.probeSystemFeatures().then(function() {
			return Request.get(url, { headers: { 'Accept': 'application/javascript, */*' } });
		})
		.then(function(res) {
			if (!res.ok)
				throw new Error('Unable to load module "' + name + '" (' + url + '): HTTP ' + res.status);

			var source = res.text(), deps = [], as = [], rest = source, m,
			    directive = /^\s*(?:\/\/[^\n]*(?:\n|$)|\/\*[\s\S]*?\*\/|'([^'\n]*)'\s*;?|"([^"\n]*)"\s*;?)/;

			while ((m = directive.exec(rest)) != null) {
				rest = rest.substr(m[0].length);
				var d = (m[1] != null ? m[1] : m[2]);
				if (d == null) continue;
				var r = d.match(/^require\s+([A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*)(?:\s+as\s+([A-Za-z_$][A-Za-z0-9_$]*))?\s*$/);
				if (r) {
					deps.push(r[1]);
					as.push(r[2] || r[1].replace(/^.*\./, '').replace(/[^A-Za-z0-9_$]/g, '_'));
				}
			}

			return Promise.all(deps.map(function(d) {
				return self.require(d, chain.concat(name));
			})).then(function(values) {
				var fn;
				try {
					fn = new Function(as.join(','), source + '\n//# sourceURL=' + location.origin + url);
				}
				catch (err) {
					throw new SyntaxError('Syntax error in module "' + name + '": ' + err.message);
				}
				var result = fn.apply(self, values);
				if (Class.isSubclass(result))
					result = result.instantiate([]);
				return result;
			});
		});

		return this.loaded[name];
	},

	/* The router's features (`luci` `getFeatures`: ipv6, firewall, ...),
	 * asked once per page, before the first module loads: {} for a page
	 * without a session, or when the call fails. */
	probeSystemFeatures: function() {
		var self = this, sid = this.env.sessionid;
		if (this.featuresPromise)
			return this.featuresPromise;
		if (!sid || /^0+$/.test(sid))
			this.featuresPromise = Promise.resolve({});
		else
			this.featuresPromise = Request.post(this.env.ubuspath, {
				jsonrpc: '2.0', id: 0, method: 'call', params: [ sid, 'luci', 'getFeatures', {} ]
			}, { timeout: 20000 }).then(function(res) {
				var r = res.json();
				return (r && Array.isArray(r.result) && r.result[0] === 0 && self.isObject(r.result[1])) ? r.result[1] : {};
			}).catch(function() { return {}; });
		this.featuresPromise = this.featuresPromise.then(function(f) {
			self.sysFeatures = f;
			return f;
		});
		return this.featuresPromise;
	},

	/* Whether the router has the feature (once modules load, the probe has
	 * answered). */
	hasSystemFeature: function(name) {
		var f = this.sysFeatures || {};
		return f[name] != null && f[name] !== false;
	},

	/* Value of promise, or def when it fails. */
	resolveDefault: function(promise, def) {
		return Promise.resolve(promise).catch(function() { return def; });
	},

	path: function(prefix, parts) {
		var url = [prefix || ''];
		for (var i = 0; i < parts.length; i++) {
			var p = String(parts[i] == null ? '' : parts[i]);
			var ok = p.split('/').every(function(seg) {
				return /^[A-Za-z0-9_.%,;:=@~+-]+$/.test(seg) && seg != '.' && seg != '..';
			});
			if (ok)
				url.push('/', p);
		}
		if (url.length === 1)
			url.push('/');
		return url.join('');
	},

	url: function() { return this.path(this.env.scriptname, arguments); },
	resource: function() { return this.path(this.env.resource, arguments); },
	media: function() { return this.path(this.env.media, arguments); },
	location: function() { return this.path(this.env.scriptname, this.env.requestpath); },

	isObject: function(v) { return v != null && typeof v == 'object'; },

	sortedKeys: function(obj, key, sorttype) {
		if (obj == null || typeof obj != 'object') return [];
		return Object.keys(obj).map(function(k) {
			var v = key ? obj[k][key] : k;
			if (sorttype == 'addr') v = String(v).replace(/\d+/g, function(n) { return ('00000' + n).substr(-5); });
			else if (sorttype == 'num') v = +v;
			return [k, v];
		}).sort(function(a, b) {
			return a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0;
		}).map(function(e) { return e[0]; });
	},

	toArray: function(v) {
		if (v == null) return [];
		if (Array.isArray(v)) return v;
		if (typeof v == 'object') return [v];
		var s = String(v).trim();
		return s === '' ? [] : s.split(/\s+/);
	},

	/* Fills node with label and value pairs from the flat list items
	 * [label, value, ...]: each pair on its own line as label, colon, blank,
	 * value; pairs whose value is null or undefined are left out. Values
	 * go in as text unless they are nodes. */
	itemlist: function(node, items, separators) {
		var children = [], seps = Array.isArray(separators) ? separators : [separators || E('br')], n = 0;
		for (var i = 0; i + 1 < items.length; i += 2) {
			if (items[i + 1] === null || items[i + 1] === undefined)
				continue;
			if (n > 0) {
				var sep = seps[(n - 1) % seps.length];
				children.push(isNode(sep) ? sep.cloneNode(true) : sep);
			}
			children.push(E('span', { 'class': 'nowrap' }, [
				items[i] != null && items[i] !== '' ? E('strong', {}, items[i] + ':') : '',
				items[i] != null && items[i] !== '' ? ' ' : '',
				items[i + 1]
			]));
			n++;
		}
		dom.content(node, children);
		return node;
	},

	/* Legacy: poll(interval, url, args, callback(xhr, json, duration), post). */
	poll: function(interval, url, args, cb, post) {
		var opts = { method: 'GET', query: args };
		if (post)
			opts = { method: 'POST', content: new URLSearchParams(args || {}).toString(),
				headers: { 'Content-Type': 'application/x-www-form-urlencoded' } };
		return Request.poll.add(interval, url, opts, function(res, json, duration) {
			if (cb) cb(res.xhr, json, duration);
		});
	},

	stop: function(fn) { return Poll.remove(fn); },
	halt: function() { return Poll.stop(); },
	run: function() { return Poll.start(); },

	get: function(url, args, cb) {
		return Request.get(url, { query: args }).then(function(res) {
			var json = null;
			try { json = res.json(); } catch (e) {}
			if (cb) cb(res.xhr, json, res.duration);
			return res;
		});
	},

	post: function(url, args, cb) {
		var fd = new URLSearchParams();
		for (var k in args || {}) fd.append(k, args[k]);
		return Request.request(url, {
			method: 'POST', content: fd.toString(),
			headers: { 'Content-Type': 'application/x-www-form-urlencoded' }
		}).then(function(res) {
			var json = null;
			try { json = res.json(); } catch (e) {}
			if (cb) cb(res.xhr, json, res.duration);
			return res;
		});
	},

	/* Shows an error in the view area (as text) and logs it. */
	error: function(type, fmt /*, ... */) {
		var err = type;
		if (!(type instanceof Error)) {
			err = new Error(fmt != null ? format(fmt, toArray(arguments, 2)) : String(type));
			err.name = (fmt != null ? type : 'Error');
		}
		if (window.console) console.error(err);
		var vp = document.getElementById('view') || document.getElementById('maincontent') || document.body;
		if (vp)
			dom.content(vp, E('div', { 'class': 'alert-message error' }, [
				E('h4', {}, _('Error') + ': ' + (err.name || 'Error')),
				E('pre', {}, err.message)
			]));
		return err;
	},

	format: format,
	escapeHTML: escapeHTML,
	formatDuration: formatDuration,
	dom: dom,
	E: E,
	Class: Class,
	fspath: function() { return this.env.documentroot + this.resource.apply(this, arguments); }
});

LuCI.Class = Class;
LuCI.dom = dom;
window.LuCI = LuCI;
window.E = E;

})(window, document);
