'use strict';
'require baseclass';
'require dom';
'require ui';
'require uci';

/*
 * Configuration forms built in the browser: a Map binds sections of a
 * package, sections hold options (fields). A field shows its stored value
 * (or its default), is checked by its datatype, is shown only while its
 * dependencies hold, and on save writes a changed value, removes an
 * emptied or hidden one. Save stages the changes in the session; Save &
 * Apply commits them with rollback.
 *
 * Field ids: the field's widget is "cbid.<package>.<section>.<option>",
 * its row "cbi-<package>-<section>-<option>".
 */

function isEqual(a, b) {
	if (Array.isArray(a) || Array.isArray(b)) {
		a = L.toArray(a);
		b = L.toArray(b);
		return a.length == b.length && a.every(function(v, i) { return String(v) === String(b[i]); });
	}
	return (a == null ? '' : String(a)) === (b == null ? '' : String(b));
}

function renderText(parent, text, allowMarkup) {
	if (text == null || text === '')
		return null;
	if (dom.elem(text))
		return parent.appendChild(text);
	if (allowMarkup && /<[a-z][\s\S]*>/i.test(String(text))) {
		var t = document.createElement('template');
		t.innerHTML = String(text);
		return parent.appendChild(t.content);
	}
	return parent.appendChild(document.createTextNode(String(text)));
}

/* A form action that failed on a field's check: the field's message. */
function notifyError(err) {
	ui.addNotification(null, E('p', {}, err && err.message ? err.message : String(err)), 'danger');
}

var CBIAbstractElement = baseclass.extend({
	__name__: 'CBIAbstractElement',

	__init__: function(title, description) {
		this.title = title || '';
		this.description = description || '';
		this.children = [];
	},

	append: function(obj) { this.children.push(obj); },

	parse: function() {
		return Promise.all(this.children.map(function(c) { return c.parse(); }));
	},

	render: function() { L.error('InternalError', 'Not implemented'); },

	loadChildren: function(/* ... */) {
		var args = arguments;
		return Promise.all(this.children.map(function(c) {
			return c.load ? c.load.apply(c, args) : null;
		}));
	},

	renderChildren: function(tab_name /*, ... */) {
		var args = this.varargs(arguments, 1), tasks = [], index = 0;
		this.children.forEach(function(c) {
			if (tab_name === null || c.tab === tab_name) {
				var a = [index++].concat(args);
				tasks.push(c.render.apply(c, a));
			}
		});
		return Promise.all(tasks);
	},

	stripTags: function(s) {
		if (typeof s == 'string' && !/[<>]/.test(s))
			return s;
		var t = document.createElement('div');
		t.innerHTML = String(s == null ? '' : s);
		return t.textContent.trim();
	},

	titleFn: function(attr /*, ... */) {
		var s = this[attr];
		if (typeof s == 'function')
			s = s.apply(this, this.varargs(arguments, 1));
		return s != null && s !== '' ? this.stripTags(String(s)).trim() : null;
	}
});

/* ------------------------------------------------------------------- Map */

var CBIMap = CBIAbstractElement.extend({
	__name__: 'CBI.Map',

	__init__: function(config /*, title, description */) {
		this.super('__init__', this.varargs(arguments, 1));
		this.config = config;
		this.parsechain = [ config ];
		this.data = uci;
	},

	findElements: function(/* ... */) {
		var q = null;
		if (arguments.length == 1) q = arguments[0];
		else if (arguments.length == 2) q = '[%s="%s"]'.format(arguments[0], arguments[1]);
		return this.root ? this.root.querySelectorAll(q) : [];
	},

	findElement: function() {
		var res = this.findElements.apply(this, arguments);
		return res.length ? res[0] : null;
	},

	chain: function(config) {
		if (this.parsechain.indexOf(config) < 0)
			this.parsechain.push(config);
	},

	section: function(cbiClass /*, ... */) {
		if (!CBIAbstractSection.isSubclass(cbiClass))
			throw new TypeError('Class must be a descendent of CBIAbstractSection');
		var obj = cbiClass.instantiate(this.varargs(arguments, 1, this));
		this.append(obj);
		return obj;
	},

	load: function() {
		var self = this;
		return this.data.load(this.parsechain).then(function() { return self.loadChildren(); });
	},

	parse: function() {
		var tasks = [];
		if (this.root)
			this.checkDepends();
		this.children.forEach(function(s) { tasks.push(s.parse()); });
		return Promise.all(tasks);
	},

	/* Writes the fields into the local configuration, calls cb, stages the
	 * changes in the session and shows the form anew. A field that fails
	 * its check rejects the whole save (with a notice unless silent). */
	save: function(cb, silent) {
		var self = this;
		this.checkDepends();
		return this.parse()
			.then(cb)
			.then(function() { return self.data.save(); })
			.then(function() { return self.load(); })
			.then(function() { return self.renderContents(); })
			.then(function() { return L.ui.changes.refresh(); })
			.catch(function(err) {
				if (!silent)
					ui.addNotification(null, E('p', {}, _('Some fields are invalid, cannot save values!') +
						(err && err.message ? ' ' + err.message : '')), 'danger');
				throw err;
			});
	},

	/* Discards local changes and shows the stored values again. */
	reset: function() {
		this.data.unload(this.parsechain);
		var self = this;
		return this.load().then(function() { return self.renderContents(); });
	},

	render: function() {
		var self = this;
		return this.load().then(function() { return self.renderContents(); });
	},

	/* Shows the form again from the local configuration (after a section
	 * was added or removed), keeping what the fields were given. */
	rerender: function() {
		var self = this;
		return this.loadChildren().then(function() { return self.renderContents(); });
	},

	renderContents: function() {
		var mapEl = this.root || (this.root = E('div', {
			'id': 'cbi-' + this.config,
			'class': 'cbi-map'
		}));
		dom.bindClassInstance(mapEl, this);

		var self = this;
		return this.renderChildren(null).then(function(nodes) {
			dom.content(mapEl, null);
			if (self.title) mapEl.appendChild(E('h2', { 'name': 'content' }, self.title));
			if (self.description) renderText(mapEl.appendChild(E('div', { 'class': 'cbi-map-descr' })), self.description, true);
			if (self.tabbed) {
				var panes = nodes.map(function(n, i) {
					var s = self.children[i];
					return E('div', { 'class': 'cbi-map-tabbed', 'data-tab': 'tab-' + i, 'data-tab-title': s.title || ('' + i) }, n);
				});
				var holder = E('div', { 'class': 'cbi-map-tabs', 'data-tab-group': self.config }, panes);
				mapEl.appendChild(holder);
				ui.tabs.initTabGroup(panes);
			}
			else {
				dom.append(mapEl, nodes);
			}
			mapEl.addEventListener('widget-change', self.checkDependsHandler || (self.checkDependsHandler = function() { self.checkDepends(); }));
			mapEl.addEventListener('cbi-dropdown-change', self.checkDependsHandler);
			self.checkDepends();
			return mapEl;
		});
	},

	/* The option object and section id of name: "option" (within the
	 * given section), "section.option" or "package.section.option". */
	lookupOption: function(name, section_id, config_name) {
		var id, elem, sid, inst;
		var parts = String(name).replace(/^cbid\./, '').split('.');
		if (parts.length == 3) { config_name = parts[0]; sid = parts[1]; name = parts[2]; }
		else if (parts.length == 2) { sid = parts[0]; name = parts[1]; }
		else { sid = section_id; name = parts[0]; }
		if (config_name && config_name != this.config) return null;
		for (var i = 0; i < this.children.length; i++) {
			var s = this.children[i];
			for (var j = 0; j < s.children.length; j++)
				if (s.children[j].option == name && s.cfgsections().indexOf(sid) >= 0)
					return [ s.children[j], sid ];
		}
		return null;
	},

	/* Shows the fields whose dependencies hold and hides the others,
	 * until nothing changes. */
	checkDepends: function() {
		for (var round = 0; round < 10; round++) {
			var changed = false;
			this.children.forEach(function(s) {
				s.cfgsections().forEach(function(sid) {
					s.children.forEach(function(o) {
						if (o.hasWidget && !o.hasWidget(sid)) return;
						var want = o.checkDepends(sid);
						if (o.setActive(sid, want)) changed = true;
					});
				});
				if (s.updateTabs) s.updateTabs();
			});
			if (!changed) break;
		}
	},

	isDependencySatisfied: function(depends, config_name, section_id) {
		var self = this;
		if (!depends || !depends.length) return true;
		return depends.some(function(dep) {
			var reverse = !!dep['!reverse'];
			var ok = Object.keys(dep).every(function(key) {
				if (key.charAt(0) == '!') return true;
				var res = self.lookupOption(key, section_id, config_name), want = dep[key];
				var val = null;
				if (res && res[0].isActive(res[1]))
					val = res[0].formvalue(res[1]);
				if (Array.isArray(val)) val = val.join(' ');
				if (want instanceof RegExp) return val != null && want.test(val);
				if (want === true || want === false) return (val != null && val !== '') === want;
				return (val == null ? '' : String(val)) === String(want == null ? '' : want);
			});
			return reverse ? !ok : ok;
		});
	}
});

var CBIJSONMap = CBIMap.extend({
	__name__: 'CBI.JSONMap',

	/* A form over a plain object {section: {option: value}} instead of a
	 * configuration package. */
	__init__: function(data /*, title, description */) {
		this.super('__init__', this.varargs(arguments, 1, 'json'));
		var store = { json: {} }, seq = 0;
		Object.keys(data || {}).forEach(function(sid) {
			var v = data[sid];
			(Array.isArray(v) ? v : [v]).forEach(function(item, i) {
				var name = Array.isArray(v) ? sid + i : sid;
				store.json[name] = Object.assign({ '.name': name, '.type': sid, '.anonymous': Array.isArray(v), '.index': seq++ }, item);
			});
		});
		var fake = Object.create(uci.constructor.prototype);
		fake.state = { values: store, creates: {}, changes: {}, deletes: {}, reorder: {} };
		fake.loaded = { json: Promise.resolve('json') };
		fake.seq = 0;
		fake.load = function() { return Promise.resolve(['json']); };
		fake.unload = function() {};
		fake.save = function() { return Promise.resolve([]); };
		this.data = fake;
	},

	save: function(cb) {
		var self = this;
		return this.parse().then(cb).then(function() { return self.renderContents(); });
	}
});

/* --------------------------------------------------------------- sections */

var CBIAbstractSection = CBIAbstractElement.extend({
	__name__: 'CBIAbstractSection',

	__init__: function(map, sectionType /*, title, description */) {
		this.super('__init__', this.varargs(arguments, 2));
		this.sectiontype = sectionType;
		this.map = map;
		this.config = map.config;
		this.optional = true;
		this.addremove = false;
		this.dynamic = false;
	},

	cfgsections: function() { return []; },

	filter: function(section_id) { return true; },

	uciSections: function() {
		var self = this;
		return this.map.data.sections(this.uciconfig || this.config, this.sectiontype).map(function(s) {
			return s['.name'];
		}).filter(function(sid) { return self.filter(sid); });
	},

	load: function() {
		var self = this, tasks = [];
		this.cfgsections().forEach(function(sid) {
			self.children.forEach(function(o) { tasks.push(o.load ? Promise.resolve(o.load(sid)).then(function(v) { o.cfgvalue(sid, v); }) : null); });
		});
		return Promise.all(tasks);
	},

	parse: function() {
		var self = this, tasks = [];
		this.cfgsections().forEach(function(sid) {
			self.children.forEach(function(o) {
				/* a field never shown (a grid's text cell, a dialog-only
				 * field) keeps its value */
				if (o.hasWidget && !o.hasWidget(sid)) return;
				tasks.push(o.parse(sid));
			});
		});
		return Promise.all(tasks);
	},

	tab: function(name, title, description) {
		if (this.tabs && this.tabs[name])
			throw new Error('Tab already declared');
		this.tabs = this.tabs || {};
		this.tab_names = this.tab_names || [];
		this.tab_names.push(name);
		this.tabs[name] = { title: title, description: description, children: [] };
	},

	option: function(cbiClass /*, ... */) {
		if (!CBIAbstractValue.isSubclass(cbiClass))
			throw new TypeError('Class must be a descendent of CBIAbstractValue');
		var obj = cbiClass.instantiate(this.varargs(arguments, 1, this.map, this));
		this.append(obj);
		return obj;
	},

	taboption: function(tabName /*, ... */) {
		if (!this.tabs || !this.tabs[tabName])
			throw new ReferenceError('Associated tab not declared');
		var obj = this.option.apply(this, this.varargs(arguments, 1));
		obj.tab = tabName;
		this.tabs[tabName].children.push(obj);
		return obj;
	},

	/* The fields of one section (in their tabs, if the section has any). */
	renderUCISection: function(section_id) {
		var self = this, renderTasks = [];

		if (!this.tabs)
			return this.renderOptions(null, section_id).then(function(nodes) { return E('div', {}, nodes); });

		this.tab_names.forEach(function(t) { renderTasks.push(self.renderOptions(t, section_id)); });

		return Promise.all(renderTasks).then(function(nodes) {
			var panes = nodes.map(function(n, i) {
				var t = self.tabs[self.tab_names[i]];
				var pane = E('div', { 'id': 'container.%s.%s.%s'.format(self.config, section_id, self.tab_names[i]),
					'data-tab': self.tab_names[i], 'data-tab-title': t.title || self.tab_names[i] });
				if (t.description) renderText(pane.appendChild(E('div', { 'class': 'cbi-tab-descr' })), t.description, true);
				dom.append(pane, n);
				return pane;
			});
			var box = E('div', { 'class': 'cbi-tabs', 'data-tab-group': '%s.%s'.format(self.config, section_id) }, panes);
			self.tabGroups = self.tabGroups || {};
			self.tabGroups[section_id] = panes;
			ui.tabs.initTabGroup(panes);
			return box;
		});
	},

	updateTabs: function() {
		for (var sid in this.tabGroups || {}) {
			var panes = this.tabGroups[sid], menu = panes[0] && panes[0].previousElementSibling;
			if (menu && menu.classList.contains('cbi-tabmenu')) {
				var active = null;
				panes.forEach(function(p) { if (p.getAttribute('data-tab-active') == 'true') active = p.getAttribute('data-tab'); });
				ui.tabs.switchTab(panes, menu, active);
			}
		}
	},

	renderOptions: function(tab_name, section_id) {
		var in_table = (this instanceof CBITableSection);
		return this.renderChildren(tab_name, section_id, in_table);
	}
});

var CBITypedSection = CBIAbstractSection.extend({
	__name__: 'CBI.TypedSection',

	cfgsections: function() { return this.uciSections(); },

	handleAdd: function(ev, name) {
		var self = this;
		return this.map.parse().then(function() {
			self.map.data.add(self.uciconfig || self.config, self.sectiontype, name);
			return self.map.rerender();
		}).catch(notifyError);
	},

	handleRemove: function(section_id, ev) {
		var self = this;
		return this.map.parse().then(function() {
			self.map.data.remove(self.uciconfig || self.config, section_id);
			return self.map.rerender();
		}).catch(notifyError);
	},

	renderSectionAdd: function(extra_class) {
		if (!this.addremove)
			return E([]);
		var self = this,
		    createEl = E('div', { 'class': 'cbi-section-create' }),
		    btn_title = this.titleFn('addbtntitle');

		if (extra_class) createEl.classList.add(extra_class);

		if (this.anonymous) {
			createEl.appendChild(E('button', {
				'class': 'cbi-button cbi-button-add',
				'title': btn_title || _('Add'),
				'click': ui.createHandlerFn(this, 'handleAdd')
			}, btn_title || _('Add')));
		}
		else {
			var nameEl = E('input', { 'type': 'text', 'class': 'cbi-section-create-name' });
			var addBtn = E('button', {
				'class': 'cbi-button cbi-button-add',
				'title': btn_title || _('Add'),
				'disabled': '',
				'click': ui.createHandlerFn(this, function(ev) {
					if (nameEl.classList.contains('cbi-input-invalid'))
						return;
					return this.handleAdd(ev, nameEl.value);
				})
			}, btn_title || _('Add'));
			var check = function() {
				var v = nameEl.value, taken = v !== '' && !!self.map.data.get(self.uciconfig || self.config, v);
				var ok = /^[A-Za-z0-9_]+$/.test(v) && !taken;
				nameEl.classList.toggle('cbi-input-invalid', v !== '' && !ok);
				addBtn.disabled = !ok;
			};
			nameEl.addEventListener('keyup', check);
			nameEl.addEventListener('blur', check);
			createEl.appendChild(nameEl);
			createEl.appendChild(addBtn);
		}
		return createEl;
	},

	renderSectionPlaceholder: function() {
		return E('em', {}, _('This section contains no values yet'));
	},

	renderContents: function(cfgsections, nodes) {
		var section_id = null,
		    config_name = this.uciconfig || this.config,
		    sectionEl = E('div', { 'id': 'cbi-%s-%s'.format(config_name, this.sectiontype), 'class': 'cbi-section' });

		if (this.title) sectionEl.appendChild(E('h3', {}, this.title));
		if (this.description) renderText(sectionEl.appendChild(E('div', { 'class': 'cbi-section-descr' })), this.description, true);

		for (var i = 0; i < nodes.length; i++) {
			var sid = cfgsections[i];
			if (this.addremove)
				sectionEl.appendChild(E('div', { 'class': 'cbi-section-remove right' },
					E('button', { 'class': 'cbi-button cbi-button-remove', 'click': ui.createHandlerFn(this, 'handleRemove', sid) }, _('Delete'))));
			if (!this.anonymous)
				sectionEl.appendChild(E('h3', {}, sid.toUpperCase()));
			sectionEl.appendChild(E('div', { 'class': 'cbi-section-node', 'id': 'cbi-%s-%s'.format(config_name, sid), 'data-section-id': sid }, nodes[i]));
		}

		if (nodes.length == 0)
			sectionEl.appendChild(this.renderSectionPlaceholder());

		sectionEl.appendChild(this.renderSectionAdd());
		dom.bindClassInstance(sectionEl, this);
		return sectionEl;
	},

	render: function() {
		var cfgsections = this.cfgsections(), self = this;
		return Promise.all(cfgsections.map(function(sid) { return self.renderUCISection(sid); }))
			.then(function(nodes) { return self.renderContents(cfgsections, nodes); });
	}
});

var CBITableSection = CBITypedSection.extend({
	__name__: 'CBI.TableSection',

	tab: function() { throw new Error('Tabs are not supported by TableSection'); },

	tableOptions: function() {
		return this.children.filter(function(o) { return !o.modalonly; });
	},

	render: function() {
		var self = this, cfgsections = this.cfgsections();
		var rows = cfgsections.map(function(sid) {
			return Promise.all(self.tableOptions().map(function(o, i) {
				return o.render(i, sid, true);
			})).then(function(cells) { return [sid, cells]; });
		});
		return Promise.all(rows).then(function(rows) { return self.renderContents(cfgsections, rows); });
	},

	renderContents: function(cfgsections, rows) {
		var self = this,
		    config_name = this.uciconfig || this.config,
		    sectionEl = E('div', { 'id': 'cbi-%s-%s'.format(config_name, this.sectiontype), 'class': 'cbi-section cbi-tblsection' }),
		    table = E('table', { 'class': 'table cbi-section-table' });

		if (this.title) sectionEl.appendChild(E('h3', {}, this.title));
		if (this.description) renderText(sectionEl.appendChild(E('div', { 'class': 'cbi-section-descr' })), this.description, true);

		var head = E('tr', { 'class': 'tr table-titles' }), hasDescr = false, descr = E('tr', { 'class': 'tr cbi-section-table-descr' });
		this.tableOptions().forEach(function(o) {
			head.appendChild(E('th', { 'class': 'th cbi-section-table-cell', 'data-widget': o.__name__ }, o.titleFn('title') || ''));
			descr.appendChild(E('th', { 'class': 'th cbi-section-table-cell' }, o.titleFn('description') || ''));
			if (o.description) hasDescr = true;
		});
		if (this.hasActions()) {
			head.appendChild(E('th', { 'class': 'th cbi-section-table-cell cbi-section-actions' }));
			descr.appendChild(E('th', { 'class': 'th cbi-section-table-cell' }));
		}
		table.appendChild(head);
		if (hasDescr) table.appendChild(descr);

		rows.forEach(function(r) {
			var sid = r[0], tr = E('tr', { 'class': 'tr cbi-section-table-row', 'id': 'cbi-%s-%s'.format(config_name, sid), 'data-sid': sid });
			r[1].forEach(function(cell) { tr.appendChild(cell); });
			if (self.hasActions()) tr.appendChild(self.renderRowActions(sid));
			table.appendChild(tr);
		});

		if (!rows.length)
			table.appendChild(E('tr', { 'class': 'tr placeholder' },
				E('td', { 'class': 'td', 'colspan': this.tableOptions().length + 1 }, this.renderSectionPlaceholder())));

		sectionEl.appendChild(table);
		sectionEl.appendChild(this.renderSectionAdd('cbi-tblsection-create'));
		dom.bindClassInstance(sectionEl, this);
		return sectionEl;
	},

	hasActions: function() { return this.addremove || !!this.extedit; },

	renderRowActions: function(section_id) {
		var td = E('td', { 'class': 'td cbi-section-table-cell nowrap cbi-section-actions' }), self = this;
		if (this.extedit) {
			var href = typeof this.extedit == 'function' ? this.extedit(section_id) : String(this.extedit).format(section_id);
			td.appendChild(E('button', { 'class': 'cbi-button cbi-button-edit', 'click': function(ev) {
				ev.preventDefault();
				window.location.href = href;
			} }, _('Edit')));
		}
		if (this.addremove)
			td.appendChild(E('button', { 'class': 'cbi-button cbi-button-remove', 'click': ui.createHandlerFn(this, 'handleRemove', section_id) }, _('Delete')));
		return td;
	},

	renderUCISection: function(sid) { return this.renderOptions(null, sid); }
});

/* A table whose rows show the fields' values; "Edit" opens them in a
 * dialog (with the tabs and the modalonly fields). */
var CBIGridSection = CBITableSection.extend({
	__name__: 'CBI.GridSection',

	tab: function(name, title, description) {
		CBIAbstractSection.prototype.tab.call(this, name, title, description);
	},

	hasActions: function() { return true; },

	handleAdd: function(ev, name) {
		var self = this;
		return this.map.parse().then(function() {
			var sid = self.map.data.add(self.uciconfig || self.config, self.sectiontype, name);
			self.addedSection = sid;
			return self.map.rerender().then(function() { return self.renderMoreOptionsModal(sid); });
		}).catch(notifyError);
	},

	renderRowActions: function(section_id) {
		var td = CBITableSection.prototype.renderRowActions.call(this, section_id);
		if (!this.extedit)
			td.insertBefore(E('button', { 'class': 'cbi-button cbi-button-edit', 'title': _('Edit'),
				'click': ui.createHandlerFn(this, 'renderMoreOptionsModal', section_id) }, _('Edit')), td.firstChild);
		return td;
	},

	handleModalCancel: function(modalMap, ev) {
		var sid = this.addedSection, self = this;
		ui.hideModal();
		this.editing = null;
		if (sid) {
			this.addedSection = null;
			this.map.data.remove(this.uciconfig || this.config, sid);
		}
		return this.map.rerender();
	},

	handleModalSave: function(modalMap, ev) {
		var self = this, sid = this.editing;
		return modalMap.parse().then(function() {
			self.addedSection = null;
			self.editing = null;
			ui.hideModal();
			return self.map.rerender();
		}).catch(function(err) {
			ui.addNotification(null, E('p', {}, err.message), 'danger');
		});
	},

	renderMoreOptionsModal: function(section_id, ev) {
		var self = this, parent = this.map,
		    title = (this.modaltitle != null ? (typeof this.modaltitle == 'function' ? this.modaltitle(section_id) : this.modaltitle) : this.title) || '';

		this.editing = section_id;

		/* A map of its own over the same data, holding just this section. */
		var m = new CBIMap(this.config);
		m.data = parent.data;
		m.parsechain = parent.parsechain;
		var s = m.section(CBINamedSection, section_id, this.sectiontype);
		s.tabs = this.tabs;
		s.tab_names = this.tab_names;
		s.children = this.children;
		s.uciconfig = this.uciconfig;
		m.load = function() { return s.load(); };
		m.lookupOption = function(name, sid, conf) { return CBIMap.prototype.lookupOption.call(m, name, sid, conf); };

		return m.render().then(function(nodes) {
			ui.showModal(title, [
				nodes,
				E('div', { 'class': 'right' }, [
					E('button', { 'class': 'cbi-button', 'click': ui.createHandlerFn(self, 'handleModalCancel', m) }, _('Dismiss')), ' ',
					E('button', { 'class': 'cbi-button cbi-button-positive important', 'click': ui.createHandlerFn(self, 'handleModalSave', m) }, _('Save'))
				])
			], 'cbi-modal');
		});
	},

	tableOptions: function() {
		return this.children.filter(function(o) { return !o.modalonly; });
	},

	render: function() {
		var self = this, cfgsections = this.cfgsections();
		var rows = cfgsections.map(function(sid) {
			return Promise.all(self.tableOptions().map(function(o, i) {
				if (o.editable)
					return o.render(i, sid, true);
				return self.renderTextCell(o, sid);
			})).then(function(cells) { return [sid, cells]; });
		});
		return Promise.all(rows).then(function(rows) { return self.renderContents(cfgsections, rows); });
	},

	renderTextCell: function(o, sid) {
		var v = o.textvalue(sid);
		return E('td', { 'class': 'td cbi-value-field', 'data-title': o.titleFn('title') || '', 'data-name': o.option,
			'id': 'cbid.%s.%s.%s'.format(o.uciconfig || this.uciconfig || this.config, sid, o.option) },
			dom.elem(v) ? v : (v == null ? '' : String(v)));
	}
});

var CBINamedSection = CBIAbstractSection.extend({
	__name__: 'CBI.NamedSection',

	__init__: function(map, section_id /*, type, title, description */) {
		this.super('__init__', this.varargs(arguments, 2, map));
		this.section = section_id;
	},

	cfgsections: function() { return [ this.section ]; },

	handleAdd: function(ev) {
		var self = this, config_name = this.uciconfig || this.config;
		this.map.data.add(config_name, this.sectiontype, this.section);
		return this.map.rerender();
	},

	handleRemove: function(ev) {
		this.map.data.remove(this.uciconfig || this.config, this.section);
		return this.map.rerender();
	},

	renderContents: function(data) {
		var ucidata = data[0], nodes = data[1],
		    config_name = this.uciconfig || this.config,
		    sectionEl = E('div', { 'id': ucidata ? null : 'cbi-%s-%s'.format(config_name, this.section),
			'class': 'cbi-section', 'data-tab-title': this.map.tabbed ? this.title || this.section : null });

		if (typeof this.title === 'string' && this.title !== '') sectionEl.appendChild(E('h3', {}, this.title));
		if (this.description) renderText(sectionEl.appendChild(E('div', { 'class': 'cbi-section-descr' })), this.description, true);

		if (ucidata) {
			if (this.addremove)
				sectionEl.appendChild(E('div', { 'class': 'cbi-section-remove right' },
					E('button', { 'class': 'cbi-button', 'click': ui.createHandlerFn(this, 'handleRemove') }, _('Delete'))));
			sectionEl.appendChild(E('div', { 'id': 'cbi-%s-%s'.format(config_name, this.section), 'class': 'cbi-section-node',
				'data-section-id': this.section }, nodes));
		}
		else if (this.addremove) {
			sectionEl.appendChild(E('button', { 'class': 'cbi-button cbi-button-add', 'click': ui.createHandlerFn(this, 'handleAdd') }, _('Add')));
		}
		dom.bindClassInstance(sectionEl, this);
		return sectionEl;
	},

	render: function() {
		var config_name = this.uciconfig || this.config, sid = this.section, self = this;
		return Promise.all([ this.map.data.get(config_name, sid), this.renderUCISection(sid) ])
			.then(function(d) { return self.renderContents(d); });
	},

	cfgsectionsExisting: function() {
		return this.map.data.get(this.uciconfig || this.config, this.section) ? [ this.section ] : [];
	},

	load: function() {
		if (!this.map.data.get(this.uciconfig || this.config, this.section))
			return Promise.resolve();
		return CBIAbstractSection.prototype.load.call(this);
	},

	parse: function() {
		if (!this.map.data.get(this.uciconfig || this.config, this.section))
			return Promise.resolve();
		return CBIAbstractSection.prototype.parse.call(this);
	}
});

/* ---------------------------------------------------------------- options */

var CBIAbstractValue = CBIAbstractElement.extend({
	__name__: 'CBIAbstractValue',

	__init__: function(map, section, option /*, title, description */) {
		this.super('__init__', this.varargs(arguments, 3));
		this.section = section;
		this.option = option;
		this.map = map;
		this.config = map.config;
		this.deps = [];
		this.data = {};
		this.keylist = [];
		this.vallist = [];
		this.rmempty = true;
		this.default = null;
		this.size = null;
		this.optional = false;
		this.retain = false;
		this.widgets = {};
		this.active = {};
	},

	/* depends(option, value) or depends({option: value, ...}); several
	 * calls are alternatives. */
	depends: function(field, value) {
		var dep;
		if (typeof field === 'string') {
			dep = {};
			dep[field] = value;
		}
		else {
			dep = field;
		}
		this.deps.push(dep);
	},

	value: function(key, val) {
		key = String(key);
		if (this.keylist.indexOf(key) < 0) {
			this.keylist.push(key);
			this.vallist.push(val != null ? val : key);
		}
		else {
			this.vallist[this.keylist.indexOf(key)] = val != null ? val : key;
		}
	},

	choices: function() {
		if (!this.keylist.length) return null;
		var c = {}, self = this;
		this.keylist.forEach(function(k, i) { c[k] = self.vallist[i]; });
		return c;
	},

	uciConfig: function() { return this.uciconfig || this.section.uciconfig || this.map.config; },
	uciSection: function(sid) { return this.ucisection || sid; },
	uciOption: function() { return this.ucioption || this.option; },

	cbid: function(section_id) {
		return 'cbid.%s.%s.%s'.format(this.uciConfig(), section_id, this.option);
	},

	load: function(section_id) {
		return this.map.data.get(this.uciConfig(), this.uciSection(section_id), this.uciOption());
	},

	/* The stored value (overridable). With a second argument: sets it. */
	cfgvalue: function(section_id, set_value) {
		if (section_id == null)
			throw new TypeError('Section ID required');
		if (arguments.length == 2)
			this.data[section_id] = set_value;
		return this.data[section_id];
	},

	/* The value the field shows now (overridable). */
	formvalue: function(section_id) {
		var w = this.widgets[section_id];
		return w ? w.getValue() : null;
	},

	textvalue: function(section_id) {
		var v = this.cfgvalue(section_id);
		if (v == null) v = this.default;
		if (Array.isArray(v)) return v.join(' ');
		if (this.keylist.length && v != null) {
			var i = this.keylist.indexOf(String(v));
			if (i >= 0 && !dom.elem(this.vallist[i])) return this.vallist[i];
		}
		return v == null ? '' : String(v);
	},

	getUIElement: function(section_id) { return this.widgets[section_id] || null; },

	hasWidget: function(section_id) { return !!this.widgets[section_id]; },

	validate: function(section_id, value) { return true; },

	isValid: function(section_id) {
		var w = this.widgets[section_id];
		return w ? w.isValid() : true;
	},

	isActive: function(section_id) {
		return this.active[section_id] !== false && !!this.widgets[section_id];
	},

	checkDepends: function(section_id) {
		return this.map.isDependencySatisfied(this.deps, this.uciConfig(), section_id);
	},

	/* Shows or hides the field; true when that changed anything. */
	setActive: function(section_id, active) {
		var was = this.active[section_id] !== false;
		this.active[section_id] = active;
		var node = this.rowNode && this.rowNode[section_id];
		if (node) {
			node.classList.toggle('hidden', !active);
			if (node.tagName == 'TD') {
				Array.prototype.forEach.call(node.children, function(c) { c.style.visibility = active ? '' : 'hidden'; });
			}
			else {
				node.style.display = active ? '' : 'none';
			}
		}
		return was != active;
	},

	triggerValidation: function(section_id) {
		var w = this.widgets[section_id];
		return w ? w.triggerValidation() : true;
	},

	/* Writes a changed value, removes an empty or hidden one; a value that
	 * fails its check rejects. */
	parse: function(section_id) {
		var active = this.isActive(section_id),
		    cval = this.cfgvalue(section_id),
		    fval = active ? this.formvalue(section_id) : null;

		if (active && !this.isValid(section_id)) {
			var title = this.stripTags(this.title).trim();
			return Promise.reject(new TypeError(_('Option "%s" contains an invalid input value.').format(title || this.option)));
		}

		var empty = fval == null || fval === '' || (Array.isArray(fval) && !fval.length);
		if (!empty) {
			if (this.forcewrite || !isEqual(cval, fval))
				return Promise.resolve(this.write(section_id, fval));
		}
		else if (!active || this.rmempty || this.optional) {
			if (cval != null || this.forcewrite || !active)
				return Promise.resolve(this.remove(section_id));
		}
		else if (!isEqual(cval, fval)) {
			var t = this.stripTags(this.title).trim();
			return Promise.reject(new TypeError(_('Option "%s" must not be empty.').format(t || this.option)));
		}
		return Promise.resolve();
	},

	write: function(section_id, formvalue) {
		return this.map.data.set(this.uciConfig(), this.uciSection(section_id), this.uciOption(), formvalue);
	},

	remove: function(section_id) {
		if (this.retain) return;
		return this.map.data.unset(this.uciConfig(), this.uciSection(section_id), this.uciOption());
	},

	/* The value the widget starts with: the stored one, else the default. */
	startValue: function(section_id) {
		var v = this.cfgvalue(section_id);
		return v != null ? v : this.default;
	},

	renderWidget: function(section_id, option_index, cfgvalue) {
		return E('div');
	},

	widgetOptions: function(section_id) {
		var self = this;
		return {
			id: this.cbid(section_id),
			name: this.cbid(section_id),
			optional: this.optional || this.rmempty,
			datatype: this.datatype,
			placeholder: this.placeholder,
			readonly: this.readonly,
			validate: function(v) { return self.validate(section_id, v); }
		};
	},

	/* One field: its row (or table cell) with title, widget, description. */
	render: function(option_index, section_id, in_table) {
		var self = this;
		return Promise.resolve(this.startValue(section_id)).then(function(value) {
			var widget = self.renderWidget(section_id, option_index, value),
			    config_name = self.uciConfig(),
			    node;

			if (in_table) {
				node = E('td', { 'class': 'td cbi-value-field', 'data-title': self.titleFn('title') || '',
					'data-name': self.option, 'data-widget': self.__name__ }, widget);
			}
			else {
				node = E('div', {
					'class': 'cbi-value',
					'id': 'cbi-%s-%s-%s'.format(config_name, section_id, self.option),
					'data-index': option_index,
					'data-field': self.cbid(section_id),
					'data-name': self.option,
					'data-widget': self.__name__
				});
				if (self.title !== '' && self.title != null)
					node.appendChild(E('label', { 'class': 'cbi-value-title', 'for': 'widget.' + self.cbid(section_id) }, self.titleFn('title')));
				else
					node.classList.add('cbi-value-no-title');
				var field = E('div', { 'class': 'cbi-value-field' }, widget);
				if (self.description && !(self instanceof CBIFlagValue && self.tooltipOnly))
					renderText(field.appendChild(E('div', { 'class': 'cbi-value-description' })), self.description, true);
				node.appendChild(field);
			}

			self.rowNode = self.rowNode || {};
			self.rowNode[section_id] = node;
			self.active[section_id] = true;
			return node;
		});
	}
});

var CBIValue = CBIAbstractValue.extend({
	__name__: 'CBI.Value',

	renderWidget: function(section_id, option_index, cfgvalue) {
		var opts = this.widgetOptions(section_id), widget, choices = this.choices();
		if (choices) {
			widget = new ui.Combobox(Array.isArray(cfgvalue) ? cfgvalue.join(' ') : cfgvalue, choices,
				Object.assign(opts, { sort: this.keylist, select_placeholder: this.placeholder != null ? this.placeholder : _('-- Please choose --') }));
		}
		else {
			widget = new ui.Textfield(Array.isArray(cfgvalue) ? cfgvalue.join(' ') : cfgvalue,
				Object.assign(opts, { password: this.password, maxlength: this.maxlength }));
		}
		this.widgets[section_id] = widget;
		return widget.render();
	}
});

var CBIDynamicList = CBIValue.extend({
	__name__: 'CBI.DynamicList',

	renderWidget: function(section_id, option_index, cfgvalue) {
		var value = (cfgvalue != null) ? (Array.isArray(cfgvalue) ? cfgvalue : L.toArray(cfgvalue)) : [],
		    widget = new ui.DynamicList(value, this.choices(), this.widgetOptions(section_id));
		this.widgets[section_id] = widget;
		return widget.render();
	}
});

var CBIListValue = CBIValue.extend({
	__name__: 'CBI.ListValue',

	__init__: function() {
		this.super('__init__', arguments);
		this.widget = 'select';
		this.deplist = [];
	},

	renderWidget: function(section_id, option_index, cfgvalue) {
		var choices = this.choices() || {},
		    value = cfgvalue;
		if (value == null || !choices.hasOwnProperty(String(value)))
			value = this.keylist[0];
		var widget = new ui.Select(value, choices, Object.assign(this.widgetOptions(section_id), {
			sort: this.keylist, widget: this.widget, orientation: this.orientation, size: this.size,
			optional: false, placeholder: null
		}));
		this.widgets[section_id] = widget;
		return widget.render();
	}
});

var CBIFlagValue = CBIValue.extend({
	__name__: 'CBI.FlagValue',

	__init__: function() {
		this.super('__init__', arguments);
		this.enabled = '1';
		this.disabled = '0';
		this.default = this.disabled;
	},

	renderWidget: function(section_id, option_index, cfgvalue) {
		var widget = new ui.Checkbox(cfgvalue != null ? String(cfgvalue) : this.default, {
			id: this.cbid(section_id),
			value_enabled: this.enabled,
			value_disabled: this.disabled,
			readonly: this.readonly,
			tooltip: this.tooltip
		});
		this.widgets[section_id] = widget;
		return widget.render();
	},

	formvalue: function(section_id) {
		var w = this.widgets[section_id];
		return w ? (w.isChecked() ? this.enabled : this.disabled) : null;
	},

	textvalue: function(section_id) {
		var v = this.cfgvalue(section_id);
		if (v == null) v = this.default;
		return v == this.enabled ? _('Yes') : _('No');
	},

	parse: function(section_id) {
		if (!this.isActive(section_id))
			return Promise.resolve(this.retain ? null : this.remove(section_id));
		var fval = this.formvalue(section_id), cval = this.cfgvalue(section_id);
		if (!this.forcewrite && fval == this.default && (this.optional || this.rmempty))
			return Promise.resolve(cval != null ? this.remove(section_id) : null);
		if (this.forcewrite || !isEqual(cval, fval))
			return Promise.resolve(this.write(section_id, fval));
		return Promise.resolve();
	}
});

var CBIMultiValue = CBIDynamicList.extend({
	__name__: 'CBI.MultiValue',

	__init__: function() {
		this.super('__init__', arguments);
		this.placeholder = _('-- Please choose --');
	},

	renderWidget: function(section_id, option_index, cfgvalue) {
		var value = (cfgvalue != null) ? (Array.isArray(cfgvalue) ? cfgvalue : L.toArray(cfgvalue)) : [],
		    opts = Object.assign(this.widgetOptions(section_id), {
			multiple: true, sort: this.keylist, size: this.size,
			select_placeholder: this.placeholder, display_items: this.display_size || this.size || 3
		    }), widget;
		if (this.widget == 'select' || this.widget == 'checkbox')
			widget = new ui.Select(value, this.choices() || {}, Object.assign(opts, { widget: this.widget, placeholder: null, optional: false }));
		else
			widget = new ui.Dropdown(value, this.choices() || {}, opts);
		this.widgets[section_id] = widget;
		return widget.render();
	}
});

var CBITextValue = CBIValue.extend({
	__name__: 'CBI.TextValue',

	renderWidget: function(section_id, option_index, cfgvalue) {
		var widget = new ui.Textarea(cfgvalue, Object.assign(this.widgetOptions(section_id), {
			cols: this.cols, rows: this.rows, wrap: this.wrap, monospace: this.monospace
		}));
		this.widgets[section_id] = widget;
		return widget.render();
	}
});

/* Shows the value as text (markup only when rawhtml is set by the page). */
var CBIDummyValue = CBIValue.extend({
	__name__: 'CBI.DummyValue',

	renderWidget: function(section_id, option_index, cfgvalue) {
		var value = (cfgvalue != null) ? cfgvalue : this.default,
		    hidden = new ui.Hiddenfield(value, { id: this.cbid(section_id) }),
		    out = E('div');
		if (this.href) {
			out.appendChild(E('a', { 'href': this.href }, value == null ? '' : String(value)));
		}
		else if (this.rawhtml) {
			out.innerHTML = value == null ? '' : String(value);
		}
		else if (dom.elem(value)) {
			out.appendChild(value);
		}
		else {
			out.appendChild(document.createTextNode(value == null ? '-' : (Array.isArray(value) ? value.join(' ') : String(value))));
		}
		this.dummyWidgets = this.dummyWidgets || {};
		this.dummyWidgets[section_id] = hidden;
		out.appendChild(hidden.render());
		return out;
	},

	hasWidget: function(section_id) { return !!(this.rowNode && this.rowNode[section_id]); },
	isActive: function(section_id) { return this.active[section_id] !== false; },
	formvalue: function(section_id) { var w = this.dummyWidgets && this.dummyWidgets[section_id]; return w ? w.getValue() : null; },
	parse: function() { return Promise.resolve(); },
	remove: function() {},
	write: function() {}
});

var CBIButtonValue = CBIValue.extend({
	__name__: 'CBI.ButtonValue',

	renderWidget: function(section_id, option_index, cfgvalue) {
		var title = this.inputtitle != null ? (typeof this.inputtitle == 'function' ? this.inputtitle(section_id) : this.inputtitle) : this.titleFn('title');
		var self = this;
		this.dummyWidgets = this.dummyWidgets || {};
		this.dummyWidgets[section_id] = true;
		return E('button', {
			'id': this.cbid(section_id),
			'class': 'cbi-button cbi-button-' + (this.inputstyle || 'button'),
			'click': ui.createHandlerFn(this, function(ev) {
				ev.preventDefault();
				if (this.onclick) return this.onclick(ev, section_id);
				return this.map.save();
			})
		}, title);
	},

	hasWidget: function(section_id) { return !!(this.rowNode && this.rowNode[section_id]); },
	isActive: function(section_id) { return this.active[section_id] !== false; },
	formvalue: function() { return null; },
	parse: function() { return Promise.resolve(); }
});

var CBIHiddenValue = CBIValue.extend({
	__name__: 'CBI.HiddenValue',

	renderWidget: function(section_id, option_index, cfgvalue) {
		var widget = new ui.Hiddenfield(cfgvalue, { id: this.cbid(section_id) });
		this.widgets[section_id] = widget;
		return widget.render();
	},

	render: function(option_index, section_id, in_table) {
		var self = this;
		return CBIValue.prototype.render.call(this, option_index, section_id, in_table).then(function(node) {
			node.style.display = 'none';
			return node;
		});
	},

	setActive: function(section_id, active) {
		var r = CBIValue.prototype.setActive.call(this, section_id, active);
		if (this.rowNode && this.rowNode[section_id]) this.rowNode[section_id].style.display = 'none';
		return r;
	}
});

/* A section inside a field: option name is free, the subsection is built
 * from cbiClass with the remaining arguments. */
var CBISectionValue = CBIValue.extend({
	__name__: 'CBI.ContainerValue',

	__init__: function(map, section, option, cbiClass /*, ... */) {
		this.super('__init__', [ map, section, option ]);
		if (!CBIAbstractSection.isSubclass(cbiClass))
			throw new TypeError('Sub section must be a descendent of CBIAbstractSection');
		this.subsection = cbiClass.instantiate(this.varargs(arguments, 4, this.map));
		this.subsection.parentoption = this;
	},

	load: function(section_id) { return this.subsection.load(); },
	parse: function(section_id) { return this.subsection.parse(); },
	hasWidget: function(section_id) { return !!(this.rowNode && this.rowNode[section_id]); },
	isActive: function(section_id) { return this.active[section_id] !== false; },
	formvalue: function() { return null; },

	renderWidget: function(section_id, option_index, cfgvalue) {
		var box = E('div');
		this.subsection.render().then(function(node) { dom.content(box, node); });
		return box;
	},

	checkDepends: function(section_id) {
		var self = this;
		this.subsection.cfgsections().forEach(function(sid) {
			self.subsection.children.forEach(function(o) {
				if (o.hasWidget && !o.hasWidget(sid)) return;
				o.setActive(sid, o.checkDepends(sid));
			});
		});
		return CBIValue.prototype.checkDepends.call(this, section_id);
	}
});

return baseclass.extend({
	Map: CBIMap,
	JSONMap: CBIJSONMap,
	AbstractSection: CBIAbstractSection,
	TypedSection: CBITypedSection,
	TableSection: CBITableSection,
	GridSection: CBIGridSection,
	NamedSection: CBINamedSection,
	AbstractValue: CBIAbstractValue,
	Value: CBIValue,
	DynamicList: CBIDynamicList,
	ListValue: CBIListValue,
	Flag: CBIFlagValue,
	MultiValue: CBIMultiValue,
	TextValue: CBITextValue,
	DummyValue: CBIDummyValue,
	Button: CBIButtonValue,
	HiddenValue: CBIHiddenValue,
	SectionValue: CBISectionValue
});
