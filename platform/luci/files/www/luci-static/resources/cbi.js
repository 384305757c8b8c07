/*
 * Behaviour of the server-rendered forms (luci.cbi):
 *  - dependency updates: a field whose container carries data-depends (a
 *    list of alternatives, each {"cbid.<pkg>.<section>.<option>": value})
 *    is shown while one alternative holds and hidden otherwise; the inputs
 *    of a hidden field are disabled, so they are not submitted;
 *  - dynamic lists (.cbi-dynlist): a row per value with a remove button and
 *    an empty row to add one;
 *  - suggestions of text fields (data-choices [[values], [labels]]);
 *  - browser-side checks of the known datatypes (data-type, data-optional);
 *    a field whose datatype is not known here is left to the server;
 *  - section tabs (cbi_t_switch), a tab with no shown field is hidden.
 * The dependency update runs before other change handlers of the page.
 */
(function(window, document) {
'use strict';

var validation = null;

function fieldValue(cbid, form) {
	var scope = form || document,
	    inputs = scope.querySelectorAll('[name="' + cbid + '"]');

	if (!inputs.length) {
		var byId = document.getElementById(cbid);
		inputs = byId ? (byId.matches('input,select,textarea') ? [byId] : byId.querySelectorAll('input,select,textarea')) : [];
	}
	if (!inputs.length)
		return null;

	var vals = [], container = null;
	for (var i = 0; i < inputs.length; i++) {
		var el = inputs[i];
		container = container || el.closest('.cbi-value, .cbi-value-field');
		if (el.disabled && el.hasAttribute('data-cbi-hidden'))
			return null;
		if (el.tagName == 'SELECT') {
			if (el.multiple) {
				for (var j = 0; j < el.options.length; j++)
					if (el.options[j].selected) vals.push(el.options[j].value);
			}
			else {
				vals.push(el.value);
			}
		}
		else if (el.type == 'checkbox') {
			if (el.checked) vals.push(el.value);
			else if (inputs.length == 1) vals.push(el.hasAttribute('data-disabled') ? el.getAttribute('data-disabled') : '0');
		}
		else if (el.type == 'radio') {
			if (el.checked) vals.push(el.value);
		}
		else if (el.type != 'hidden' || inputs.length == 1) {
			if (el.value !== '' || inputs.length == 1) vals.push(el.value);
		}
	}
	if (container && container.classList.contains('cbi-hidden-field'))
		return null;
	return vals.join(' ');
}

function dependsHold(node) {
	var deps;
	try {
		deps = JSON.parse(node.getAttribute('data-depends'));
	}
	catch (e) {
		return true;
	}
	if (!Array.isArray(deps) || !deps.length)
		return true;
	var form = node.closest('form');
	return deps.some(function(alt) {
		var reverse = alt && alt['!reverse'];
		var ok = Object.keys(alt || {}).every(function(cbid) {
			if (cbid.charAt(0) == '!')
				return true;
			var v = fieldValue(cbid, form), want = alt[cbid];
			if (v == null)
				return false;
			if (want === true || want === false)
				return (v !== '') === want;
			return v === String(want == null ? '' : want);
		});
		return reverse ? !ok : ok;
	});
}

function setShown(node, shown) {
	var hidden = node.classList.contains('cbi-hidden-field');
	if (hidden == !shown)
		return false;
	node.classList.toggle('cbi-hidden-field', !shown);
	node.style.display = shown ? '' : 'none';
	node.querySelectorAll('input,select,textarea').forEach(function(el) {
		if (!shown) {
			if (!el.disabled) {
				el.disabled = true;
				el.setAttribute('data-cbi-hidden', '');
			}
		}
		else if (el.hasAttribute('data-cbi-hidden')) {
			el.disabled = false;
			el.removeAttribute('data-cbi-hidden');
		}
	});
	return true;
}

/* Shows and hides the fields by their dependencies until nothing changes. */
function cbi_d_update() {
	var nodes = document.querySelectorAll('[data-depends]');
	for (var round = 0; round < 10; round++) {
		var changed = false;
		for (var i = 0; i < nodes.length; i++)
			if (setShown(nodes[i], dependsHold(nodes[i])))
				changed = true;
		if (!changed)
			break;
	}
	cbi_t_update();
}

/* ------------------------------------------------------------------ tabs */

function tabBase(li) {
	var m = li.id.match(/^tab\.(.+)\.([^.]+)$/);
	return m ? [m[1], m[2]] : null;
}

function tabHasFields(container) {
	var fields = container.querySelectorAll('.cbi-value, .cbi-section, .cbi-value-field');
	if (!fields.length)
		return container.textContent.trim() !== '';
	/* a field counts as shown when neither it nor the row holding it is hidden */
	for (var i = 0; i < fields.length; i++)
		if (!fields[i].closest('.cbi-hidden-field'))
			return true;
	return false;
}

function cbi_t_switch(section, tab) {
	var menu = document.getElementById('tab.' + section + '.' + tab);
	var list = menu && menu.parentNode;
	if (!list)
		return false;
	list.querySelectorAll('li').forEach(function(li) {
		var b = tabBase(li);
		if (!b) return;
		var c = document.getElementById('container.' + b[0] + '.' + b[1]);
		var on = (b[1] == tab);
		li.className = on ? 'cbi-tab' : 'cbi-tab-disabled';
		if (c) c.style.display = on ? '' : 'none';
	});
	var field = document.getElementById('tab.' + section);
	if (field) field.value = tab;
	return false;
}

function cbi_t_update() {
	document.querySelectorAll('ul.cbi-tabmenu').forEach(function(list) {
		var active = null, first = null;
		list.querySelectorAll('li').forEach(function(li) {
			var b = tabBase(li);
			if (!b) return;
			var c = document.getElementById('container.' + b[0] + '.' + b[1]);
			var has = c ? tabHasFields(c) : true;
			li.style.display = has ? '' : 'none';
			if (has && !first) first = b;
			if (has && li.classList.contains('cbi-tab')) active = b;
		});
		if (!active && first)
			cbi_t_switch(first[0], first[1]);
	});
}

/* --------------------------------------------------------- dynamic lists */

function dynlistRow(list, input, isAdd) {
	var row = document.createElement('div');
	row.className = isAdd ? 'add-item' : 'item';
	row.appendChild(input);
	var btn = document.createElement('button');
	btn.type = 'button';
	btn.className = isAdd ? 'cbi-button cbi-button-add' : 'cbi-button cbi-button-remove';
	btn.textContent = isAdd ? '+' : '×';
	btn.title = isAdd ? 'Add' : 'Remove';
	btn.addEventListener('click', function(ev) {
		ev.preventDefault();
		if (row.classList.contains('add-item'))
			dynlistAdd(list, input);
		else
			row.remove();
		list.dispatchEvent(new Event('change', { bubbles: true }));
	});
	row.appendChild(btn);
	return row;
}

function dynlistAdd(list, input) {
	if (input.value.trim() === '' || input.classList.contains('cbi-input-invalid'))
		return;
	var row = input.parentNode, fresh = input.cloneNode(false);
	fresh.value = '';
	fresh.classList.remove('cbi-input-invalid');
	fresh.removeAttribute('data-cbi-validated');
	fresh.removeAttribute('title');
	row.className = 'item';
	row.querySelector('button').className = 'cbi-button cbi-button-remove';
	row.querySelector('button').textContent = '×';
	row.querySelector('button').title = 'Remove';
	var addRow = dynlistRow(list, fresh, true);
	list.appendChild(addRow);
	bindDynlistInput(list, fresh);
	setupValidation(fresh);
	fresh.focus();
}

function bindDynlistInput(list, input) {
	input.addEventListener('keydown', function(ev) {
		if (ev.key == 'Enter' && input.parentNode.classList.contains('add-item')) {
			ev.preventDefault();
			dynlistAdd(list, input);
		}
	});
}

function initDynlist(list) {
	if (list.hasAttribute('data-cbi-init'))
		return;
	list.setAttribute('data-cbi-init', '');
	var inputs = Array.prototype.slice.call(list.querySelectorAll('input'));
	var template = inputs[inputs.length - 1];
	inputs.forEach(function(input) {
		var isAdd = (input === template) || false;
		if (!isAdd && input.value === '') {
			input.remove();
			return;
		}
		list.appendChild(dynlistRow(list, input, isAdd));
		if (isAdd) bindDynlistInput(list, input);
	});
}

/* ---------------------------------------------------- suggestions, checks */

var datalistSeq = 0;

function initChoices(input) {
	if (input.hasAttribute('list'))
		return;
	var choices;
	try {
		choices = JSON.parse(input.getAttribute('data-choices'));
	}
	catch (e) {
		return;
	}
	if (!Array.isArray(choices) || !Array.isArray(choices[0]))
		return;
	var dl = document.createElement('datalist');
	dl.id = 'cbi-choices-' + (++datalistSeq);
	choices[0].forEach(function(v, i) {
		var o = document.createElement('option');
		o.value = v;
		var label = choices[1] && choices[1][i];
		if (label != null && label !== v) o.label = label;
		dl.appendChild(o);
	});
	input.parentNode.insertBefore(dl, input.nextSibling);
	input.setAttribute('list', dl.id);
}

function setupValidation(input) {
	if (!validation || input.hasAttribute('data-cbi-validated'))
		return;
	var type = input.getAttribute('data-type'),
	    optional = input.getAttribute('data-optional') == 'true' || input.closest('.cbi-dynlist') != null;
	if (!type && optional)
		return;
	if (type && !validation.known(type))
		return;
	input.setAttribute('data-cbi-validated', '');
	var v = validation.create(input, type || null, optional);
	var check = function() { return input.disabled || v.validate(); };
	input.addEventListener('keyup', check);
	input.addEventListener('blur', check);
	input.addEventListener('change', check);
	input.__cbi_check = check;
	if (input.value !== '')
		check();
}

function formValid(form) {
	var ok = true;
	form.querySelectorAll('[data-cbi-validated]').forEach(function(input) {
		if (input.disabled || !input.__cbi_check)
			return;
		/* the empty add row of a dynamic list is no value */
		if (input.value === '' && input.closest('.add-item'))
			return;
		if (!input.__cbi_check())
			ok = false;
	});
	return ok;
}

function onSubmit(ev) {
	var form = ev.target;
	if (!form || form.tagName != 'FORM' || form.getAttribute('name') != 'cbi')
		return;
	/* a reset or a remove needs no valid fields */
	var by = ev.submitter;
	if (by && /^cbi\.rts\./.test(by.name || ''))
		return;
	if (!formValid(form)) {
		ev.preventDefault();
		var box = form.querySelector('.cbi-js-invalid');
		if (!box) {
			box = document.createElement('div');
			box.className = 'alert-message error cbi-js-invalid';
			form.insertBefore(box, form.firstChild);
		}
		box.textContent = window._ ? _('Some fields are invalid, cannot save values!') : 'Some fields are invalid, cannot save values!';
		var bad = form.querySelector('.cbi-input-invalid');
		if (bad) bad.focus();
	}
}

function initWidgets(root) {
	(root || document).querySelectorAll('.cbi-dynlist').forEach(initDynlist);
	(root || document).querySelectorAll('input[data-choices]').forEach(initChoices);
	if (validation)
		(root || document).querySelectorAll('input[data-type], input[data-optional], form[name=cbi] input.cbi-input-text, form[name=cbi] input.cbi-input-password')
			.forEach(setupValidation);
}

function cbi_init() {
	initWidgets(document);
	cbi_d_update();
	if (window.L && L.require) {
		L.require('validation').then(function(v) {
			validation = v;
			initWidgets(document);
		}).catch(function() {});
	}
}

/* The dependency update runs in the capture phase, before the page's own
 * handlers of the same event. */
['change', 'click', 'keyup'].forEach(function(name) {
	document.addEventListener(name, function(ev) {
		var t = ev.target;
		if (t && t.closest && t.closest('form') && (t.matches('input,select,textarea') || name == 'change'))
			cbi_d_update();
	}, true);
});
document.addEventListener('submit', onSubmit);

if (document.readyState == 'loading')
	document.addEventListener('DOMContentLoaded', cbi_init);
else
	window.setTimeout(cbi_init, 0);

window.cbi_d_update = cbi_d_update;
window.cbi_t_switch = cbi_t_switch;
window.cbi_init = cbi_init;
window.cbi_dynlist_init = initDynlist;
window.cbi_validate_form = formValid;

})(window, document);
