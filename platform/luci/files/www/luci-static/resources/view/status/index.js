'use strict';
'require view';
'require dom';
'require poll';
'require fs';

/*
 * The status overview: every view/status/include/*.js in name order, each in
 * a section headed by its title and hidden until it first renders content.
 * Each include's load() and then render(data) run when the page opens and at
 * every poll; content returned replaces the section's, nothing returned
 * leaves the section as it was.
 */

/* An image with a tooltip, followed by label and value pairs. */
window.renderBadge = function(icon, title /*, label, value, ... */) {
	return E('span', { 'class': 'ifacebadge' }, [
		E('img', { 'src': icon, 'title': title || '' }),
		L.itemlist(E('span'), Array.prototype.slice.call(arguments, 2))
	]);
};

function refresh(includes, containers) {
	return Promise.all(includes.map(function(inc) {
		if (typeof inc.load != 'function')
			return null;
		return Promise.resolve().then(function() { return inc.load(); }).catch(function(err) {
			if (window.console) console.error(err);
			return null;
		});
	})).then(function(results) {
		includes.forEach(function(inc, i) {
			var content = null;
			try {
				content = (typeof inc.render == 'function') ? inc.render(results[i]) : null;
			}
			catch (err) {
				if (window.console) console.error(err);
				return;
			}
			if (content == null || content === '')
				return;
			var section = containers[i].parentNode;
			dom.content(containers[i], content);
			section.style.display = '';
			section.classList.remove('hidden');
		});
	});
}

function revealIncludes() {
	document.querySelectorAll('.includes').forEach(function(n) { n.style.display = ''; });
}

return view.extend({
	load: function() {
		return L.resolveDefault(fs.list('/www' + L.resource('view/status/include')), []).then(function(entries) {
			var names = entries.filter(function(e) {
				return e.type != 'directory' && /^[A-Za-z0-9_-]+\.js$/.test(e.name);
			}).map(function(e) {
				return e.name.replace(/\.js$/, '');
			}).sort();
			return Promise.all(names.map(function(n) {
				return L.require('view.status.include.' + n).then(function(inc) {
					return { name: n, inc: inc };
				}, function(err) {
					if (window.console) console.error(err);
					return null;
				});
			}));
		});
	},

	render: function(loaded) {
		var includes = [], containers = [], root = E('div', { 'class': 'status-includes' });

		loaded.forEach(function(e) {
			if (!e || !e.inc) return;
			var title = (typeof e.inc.title == 'string') ? e.inc.title : null,
			    box = E('div'),
			    section = E('div', { 'class': 'cbi-section', 'id': 'status-include-' + e.name, 'style': 'display:none' }, [
				title ? E('h3', {}, title) : '', box
			    ]);
			root.appendChild(section);
			includes.push(e.inc);
			containers.push(box);
		});

		return refresh(includes, containers).then(function() {
			revealIncludes();
			poll.add(function() { return refresh(includes, containers); });
			return root;
		});
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
