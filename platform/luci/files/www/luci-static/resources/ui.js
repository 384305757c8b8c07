'use strict';
'require baseclass';
'require dom';
'require poll';
'require validation';
'require rpc';
'require uci';

/*
 * Page furniture and widgets: modal dialogs, notifications, header
 * indicators (the poller's "Auto Refresh" switch, pending changes), the
 * apply dialog with rollback, the reconnect wait, tab groups, and the input
 * widgets the forms are made of. Every text from the router goes in as text.
 */

var modalDiv = null, tooltipDiv = null;

function ensureArray(v) {
	if (v == null) return [];
	return Array.isArray(v) ? v : [v];
}

/* ---------------------------------------------------------------- widgets */

var UIElement = baseclass.extend({
	__name__: 'UIElement',

	getValue: function() {
		return dom.matches(this.node, 'select') || dom.matches(this.node, 'input') || dom.matches(this.node, 'textarea')
			? this.node.value : null;
	},

	setValue: function(value) {
		if (this.node && this.node.tagName && /^(INPUT|SELECT|TEXTAREA)$/.test(this.node.tagName))
			this.node.value = value == null ? '' : value;
	},

	setPlaceholder: function(value) {
		var el = this.node && this.node.querySelector('input,textarea');
		if (el) el.placeholder = value;
	},

	isChanged: function() { return this.node && this.node.getAttribute('data-changed') == 'true'; },

	isValid: function() { return this.validState !== false; },

	getValidationError: function() { return this.validationError || ''; },

	triggerValidation: function() {
		if (typeof this.vfunc != 'function')
			return false;
		var wasValid = this.isValid();
		this.vfunc();
		return wasValid != this.isValid();
	},

	registerEvents: function(target, synevent, events) {
		var self = this, node = this.node;
		events.forEach(function(evname) {
			target.addEventListener(evname, function(ev) {
				node.dispatchEvent(new CustomEvent(synevent, { bubbles: true, detail: { instance: self, element: node, event: ev } }));
			});
		});
	},

	setUpdateEvents: function(target /*, events */) {
		var events = Array.prototype.slice.call(arguments, 1), self = this;
		this.registerEvents(target, 'widget-update', events);

		if (!this.options.datatype && !this.options.validate && this.options.optional !== false)
			return;

		var v = validation.create({
			getValue: function() { return self.getValue(); },
			classList: target.classList,
			setAttribute: target.setAttribute.bind(target),
			removeAttribute: target.removeAttribute.bind(target),
			dispatchEvent: target.dispatchEvent.bind(target)
		}, this.options.datatype, this.options.optional !== false, this.options.validate);

		this.vfunc = function() {
			var ok = v.validate();
			self.validState = ok;
			self.validationError = v.error;
			self.node.classList.toggle('cbi-value-error', !ok);
			return ok;
		};
		events.forEach(function(evname) { target.addEventListener(evname, self.vfunc); });
		this.node.addEventListener('widget-revalidate', this.vfunc);
		this.vfunc();
	},

	setChangeEvents: function(target /*, events */) {
		var node = this.node;
		var events = Array.prototype.slice.call(arguments, 1);
		events.forEach(function(evname) {
			target.addEventListener(evname, function() { node.setAttribute('data-changed', 'true'); });
		});
		this.registerEvents(target, 'widget-change', events);
	}
});

var Textfield = UIElement.extend({
	__name__: 'Textfield',

	__init__: function(value, options) {
		this.value = value;
		this.options = Object.assign({ optional: true, password: false }, options);
	},

	render: function() {
		var frame = E('div', { 'id': this.options.id }),
		    input = E('input', {
			'id': this.options.id ? 'widget.' + this.options.id : null,
			'name': this.options.name,
			'type': this.options.password ? 'password' : 'text',
			'class': this.options.password ? 'cbi-input-password' : 'cbi-input-text',
			'readonly': this.options.readonly ? '' : null,
			'disabled': this.options.disabled ? '' : null,
			'maxlength': this.options.maxlength,
			'placeholder': this.options.placeholder,
			'autocomplete': this.options.password ? 'new-password' : null
		});
		input.value = this.value == null ? '' : this.value;
		frame.appendChild(input);

		if (this.options.password) {
			frame.classList.add('nowrap');
			frame.appendChild(E('button', {
				'class': 'cbi-button cbi-button-neutral',
				'title': _('Reveal/hide password'),
				'aria-label': _('Reveal/hide password'),
				'click': function(ev) {
					ev.preventDefault();
					input.type = input.type == 'password' ? 'text' : 'password';
				}
			}, '∗'));
		}
		return this.bind(frame, input);
	},

	bind: function(frame, input) {
		this.node = frame;
		this.input = input;
		this.setUpdateEvents(input, 'keyup', 'blur');
		this.setChangeEvents(input, 'change');
		dom.bindClassInstance(frame, this);
		return frame;
	},

	getValue: function() { return this.input.value; },
	setValue: function(v) { this.input.value = v == null ? '' : v; }
});

var Textarea = UIElement.extend({
	__name__: 'Textarea',

	__init__: function(value, options) {
		this.value = value;
		this.options = Object.assign({ optional: true, wrap: false, cols: null, rows: null }, options);
	},

	render: function() {
		var frame = E('div', { 'id': this.options.id }),
		    ta = E('textarea', {
			'id': this.options.id ? 'widget.' + this.options.id : null,
			'name': this.options.name,
			'class': 'cbi-input-textarea',
			'readonly': this.options.readonly ? '' : null,
			'placeholder': this.options.placeholder,
			'style': !this.options.cols ? 'width:100%' : null,
			'cols': this.options.cols,
			'rows': this.options.rows,
			'wrap': this.options.wrap ? '' : null
		});
		ta.value = this.value == null ? '' : this.value;
		frame.appendChild(ta);
		this.node = frame;
		this.input = ta;
		this.setUpdateEvents(ta, 'keyup');
		this.setChangeEvents(ta, 'change');
		dom.bindClassInstance(frame, this);
		return frame;
	},

	getValue: function() { return this.input.value; },
	setValue: function(v) { this.input.value = v == null ? '' : v; }
});

var Checkbox = UIElement.extend({
	__name__: 'Checkbox',

	__init__: function(value, options) {
		this.value = value;
		this.options = Object.assign({ value_enabled: '1', value_disabled: '0' }, options);
	},

	render: function() {
		var id = this.options.id ? 'widget.' + this.options.id : 'cb' + Math.random().toString(36).substr(2),
		    frame = E('div', { 'id': this.options.id }),
		    cb = E('input', {
			'id': id,
			'name': this.options.name,
			'type': 'checkbox',
			'value': this.options.value_enabled,
			'disabled': this.options.readonly || this.options.disabled ? '' : null
		});
		cb.checked = (this.value == this.options.value_enabled);
		frame.appendChild(E('div', { 'class': 'cbi-checkbox' }, [cb, E('label', { 'for': id })]));
		if (this.options.tooltip != null)
			frame.appendChild(E('label', { 'class': 'cbi-tooltip-label', 'for': id, 'title': this.options.tooltip }, this.options.tooltip));
		this.node = frame;
		this.input = cb;
		this.setUpdateEvents(cb, 'click', 'blur');
		this.setChangeEvents(cb, 'change');
		dom.bindClassInstance(frame, this);
		return frame;
	},

	isChecked: function() { return this.input.checked; },
	getValue: function() { return this.input.checked ? this.options.value_enabled : this.options.value_disabled; },
	setValue: function(v) { this.input.checked = (v == this.options.value_enabled); }
});

/* A native select: a drop-down list, or check boxes and radio buttons
 * (widget "select", "radio" or "checkbox"); several values with multiple. */
var Select = UIElement.extend({
	__name__: 'Select',

	__init__: function(value, choices, options) {
		this.choices = choices || {};
		this.values = ensureArray(value);
		this.options = Object.assign({ multiple: false, widget: 'select', orientation: 'horizontal', sort: false }, options);
		if (this.options.widget != 'select' && this.options.widget != 'individual')
			this.options.widget = this.options.multiple ? 'checkbox' : (this.options.widget || 'radio');
	},

	keys: function() {
		var keys = Object.keys(this.choices);
		if (this.options.sort === true) keys.sort();
		else if (Array.isArray(this.options.sort)) keys = this.options.sort;
		return keys;
	},

	render: function() {
		var frame = E('div', { 'id': this.options.id }), self = this, keys = this.keys();

		if (this.options.widget == 'select') {
			var sel = E('select', {
				'id': this.options.id ? 'widget.' + this.options.id : null,
				'name': this.options.name,
				'size': this.options.size,
				'class': 'cbi-input-select',
				'multiple': this.options.multiple ? '' : null,
				'disabled': this.options.readonly || this.options.disabled ? '' : null
			});
			if (this.options.optional || this.options.placeholder != null)
				sel.appendChild(E('option', { 'value': '' }, this.options.placeholder != null ? this.options.placeholder : _('-- Please choose --')));
			keys.forEach(function(k) {
				var o = E('option', { 'value': k }, [self.choices[k] != null ? self.choices[k] : k]);
				o.selected = self.values.indexOf(k) >= 0;
				sel.appendChild(o);
			});
			frame.appendChild(sel);
			this.node = frame;
			this.input = sel;
			this.setUpdateEvents(sel, 'change', 'click', 'blur');
			this.setChangeEvents(sel, 'change');
		}
		else {
			var type = this.options.multiple ? 'checkbox' : 'radio', name = this.options.name || this.options.id || ('r' + Math.random().toString(36).substr(2));
			keys.forEach(function(k, i) {
				var id = (self.options.id || name) + '.' + i;
				var inp = E('input', { 'id': id, 'name': name, 'type': type, 'value': k, 'class': 'cbi-input-' + type,
					'disabled': self.options.readonly || self.options.disabled ? '' : null });
				inp.checked = self.values.indexOf(k) >= 0;
				frame.appendChild(E('span', { 'class': 'nowrap' }, [inp, E('label', { 'for': id }, [self.choices[k] != null ? self.choices[k] : k])]));
				if (self.options.orientation === 'vertical') frame.appendChild(E('br'));
			});
			this.node = frame;
			this.input = null;
			var first = frame.querySelector('input');
			frame.querySelectorAll('input').forEach(function(i) {
				self.setChangeEvents(i, 'change');
				self.registerEvents(i, 'widget-update', ['click', 'blur']);
			});
			if (first) this.setUpdateEvents(first, 'change');
		}
		dom.bindClassInstance(frame, this);
		return frame;
	},

	getValue: function() {
		if (this.input) {
			if (!this.options.multiple) return this.input.value;
			return Array.prototype.filter.call(this.input.options, function(o) { return o.selected && o.value !== ''; })
				.map(function(o) { return o.value; });
		}
		var vals = Array.prototype.filter.call(this.node.querySelectorAll('input'), function(i) { return i.checked; })
			.map(function(i) { return i.value; });
		return this.options.multiple ? vals : (vals[0] != null ? vals[0] : '');
	},

	setValue: function(value) {
		var vals = ensureArray(value);
		if (this.input) {
			Array.prototype.forEach.call(this.input.options, function(o) { o.selected = vals.indexOf(o.value) >= 0; });
			if (!this.options.multiple) this.input.value = vals[0] != null ? vals[0] : '';
		}
		else {
			this.node.querySelectorAll('input').forEach(function(i) { i.checked = vals.indexOf(i.value) >= 0; });
		}
	}
});

/* A drop-down list of its own (class "cbi-dropdown"): one or several
 * choices; with create the user may type a value that is no choice (the
 * Combobox). With name set, the chosen values are carried by hidden inputs
 * of that name, for plain form posts. */
var Dropdown = UIElement.extend({
	__name__: 'Dropdown',

	__init__: function(value, choices, options) {
		this.choices = Object.assign({}, choices);
		this.values = ensureArray(value).map(String);
		this.options = Object.assign({
			multiple: false, create: false, optional: true, sort: false,
			select_placeholder: _('-- Please choose --'),
			custom_placeholder: _('-- custom --'),
			display_items: 3, dropdown_items: -1
		}, options);
		this.values.forEach(function(v) {
			if (!this.choices.hasOwnProperty(v)) this.choices[v] = v;
		}, this);
	},

	keys: function() {
		var keys = Object.keys(this.choices);
		if (this.options.sort === true) keys.sort();
		else if (Array.isArray(this.options.sort)) keys = this.options.sort.filter(function(k) { return this.choices.hasOwnProperty(k); }, this);
		return keys;
	},

	render: function() {
		var self = this,
		    sb = E('div', {
			'id': this.options.id,
			'class': 'cbi-dropdown',
			'tabindex': -1,
			'multiple': this.options.multiple ? '' : null,
			'optional': this.options.optional ? '' : null,
			'disabled': this.options.readonly || this.options.disabled ? '' : null
		}, [ E('ul'), E('span', { 'class': 'open' }, '▾'), E('span', { 'class': 'more' }, '…'), E('div', { 'class': 'hidden-values' }) ]);

		this.node = sb;
		this.list = sb.firstChild;

		if (this.options.optional || this.options.multiple || !this.keys().length)
			this.list.appendChild(E('li', { 'placeholder': '', 'data-value': '', 'class': 'placeholder' }, this.options.select_placeholder));

		this.keys().forEach(function(k) { self.list.appendChild(self.createItem(k)); });

		if (this.options.create) {
			var input = E('input', { 'type': 'text', 'class': 'create-item-input', 'placeholder': this.options.custom_placeholder });
			if (this.options.datatype || this.options.validate)
				this.createValidator = validation.create(input, this.options.datatype, true, this.options.validate);
			input.addEventListener('keydown', function(ev) {
				if (ev.key == 'Enter') {
					ev.preventDefault();
					self.createFromInput(input);
				}
				else if (ev.key == 'Escape') {
					self.close();
				}
			});
			input.addEventListener('keyup', function() { if (self.createValidator) self.createValidator.validate(); });
			input.addEventListener('click', function(ev) { ev.stopPropagation(); });
			this.list.appendChild(E('li', { 'class': 'create-item' }, input));
		}

		sb.addEventListener('click', function(ev) {
			if (sb.hasAttribute('disabled')) return;
			var li = ev.target.closest('li');
			if (!sb.classList.contains('open')) {
				self.open();
			}
			else if (li && li.parentNode === self.list && !li.classList.contains('create-item')) {
				self.toggleItem(li);
				if (!self.options.multiple) self.close();
			}
			else if (!li) {
				self.close();
			}
		});
		sb.addEventListener('keydown', function(ev) {
			if (ev.key == 'Escape') self.close();
		});
		document.addEventListener('click', function(ev) {
			if (!sb.contains(ev.target)) self.close();
		});

		this.registerEvents(sb, 'widget-update', ['cbi-dropdown-change']);
		this.setUpdateEvents(sb, 'cbi-dropdown-change', 'cbi-dropdown-close');
		this.setChangeEvents(sb, 'cbi-dropdown-change');
		this.setValue(this.values, true);
		dom.bindClassInstance(sb, this);
		return sb;
	},

	createItem: function(k) {
		var label = this.choices[k];
		return E('li', { 'data-value': k }, [ dom.elem(label) ? label : (label != null ? String(label) : k) ]);
	},

	createFromInput: function(input) {
		var v = input.value.trim();
		if (v === '' || (this.createValidator && !this.createValidator.validate()))
			return;
		var li = this.list.querySelector('li[data-value="' + CSS.escape(v) + '"]');
		if (!li) {
			this.choices[v] = v;
			li = this.createItem(v);
			this.list.insertBefore(li, input.parentNode);
		}
		input.value = '';
		if (!li.hasAttribute('selected'))
			this.toggleItem(li);
		if (!this.options.multiple) this.close();
	},

	open: function() {
		this.node.classList.add('open');
		this.list.querySelectorAll('li').forEach(function(li) { li.style.display = ''; });
		var input = this.list.querySelector('.create-item-input');
		if (input) input.focus();
	},

	close: function() {
		if (!this.node.classList.contains('open'))
			return;
		var input = this.list.querySelector('.create-item-input');
		if (input && input.value.trim() !== '')
			this.createFromInput(input);
		this.node.classList.remove('open');
		this.updateDisplay();
		this.node.dispatchEvent(new CustomEvent('cbi-dropdown-close', { bubbles: true }));
	},

	toggleItem: function(li) {
		var v = li.getAttribute('data-value');
		if (this.options.multiple) {
			if (v === '') return;
			if (li.hasAttribute('selected')) li.removeAttribute('selected');
			else li.setAttribute('selected', '');
		}
		else {
			this.list.querySelectorAll('li[selected]').forEach(function(o) { o.removeAttribute('selected'); });
			li.setAttribute('selected', '');
		}
		this.syncHidden();
		this.node.dispatchEvent(new CustomEvent('cbi-dropdown-change', { bubbles: true, detail: { value: this.getValue() } }));
	},

	updateDisplay: function() {
		var open = this.node.classList.contains('open'), any = false;
		this.list.querySelectorAll('li').forEach(function(li) {
			if (li.classList.contains('create-item')) {
				li.style.display = open ? '' : 'none';
				return;
			}
			var sel = li.hasAttribute('selected');
			any = any || sel;
			li.style.display = (open || sel) ? '' : 'none';
		});
		var ph = this.list.querySelector('li.placeholder');
		if (ph && !open) ph.style.display = any ? 'none' : '';
	},

	syncHidden: function() {
		var box = this.node.querySelector('.hidden-values');
		dom.content(box, null);
		if (!this.options.name) return;
		ensureArray(this.getValue()).forEach(function(v) {
			box.appendChild(E('input', { 'type': 'hidden', 'name': this.options.name, 'value': v }));
		}, this);
	},

	getValue: function() {
		var vals = Array.prototype.map.call(this.list.querySelectorAll('li[selected]'), function(li) {
			return li.getAttribute('data-value');
		}).filter(function(v) { return v !== ''; });
		return this.options.multiple ? vals : (vals[0] != null ? vals[0] : '');
	},

	setValue: function(value, quiet) {
		var vals = ensureArray(value).map(String), self = this;
		if (!this.options.multiple) vals = vals.slice(0, 1);
		vals.forEach(function(v) {
			if (v !== '' && !self.list.querySelector('li[data-value="' + CSS.escape(v) + '"]')) {
				self.choices[v] = v;
				var create = self.list.querySelector('li.create-item');
				self.list.insertBefore(self.createItem(v), create);
			}
		});
		this.list.querySelectorAll('li[data-value]').forEach(function(li) {
			if (vals.indexOf(li.getAttribute('data-value')) >= 0 && li.getAttribute('data-value') !== '') li.setAttribute('selected', '');
			else li.removeAttribute('selected');
		});
		if (!this.options.multiple && !this.options.optional && !vals.length) {
			var first = this.list.querySelector('li[data-value]:not(.placeholder)');
			if (first) first.setAttribute('selected', '');
		}
		this.syncHidden();
		this.updateDisplay();
		if (!quiet)
			this.node.dispatchEvent(new CustomEvent('cbi-dropdown-change', { bubbles: true, detail: { value: this.getValue() } }));
	},

	/* Adds choices {value: label} (or a list of values) not present yet. */
	addChoices: function(values, labels) {
		var self = this, create = this.list.querySelector('li.create-item');
		ensureArray(values).forEach(function(v) {
			if (self.list.querySelector('li[data-value="' + CSS.escape(v) + '"]')) return;
			self.choices[v] = labels && labels[v] != null ? labels[v] : v;
			self.list.insertBefore(self.createItem(v), create);
		});
		this.updateDisplay();
	},

	clearChoices: function() {
		var self = this;
		this.list.querySelectorAll('li[data-value]:not([selected]):not(.placeholder)').forEach(function(li) {
			delete self.choices[li.getAttribute('data-value')];
			li.remove();
		});
	}
});

/* A text field with suggestions: any text, or one of the choices. */
var Combobox = Dropdown.extend({
	__name__: 'Combobox',
	__init__: function(value, choices, options) {
		this.super('__init__', [ value, choices, Object.assign({
			select_placeholder: _('-- Please choose --'),
			custom_placeholder: _('-- custom --'),
			dropdown_items: -1, sort: false
		}, options, { multiple: false, create: true, optional: true }) ]);
	}
});

/* An editable list of values: one row each with a remove button, and a
 * field to add one (a drop-down of suggestions when choices are given). */
var DynamicList = UIElement.extend({
	__name__: 'DynamicList',

	__init__: function(values, choices, options) {
		this.values = ensureArray(values).filter(function(v) { return v != null && v !== ''; }).map(String);
		this.choices = choices;
		this.options = Object.assign({ optional: true }, options, { multiple: false, optional: true });
	},

	render: function() {
		var self = this,
		    dl = E('div', { 'id': this.options.id, 'class': 'cbi-dynlist' }),
		    add = E('div', { 'class': 'add-item' });

		if (this.choices) {
			this.addWidget = new Combobox(null, this.choices, { create: true, datatype: this.options.datatype, validate: this.options.validate, placeholder: this.options.placeholder });
			add.appendChild(this.addWidget.render());
			add.firstChild.addEventListener('cbi-dropdown-change', function(ev) {
				ev.stopPropagation();
				var v = self.addWidget.getValue();
				if (v !== '') {
					self.addItem(v);
					self.addWidget.setValue([], true);
				}
			});
		}
		else {
			var input = E('input', { 'type': 'text', 'class': 'cbi-input-text', 'placeholder': this.options.placeholder });
			this.addInput = input;
			if (this.options.datatype || this.options.validate)
				this.addValidator = validation.create(input, this.options.datatype, true, this.options.validate);
			input.addEventListener('keyup', function() { if (self.addValidator) self.addValidator.validate(); });
			input.addEventListener('keydown', function(ev) {
				if (ev.key == 'Enter') {
					ev.preventDefault();
					self.addFromInput();
				}
			});
			input.addEventListener('blur', function() { if (input.value.trim() !== '') self.addFromInput(); });
			add.appendChild(input);
			add.appendChild(E('button', { 'class': 'cbi-button cbi-button-add', 'title': _('Add'), 'click': function(ev) {
				ev.preventDefault();
				self.addFromInput();
			} }, '+'));
		}

		dl.appendChild(add);
		this.node = dl;
		this.values.forEach(function(v) { self.addItem(v, true); });
		this.setUpdateEvents(dl, 'cbi-dynlist-change');
		this.setChangeEvents(dl, 'cbi-dynlist-change');
		dom.bindClassInstance(dl, this);
		return dl;
	},

	addFromInput: function() {
		var v = this.addInput.value.trim();
		if (v === '' || (this.addValidator && !this.addValidator.validate()))
			return;
		this.addItem(v);
		this.addInput.value = '';
	},

	addItem: function(value, quiet) {
		var self = this,
		    label = this.choices && this.choices[value] != null ? this.choices[value] : value,
		    item = E('div', { 'class': 'item', 'data-value': value }, [
			E('span', {}, [ dom.elem(label) ? label : String(label) ]),
			E('input', { 'type': 'hidden', 'name': this.options.name, 'value': value }),
			E('button', { 'class': 'cbi-button cbi-button-remove', 'title': _('Remove'), 'click': function(ev) {
				ev.preventDefault();
				item.remove();
				self.node.dispatchEvent(new CustomEvent('cbi-dynlist-change', { bubbles: true, detail: { value: self.getValue() } }));
			} }, '×')
		]);
		this.node.insertBefore(item, this.node.querySelector('.add-item'));
		if (!quiet)
			this.node.dispatchEvent(new CustomEvent('cbi-dynlist-change', { bubbles: true, detail: { value: this.getValue() } }));
	},

	getValue: function() {
		var vals = Array.prototype.map.call(this.node.querySelectorAll('.item'), function(i) { return i.getAttribute('data-value'); });
		if (this.addInput && this.addInput.value.trim() !== '') vals.push(this.addInput.value.trim());
		return vals;
	},

	setValue: function(values) {
		this.node.querySelectorAll('.item').forEach(function(i) { i.remove(); });
		ensureArray(values).forEach(function(v) { this.addItem(v, true); }, this);
	},

	addChoices: function(values, labels) {
		if (this.addWidget) this.addWidget.addChoices(values, labels);
	}
});

var Hiddenfield = UIElement.extend({
	__name__: 'Hiddenfield',
	__init__: function(value, options) {
		this.value = value;
		this.options = Object.assign({}, options);
	},
	render: function() {
		this.node = E('input', { 'type': 'hidden', 'id': this.options.id, 'name': this.options.name });
		this.node.value = this.value == null ? '' : this.value;
		dom.bindClassInstance(this.node, this);
		return this.node;
	},
	getValue: function() { return this.node.value; },
	setValue: function(v) { this.node.value = v == null ? '' : v; }
});

/* ------------------------------------------------------------------- tabs */

var Tabs = baseclass.singleton({
	__name__: 'LuCI.ui.tabs',

	/* panes: sibling elements with data-tab (name) and data-tab-title; a
	 * menu of tabs goes before the first. An empty pane gets no tab. */
	initTabGroup: function(panes) {
		if (!panes || !panes.length)
			return;
		var first = panes[0], menu = E('ul', { 'class': 'cbi-tabmenu' }), self = this,
		    group = first.parentNode.getAttribute('data-tab-group') || first.getAttribute('data-tab-group') || '';

		if (first.previousElementSibling && first.previousElementSibling.classList.contains('cbi-tabmenu'))
			first.previousElementSibling.remove();

		Array.prototype.forEach.call(panes, function(pane) {
			var name = pane.getAttribute('data-tab');
			var li = E('li', { 'class': 'cbi-tab-disabled', 'data-tab': name }, [
				E('a', { 'href': '#', 'click': function(ev) { ev.preventDefault(); self.switchTab(panes, menu, name); } },
					pane.getAttribute('data-tab-title') || name)
			]);
			menu.appendChild(li);
		});
		first.parentNode.insertBefore(menu, first);
		this.updateTabs(panes, menu);

		var active = (this.remembered || {})[group];
		var names = Array.prototype.map.call(panes, function(p) { return p.getAttribute('data-tab'); });
		this.switchTab(panes, menu, names.indexOf(active) >= 0 ? active : null);
		return menu;
	},

	isEmptyPane: function(pane) {
		return !pane.querySelector('.cbi-value:not(.hidden), .cbi-section:not(.hidden), .cbi-tblsection, table, .td') &&
			!Array.prototype.some.call(pane.children, function(c) {
				return !c.classList.contains('hidden') && !c.classList.contains('cbi-value') && c.textContent.trim() !== '';
			});
	},

	updateTabs: function(panes, menu) {
		var self = this;
		Array.prototype.forEach.call(panes, function(pane, i) {
			var li = menu.children[i], empty = self.isEmptyPane(pane);
			li.style.display = empty ? 'none' : '';
			pane.setAttribute('data-tab-empty', empty ? 'true' : 'false');
		});
	},

	switchTab: function(panes, menu, name) {
		var self = this, target = null;
		this.updateTabs(panes, menu);
		Array.prototype.forEach.call(panes, function(pane) {
			if (target == null && pane.getAttribute('data-tab-empty') != 'true' && (name == null || pane.getAttribute('data-tab') == name))
				target = pane.getAttribute('data-tab');
		});
		if (target == null && name != null)
			return this.switchTab(panes, menu, null);
		Array.prototype.forEach.call(panes, function(pane, i) {
			var on = pane.getAttribute('data-tab') == target;
			pane.setAttribute('data-tab-active', on ? 'true' : 'false');
			pane.style.display = on ? '' : 'none';
			menu.children[i].className = on ? 'cbi-tab' : 'cbi-tab-disabled';
		});
		var group = panes[0].parentNode.getAttribute('data-tab-group') || '';
		(this.remembered || (this.remembered = {}))[group] = target;
	}
});

/* ------------------------------------------------------------ the module */

return baseclass.extend({
	__name__: 'LuCI.ui',

	AbstractElement: UIElement,
	Textfield: Textfield,
	Textarea: Textarea,
	Checkbox: Checkbox,
	Select: Select,
	Dropdown: Dropdown,
	Combobox: Combobox,
	DynamicList: DynamicList,
	Hiddenfield: Hiddenfield,
	tabs: Tabs,

	/* Seconds the reconnect wait lets pass before it probes first. */
	reconnectDelay: 5,

	/* Run once per page by the client framework, before luci-loaded. */
	init: function() {
		var self = this;
		document.addEventListener('poll-start', function() { self.showPollSwitch(true); });
		document.addEventListener('poll-stop', function() { self.showPollSwitch(false); });
		if (poll.active())
			this.showPollSwitch(true);
		return this.changes.init();
	},

	/* The header's "Auto Refresh" switch: shown once a page polls. */
	showPollSwitch: function(on) {
		this.showIndicator('poll-status', _('Auto Refresh') + ': ' + (on ? _('on') : _('off')), function() {
			if (poll.active()) poll.stop();
			else poll.start();
		}, on ? 'active' : 'inactive');
	},

	indicatorArea: function() {
		var area = document.getElementById('indicators');
		if (!area) {
			area = E('div', { 'id': 'indicators', 'style': 'position:fixed;top:0;right:0;z-index:1000' });
			document.body.appendChild(area);
		}
		return area;
	},

	showIndicator: function(id, label, handler, style) {
		var area = this.indicatorArea(),
		    ind = area.querySelector('[data-indicator="' + id + '"]');
		if (!ind) {
			ind = E('span', { 'data-indicator': id, 'data-clickable': handler ? true : null, 'tabindex': 0, 'role': 'button' });
			ind.addEventListener('click', function(ev) {
				if (typeof ind.__handler == 'function') ind.__handler(ev);
			});
			area.appendChild(ind);
		}
		ind.__handler = handler;
		ind.setAttribute('data-style', style == 'inactive' ? 'inactive' : 'active');
		ind.classList.toggle('active', style != 'inactive');
		dom.content(ind, label);
		return ind;
	},

	hideIndicator: function(id) {
		var ind = this.indicatorArea().querySelector('[data-indicator="' + id + '"]');
		if (ind) ind.remove();
		return !!ind;
	},

	/* A dialog over the page; one at a time. */
	showModal: function(title, children /*, classes... */) {
		if (!modalDiv) {
			modalDiv = E('div', { 'id': 'modal_overlay',
				'style': 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:900;background:rgba(0,0,0,.5);overflow:auto' },
				E('div', { 'class': 'modal', 'role': 'dialog', 'aria-modal': true,
					'style': 'background:#fff;margin:5vh auto;max-width:60em;padding:1em' }));
			document.body.appendChild(modalDiv);
		}
		var dlg = modalDiv.firstElementChild;
		dlg.className = 'modal';
		for (var i = 2; i < arguments.length; i++)
			dlg.classList.add(arguments[i]);
		dom.content(dlg, null);
		if (title != null)
			dlg.appendChild(E('h4', {}, title));
		dom.append(dlg, children);
		modalDiv.style.display = '';
		document.body.classList.add('modal-overlay-active');
		return dlg;
	},

	hideModal: function() {
		if (modalDiv) modalDiv.style.display = 'none';
		document.body.classList.remove('modal-overlay-active');
	},

	/* A notice at the top of the content; dismissed by its button. */
	addNotification: function(title, children /*, classes... */) {
		var mc = document.getElementById('maincontent') || document.body,
		    msg = E('div', { 'class': 'alert-message' }, [
			E('div', { 'class': 'right' }, E('button', { 'class': 'btn', 'click': function(ev) {
				ev.preventDefault();
				msg.remove();
			} }, _('Dismiss'))),
			title != null ? E('h4', {}, title) : null
		]);
		for (var i = 2; i < arguments.length; i++)
			msg.classList.add(arguments[i]);
		dom.append(msg, children);
		mc.insertBefore(msg, mc.firstChild);
		return msg;
	},

	/* A click handler that calls ctx[fn] (or fn) with the extra arguments
	 * and the event; the button is disabled while its promise runs. */
	createHandlerFn: function(ctx, fn /*, args... */) {
		var args = Array.prototype.slice.call(arguments, 2);
		if (typeof fn == 'string') fn = ctx[fn];
		if (typeof fn != 'function') return null;
		return function(ev) {
			var t = ev && ev.currentTarget;
			if (t && t.classList.contains('spinning')) return;
			if (t) {
				t.classList.add('spinning');
				t.disabled = true;
			}
			return Promise.resolve(fn.apply(ctx, args.concat([ev]))).finally(function() {
				if (t) {
					t.classList.remove('spinning');
					t.disabled = false;
				}
			});
		};
	},

	/* Whether host (address or name, with an optional port) answers over
	 * HTTP: loads one of its static images. */
	pingDevice: function(proto, host, timeout) {
		var target = (proto || window.location.protocol.replace(/:$/, '')) + '://' + host +
			L.resource('icons/loading.gif') + '?_=' + Date.now() + Math.random().toString(36).substr(2, 4);
		return new Promise(function(resolve, reject) {
			var img = new Image(), timer = window.setTimeout(function() {
				img.src = '';
				reject(new Error('timeout'));
			}, (timeout || 5) * 1000);
			img.onload = function() { window.clearTimeout(timer); resolve(host); };
			img.onerror = function() { window.clearTimeout(timer); reject(new Error('unreachable')); };
			img.src = target;
		});
	},

	/* The wait after the router restarts: probes the addresses in rounds
	 * until one answers, then loads the web interface from the first of
	 * them (in the given order) that answered. */
	awaitReconnect: function(/* hosts... */) {
		var self = this, hosts = Array.prototype.slice.call(arguments);
		if (!hosts.length)
			hosts = [ window.location.host ];

		var text = E('p', { 'class': 'spinning' }, _('Waiting for device...'));
		this.showModal(_('Waiting for device...'), [ text ]);

		var round = function() {
			return Promise.all(hosts.map(function(h) {
				return self.pingDevice(null, h).then(function() { return true; }, function() { return false; });
			})).then(function(ok) {
				var i = ok.indexOf(true);
				if (i < 0) {
					dom.content(text, _('Device unreachable! Still waiting for device...'));
					return new Promise(function(r) { window.setTimeout(r, 2000); }).then(round);
				}
				dom.content(text, _('Device reachable, reloading…'));
				window.location.replace(window.location.protocol + '//' + hosts[i] + L.url());
				return hosts[i];
			});
		};

		return new Promise(function(r) { window.setTimeout(r, self.reconnectDelay * 1000); }).then(round);
	},

	/* Pending changes: the header indicator and the apply dialog. */
	changes: baseclass.singleton({
		init: function() {
			if (!L.env.sessionid || /^0+$/.test(L.env.sessionid))
				return Promise.resolve();
			var self = this;
			return uci.changes().then(function(changes) {
				self.setIndicator(changes);
			}, function() {});
		},

		count: function(changes) {
			var n = 0;
			for (var conf in changes || {})
				n += (changes[conf] || []).length;
			return n;
		},

		setIndicator: function(changes) {
			var ui = L.ui, n = typeof changes == 'number' ? changes : this.count(changes), self = this;
			this.changes = typeof changes == 'object' ? changes : this.changes;
			if (n > 0)
				ui.showIndicator('uci-changes', _('Unsaved Changes') + ': ' + n, function() { self.displayChanges(); });
			else
				ui.hideIndicator('uci-changes');
		},

		/* Reads the staged changes anew and updates the indicator. */
		refresh: function() {
			var self = this;
			return uci.changes().then(function(c) { self.setIndicator(c); return c; });
		},

		displayChanges: function() {
			var self = this, ui = L.ui;
			/* Staged secrets (keys, passwords, PINs) are not shown. */
			var shown = function(option, value) {
				return /(^|_)(key|psk|password|passwd|pincode|pin|secret)$/i.test(option || '') ? '********' : value;
			};
			return uci.changes().then(function(changes) {
				var list = E('div', { 'class': 'uci-change-list' });
				Object.keys(changes).sort().forEach(function(conf) {
					list.appendChild(E('h5', {}, '# /etc/config/' + conf));
					(changes[conf] || []).forEach(function(c) {
						var op = c[0], line;
						switch (op) {
						case 'add': line = 'uci add ' + conf + ' ' + c[2] + '  # ' + c[1]; break;
						case 'remove': line = 'uci del ' + conf + '.' + c[1] + (c[2] ? '.' + c[2] : ''); break;
						case 'list-add': line = 'uci add_list ' + conf + '.' + c[1] + '.' + c[2] + "='" + shown(c[2], c[3]) + "'"; break;
						case 'list-del': line = 'uci del_list ' + conf + '.' + c[1] + '.' + c[2] + "='" + shown(c[2], c[3]) + "'"; break;
						default: line = 'uci set ' + conf + '.' + c[1] + (c[2] ? '.' + c[2] : '') + "='" + shown(c[2], c[3] != null ? c[3] : '') + "'";
						}
						list.appendChild(E('div', { 'class': 'uci-change-' + op }, line));
					});
				});
				ui.showModal(_('Configuration') + ' / ' + _('Changes'), [
					list,
					E('div', { 'class': 'right' }, [
						E('button', { 'class': 'btn', 'click': function() { ui.hideModal(); } }, _('Dismiss')), ' ',
						E('button', { 'class': 'cbi-button cbi-button-reset', 'click': function() { self.revert(); } }, _('Revert')), ' ',
						E('button', { 'class': 'cbi-button cbi-button-apply', 'click': function() { self.apply(true); } }, _('Save & Apply'))
					])
				]);
			});
		},

		displayStatus: function(type, content) {
			var ui = L.ui;
			if (!type) {
				ui.hideModal();
				return;
			}
			var dlg = ui.showModal(null, content, 'uci-dialog');
			dlg.setAttribute('data-apply-status', type);
			return dlg;
		},

		/* Commits the staged changes. With checked, the router rolls them
		 * back unless this page can still confirm them afterwards. */
		apply: function(checked) {
			var self = this, env = L.env,
			    timeout = +env.apply_rollback || 90,
			    holdoff = (+env.apply_holdoff || 4) * 1000,
			    display = (+env.apply_display || 1.5) * 1000,
			    text = E('p', { 'class': 'spinning' }, _('Starting configuration apply…'));

			this.displayStatus('notice', text);

			var done = function() {
				self.displayStatus('notice', E('p', {}, _('Configuration changes applied.')));
				self.setIndicator(0);
				document.dispatchEvent(new CustomEvent('uci-applied'));
				window.setTimeout(function() { window.location.reload(); }, display);
				return true;
			};

			return uci.apply(timeout, checked).then(function() {
				if (!checked)
					return done();

				var deadline = Date.now() + timeout * 1000;
				var tick = function() {
					var left = Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
					dom.content(text, _('Applying configuration changes… %ds').format(left));
				};
				var ticker = window.setInterval(tick, 1000);
				tick();

				var attempt = function() {
					return uci.confirm().then(function() {
						window.clearInterval(ticker);
						return done();
					}, function(err) {
						if (Date.now() >= deadline) {
							window.clearInterval(ticker);
							self.displayStatus('warning', [
								E('h4', {}, _('Configuration changes have been rolled back!')),
								E('p', {}, _('The device could not be reached within %d seconds after applying the pending changes, which caused the configuration to be rolled back for safety reasons.').format(timeout)),
								E('div', { 'class': 'right' }, [
									E('button', { 'class': 'btn', 'click': function() { self.displayStatus(false); } }, _('Dismiss')), ' ',
									E('button', { 'class': 'btn cbi-button-action', 'click': function() { self.displayStatus(false); self.refresh(); } }, _('Revert changes'))
								])
							]);
							return false;
						}
						return new Promise(function(r) { window.setTimeout(r, 1000); }).then(attempt);
					});
				};
				return new Promise(function(r) { window.setTimeout(r, holdoff); }).then(attempt);
			}, function(err) {
				if (err && err.code == 5) {
					self.displayStatus('warning', [
						E('p', {}, _('There are no changes to apply')),
						E('div', { 'class': 'right' }, E('button', { 'class': 'btn', 'click': function() { self.displayStatus(false); } }, _('Dismiss')))
					]);
					window.setTimeout(function() { self.displayStatus(false); }, display);
					return false;
				}
				self.displayStatus('warning', [
					E('p', {}, _('Apply request failed with status <code>%h</code>').replace(/<\/?code>/g, '').format(err && err.message || '?')),
					E('div', { 'class': 'right' }, E('button', { 'class': 'btn', 'click': function() { self.displayStatus(false); } }, _('Dismiss')))
				]);
				return false;
			});
		},

		revert: function() {
			var self = this;
			this.displayStatus('notice', E('p', { 'class': 'spinning' }, _('Reverting configuration…')));
			return uci.changes().then(function(changes) {
				return uci.revert(Object.keys(changes));
			}).then(function() {
				self.displayStatus('notice', E('p', {}, _('Changes have been reverted.')));
				self.setIndicator(0);
				window.setTimeout(function() { window.location.reload(); }, (+L.env.apply_display || 1.5) * 1000);
			}, function(err) {
				self.displayStatus('warning', E('p', {}, _('Revert request failed: %s').format(err.message)));
			});
		}
	}),

	/* Loads the view module of path ("status/overview") into #view. */
	instantiateView: function(path) {
		var name = 'view.' + String(path).replace(/^\/+|\/+$/g, '').replace(/\//g, '.');
		return L.require(name).catch(function(err) {
			var vp = document.getElementById('view');
			dom.content(vp, E('div', { 'class': 'alert-message error' }, [
				E('h4', {}, _('Failed to load view')),
				E('pre', {}, String(err && err.message || err))
			]));
			return null;
		});
	},

	/* Runs validation for a field: validator(...) marks it on the events. */
	addValidator: function(field, type, optional, vfunc /*, events... */) {
		if (type == null) return;
		var events = Array.prototype.slice.call(arguments, 4);
		if (!events.length) events = ['keyup', 'blur'];
		var v = validation.create(field, type, optional, vfunc);
		var fn = function() { return v.validate(); };
		events.forEach(function(e) { field.addEventListener(e, fn); });
		fn();
		return fn;
	}
});
