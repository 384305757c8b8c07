'use strict';
'require baseclass';
'require rpc';

/*
 * The configuration store as the page sees it: packages loaded through the
 * RPC daemon's `uci` object, changed locally, then staged in the session
 * (save) and committed (apply, with rollback and confirm).
 */

var callLoad = rpc.declare({ object: 'uci', method: 'get', params: ['config'], expect: { values: {} } }),
    callAdd = rpc.declare({ object: 'uci', method: 'add', params: ['config', 'type', 'name', 'values'], expect: { section: '' } }),
    callSet = rpc.declare({ object: 'uci', method: 'set', params: ['config', 'section', 'values'] }),
    callDelete = rpc.declare({ object: 'uci', method: 'delete', params: ['config', 'section', 'options'] }),
    callChanges = rpc.declare({ object: 'uci', method: 'changes', params: ['config'], expect: { changes: {} } }),
    callRevert = rpc.declare({ object: 'uci', method: 'revert', params: ['config'] }),
    callApply = rpc.declare({ object: 'uci', method: 'apply', params: ['timeout', 'rollback'] }),
    callConfirm = rpc.declare({ object: 'uci', method: 'confirm' }),
    callRollback = rpc.declare({ object: 'uci', method: 'rollback' });

function isEmpty(v) {
	return v == null || v === '' || (Array.isArray(v) && v.length == 0);
}

function clone(v) {
	return Array.isArray(v) ? v.slice() : v;
}

return baseclass.extend({
	__name__: 'LuCI.uci',

	__init__: function() {
		this.state = { values: {}, creates: {}, changes: {}, deletes: {}, reorder: {} };
		this.loaded = {};
		this.seq = 0;
	},

	/* A new section id for package conf, unused so far. */
	createSID: function(conf) {
		var sid;
		do {
			sid = 'new' + Math.random().toString(16).substr(2, 6);
		} while (this.exists(conf, sid));
		return sid;
	},

	exists: function(conf, sid) {
		var v = this.state.values[conf], c = this.state.creates[conf];
		return !!((v && v[sid]) || (c && c[sid]));
	},

	/* "@type[n]" (n < 0 counts from the end) -> the section's id. */
	resolveSID: function(conf, sid) {
		if (typeof sid != 'string')
			return sid;
		var m = sid.match(/^@([A-Za-z0-9_-]+)\[(-?[0-9]+)\]$/);
		if (!m)
			return sid;
		var list = this.sections(conf, m[1]), n = +m[2];
		var s = list[n >= 0 ? n : list.length + n];
		return s ? s['.name'] : null;
	},

	load: function(packages) {
		var self = this, list = Array.isArray(packages) ? packages : [packages], tasks = [], names = [];

		list.forEach(function(conf) {
			if (!self.loaded[conf]) {
				self.loaded[conf] = callLoad(conf).then(function(values) {
					self.state.values[conf] = values || {};
					return conf;
				}, function(err) {
					delete self.loaded[conf];
					throw err;
				});
			}
			tasks.push(self.loaded[conf]);
			names.push(conf);
		});

		return Promise.all(tasks).then(function() { return names; });
	},

	unload: function(packages) {
		var self = this;
		(Array.isArray(packages) ? packages : [packages]).forEach(function(conf) {
			delete self.state.values[conf];
			delete self.state.creates[conf];
			delete self.state.changes[conf];
			delete self.state.deletes[conf];
			delete self.state.reorder[conf];
			delete self.loaded[conf];
		});
	},

	/* Adds a section of type; name makes a named one. -> its id */
	add: function(conf, type, name) {
		var c = this.state.creates[conf] || (this.state.creates[conf] = {}),
		    sid = name || this.createSID(conf);
		c[sid] = {
			'.type': type,
			'.name': sid,
			'.create': name,
			'.anonymous': !name,
			'.index': 1000 + this.seq++
		};
		if (this.state.deletes[conf])
			delete this.state.deletes[conf][sid];
		return sid;
	},

	remove: function(conf, sid) {
		sid = this.resolveSID(conf, sid);
		var c = this.state.creates[conf], n = this.state.changes[conf];
		if (c && c[sid]) {
			delete c[sid];
		}
		else {
			var d = this.state.deletes[conf] || (this.state.deletes[conf] = {});
			d[sid] = true;
		}
		if (n) delete n[sid];
	},

	/* Sections of conf (of type, when given) in file order; with cb, each
	 * is passed to cb(section, id). -> the list */
	sections: function(conf, type, cb) {
		var out = [], v = this.state.values[conf] || {}, c = this.state.creates[conf] || {},
		    d = this.state.deletes[conf] || {}, self = this;

		Object.keys(v).forEach(function(sid) {
			if (!d[sid] && (!type || v[sid]['.type'] == type))
				out.push(self.merged(conf, sid, v[sid]));
		});
		Object.keys(c).forEach(function(sid) {
			if (!type || c[sid]['.type'] == type)
				out.push(self.merged(conf, sid, c[sid]));
		});
		out.sort(function(a, b) { return a['.index'] - b['.index']; });
		if (typeof cb == 'function')
			out.forEach(function(s) { cb.call(self, s, s['.name']); });
		return out;
	},

	merged: function(conf, sid, base) {
		var s = Object.assign({}, base), n = this.state.changes[conf] && this.state.changes[conf][sid];
		for (var opt in n || {}) {
			if (n[opt] === null) delete s[opt];
			else s[opt] = clone(n[opt]);
		}
		if (s['.index'] == null)
			s['.index'] = 0;
		return s;
	},

	/* The value of an option, or with opt left out the whole section. */
	get: function(conf, sid, opt) {
		sid = this.resolveSID(conf, sid);
		if (sid == null)
			return null;

		var v = this.state.values[conf], c = this.state.creates[conf], d = this.state.deletes[conf],
		    base = (c && c[sid]) || (!(d && d[sid]) && v && v[sid]) || null;

		if (!base)
			return null;
		if (opt == null)
			return this.merged(conf, sid, base);

		var n = this.state.changes[conf] && this.state.changes[conf][sid];
		if (n && n.hasOwnProperty(opt))
			return n[opt] === null ? null : clone(n[opt]);
		return base.hasOwnProperty(opt) ? clone(base[opt]) : null;
	},

	/* Sets an option; an empty value removes it. */
	set: function(conf, sid, opt, val) {
		sid = this.resolveSID(conf, sid);
		if (sid == null || opt == null || opt.charAt(0) == '.')
			return;
		if (isEmpty(val))
			return this.unset(conf, sid, opt);
		if (!this.get(conf, sid))
			return;
		if (typeof val != 'string' && !Array.isArray(val))
			val = String(val);
		var n = this.state.changes[conf] || (this.state.changes[conf] = {});
		(n[sid] || (n[sid] = {}))[opt] = clone(val);
	},

	unset: function(conf, sid, opt) {
		sid = this.resolveSID(conf, sid);
		if (sid == null || !this.get(conf, sid))
			return;
		var n = this.state.changes[conf] || (this.state.changes[conf] = {});
		(n[sid] || (n[sid] = {}))[opt] = null;
	},

	get_first: function(conf, type, opt) {
		var s = this.sections(conf, type)[0];
		if (!s)
			return null;
		return opt == null ? s : (s.hasOwnProperty(opt) ? clone(s[opt]) : null);
	},

	set_first: function(conf, type, opt, val) {
		var s = this.sections(conf, type)[0];
		if (s)
			this.set(conf, s['.name'], opt, val);
	},

	unset_first: function(conf, type, opt) {
		var s = this.sections(conf, type)[0];
		if (s)
			this.unset(conf, s['.name'], opt);
	},

	/* Packages with local changes not yet staged. */
	dirtyPackages: function() {
		var st = this.state, seen = {};
		['creates', 'changes', 'deletes'].forEach(function(k) {
			for (var conf in st[k])
				if (Object.keys(st[k][conf]).length)
					seen[conf] = true;
		});
		return Object.keys(seen);
	},

	/* Stages the local changes in the session; reloads the changed
	 * packages. -> the list of changed package names */
	save: function() {
		var self = this, st = this.state, packages = this.dirtyPackages(), seq = Promise.resolve();

		packages.forEach(function(conf) {
			var deletes = st.deletes[conf] || {}, creates = st.creates[conf] || {}, changes = st.changes[conf] || {},
			    map = {};

			Object.keys(deletes).forEach(function(sid) {
				seq = seq.then(function() { return callDelete(conf, sid); });
			});

			Object.keys(creates).sort(function(a, b) {
				return creates[a]['.index'] - creates[b]['.index'];
			}).forEach(function(sid) {
				var values = {}, n = changes[sid] || {};
				for (var opt in n)
					if (n[opt] !== null) values[opt] = n[opt];
				seq = seq.then(function() {
					return callAdd(conf, creates[sid]['.type'], creates[sid]['.create'] || undefined, values);
				}).then(function(realsid) { map[sid] = realsid || sid; });
			});

			Object.keys(changes).forEach(function(sid) {
				if (creates[sid])
					return;
				var values = {}, unset = [], n = changes[sid];
				for (var opt in n) {
					if (n[opt] === null) unset.push(opt);
					else values[opt] = n[opt];
				}
				if (Object.keys(values).length)
					seq = seq.then(function() { return callSet(conf, sid, values); });
				if (unset.length)
					seq = seq.then(function() { return callDelete(conf, sid, unset); });
			});
		});

		return seq.then(function() {
			self.unload(packages);
			return packages.length ? self.load(packages) : [];
		}).then(function() { return packages; });
	},

	/* Commits the session's staged changes. With rollback (the default) the
	 * router restores the previous state unless confirm() arrives within
	 * timeout seconds. */
	apply: function(timeout, rollback) {
		if (rollback === undefined) rollback = true;
		return callApply(rollback ? (timeout || L.env.apply_rollback || 90) : undefined, !!rollback);
	},

	confirm: function() { return callConfirm(); },
	rollback: function() { return callRollback(); },

	/* The session's staged changes: {package: [[op, sid, opt, value], ...]}. */
	changes: function(conf) { return callChanges(conf); },

	revert: function(packages) {
		var self = this, list = Array.isArray(packages) ? packages : [packages];
		return Promise.all(list.map(function(conf) { return callRevert(conf); }))
			.then(function() { self.unload(list); });
	}
});
