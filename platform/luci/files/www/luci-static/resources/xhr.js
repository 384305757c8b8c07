/*
 * XHR: requests for server-rendered pages. XHR.poll(interval, url, data,
 * callback, post) asks url every interval seconds through the client
 * framework's poller: the next request goes out only after the previous
 * one was answered. callback(xhr, json) gets the parsed answer (null when
 * it is not JSON).
 */
(function(window) {
'use strict';

function encode(data) {
	if (data == null)
		return '';
	if (typeof data == 'string')
		return data;
	var out = [];
	Object.keys(data).forEach(function(k) {
		var v = data[k];
		(Array.isArray(v) ? v : [v]).forEach(function(x) {
			out.push(encodeURIComponent(k) + '=' + encodeURIComponent(x == null ? '' : x));
		});
	});
	return out.join('&');
}

function parse(xhr) {
	try {
		return JSON.parse(xhr.responseText);
	}
	catch (e) {
		return null;
	}
}

var XHR = function() {
	this.request = null;
};

XHR.prototype = {
	busy: function() {
		return !!this.request && this.request.readyState != 4;
	},

	abort: function() {
		if (this.busy())
			this.request.abort();
	},

	send: function(method, url, data, callback, timeout) {
		var xhr = new XMLHttpRequest(), q = encode(data);
		this.abort();
		this.request = xhr;
		if (method == 'GET' && q)
			url += (url.indexOf('?') >= 0 ? '&' : '?') + q;
		xhr.open(method, url, true);
		if (timeout) xhr.timeout = timeout;
		xhr.onreadystatechange = function() {
			if (xhr.readyState == 4 && typeof callback == 'function')
				callback(xhr, parse(xhr));
		};
		if (method == 'POST') {
			xhr.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
			xhr.send(q);
		}
		else {
			xhr.send(null);
		}
		return xhr;
	},

	get: function(url, data, callback, timeout) {
		return this.send('GET', url, data, callback, timeout);
	},

	post: function(url, data, callback, timeout) {
		return this.send('POST', url, data, callback, timeout);
	}
};

XHR.get = function(url, data, callback) {
	return new XHR().get(url, data, callback);
};

XHR.post = function(url, data, callback) {
	return new XHR().post(url, data, callback);
};

XHR.poll = function(interval, url, data, callback, post) {
	if (!(+interval > 0))
		interval = (window.L && L.env && L.env.pollinterval) || 5;
	return L.poll(interval, url, data, callback, post);
};

XHR.halt = function() { return L.halt(); };
XHR.run = function() { return L.run(); };
XHR.running = function() { return L.Poll.active(); };

window.XHR = XHR;

})(window);
