'use strict';
'require baseclass';
'require request';

/*
 * Remote calls of bus methods through the JSON-RPC gateway (/ubus). Calls
 * made in the same turn of the event loop go out as one batch request.
 * A call resolves with the method's reply (shaped by `expect` and
 * `filter`); a refused call, a bus error or a transport failure rejects.
 */

var rpcSessionID = L.env.sessionid || '00000000000000000000000000000000',
    rpcBaseURL = L.env.ubuspath || '/ubus/',
    rpcRequestID = 1,
    rpcInterceptors = [],
    pending = [],
    flushTimer = null;

var statusText = {
	0: 'Command OK', 1: 'Invalid command', 2: 'Invalid argument',
	3: 'Method not found', 4: 'Resource not found', 5: 'No data received',
	6: 'Permission denied', 7: 'Request timeout', 8: 'Not supported',
	9: 'Unspecified error', 10: 'Connection lost'
};

function rpcError(name, message, code) {
	var e = new Error(message);
	e.name = name;
	if (code != null) e.code = code;
	return e;
}

function flush() {
	flushTimer = null;
	var batch = pending;
	pending = [];
	if (!batch.length)
		return;

	var body = batch.map(function(c) { return c.msg; });

	request.post(rpcBaseURL, batch.length == 1 ? body[0] : body, {
		headers: { 'Content-Type': 'application/json' },
		timeout: (L.env.rpctimeout || 20) * 1000
	}).then(function(res) {
		var reply;
		try {
			reply = res.json();
		}
		catch (e) {
			throw rpcError('RPCError', 'RPC call failed with HTTP error %d: %s'.format(res.status, res.statusText || '?'));
		}
		if (!Array.isArray(reply))
			reply = [reply];
		var byId = {};
		reply.forEach(function(r) { if (r && r.id != null) byId[r.id] = r; });
		batch.forEach(function(c) {
			var r = byId[c.msg.id] || (batch.length == 1 ? reply[0] : null);
			c.settle(r);
		});
	}).catch(function(err) {
		batch.forEach(function(c) { c.reject(err); });
	});
}

function call(msg, settle, reject) {
	pending.push({ msg: msg, settle: settle, reject: reject });
	if (flushTimer == null)
		flushTimer = window.setTimeout(flush, 0);
}

return baseclass.extend({
	__name__: 'LuCI.rpc',

	/* list(object...) -> the signatures of the objects, or the names of
	 * all objects when none is given. */
	list: function() {
		var objects = Array.prototype.slice.call(arguments);
		var msg = { jsonrpc: '2.0', id: rpcRequestID++, method: 'list',
			params: objects.length ? objects : undefined };
		return new Promise(function(resolve, reject) {
			call(msg, function(r) {
				if (!r) return reject(rpcError('RPCError', 'No reply'));
				if (r.error) return reject(rpcError('RPCError', r.error.message, r.error.code));
				resolve(r.result);
			}, reject);
		});
	},

	/* declare({object, method, params, expect, filter, reject}) -> a function
	 * whose positional arguments fill `params` in order (a single object
	 * argument is passed as it is when `params` is not given). */
	declare: function(options) {
		var self = this;
		return function() {
			var args = {}, argv = arguments;

			if (Array.isArray(options.params)) {
				for (var i = 0; i < options.params.length && i < argv.length; i++)
					if (argv[i] !== undefined)
						args[options.params[i]] = argv[i];
			}
			else if (argv.length && argv[0] != null && typeof argv[0] == 'object') {
				args = argv[0];
			}

			var msg = {
				jsonrpc: '2.0',
				id: rpcRequestID++,
				method: 'call',
				params: [ rpcSessionID, options.object, options.method, args ]
			};

			return new Promise(function(resolve, reject) {
				call(msg, function(r) {
					try {
						resolve(self.handleReply(options, r, args, argv));
					}
					catch (err) {
						reject(err);
					}
				}, reject);
			}).then(function(result) {
				return Promise.all(rpcInterceptors.map(function(fn) { return fn(msg, result); }))
					.then(function() { return result; });
			}, function(err) {
				return Promise.all(rpcInterceptors.map(function(fn) { return fn(msg, null, err); }))
					.then(function() { throw err; });
			});
		};
	},

	handleReply: function(options, r, args, argv) {
		if (r == null || typeof r != 'object')
			throw rpcError('RPCError', 'No reply to %s.%s'.format(options.object, options.method));
		if (r.error)
			throw rpcError(r.error.code == -32002 ? 'PermissionError' : 'RPCError',
				'%s.%s: %s'.format(options.object, options.method, r.error.message), r.error.code);

		var result = r.result;
		if (!Array.isArray(result) || typeof result[0] != 'number')
			throw rpcError('RPCError', 'Malformed reply to %s.%s'.format(options.object, options.method));
		if (result[0] !== 0)
			throw rpcError(result[0] == 6 ? 'PermissionError' : result[0] == 4 ? 'NotFoundError' : 'RPCError',
				'%s.%s: %s'.format(options.object, options.method, statusText[result[0]] || 'Error ' + result[0]),
				result[0]);

		var data = result.length > 1 ? result[1] : null;

		if (options.expect) {
			for (var key in options.expect) {
				var def = options.expect[key];
				if (key !== '' && data != null && typeof data == 'object')
					data = data[key];
				else if (key !== '')
					data = undefined;
				if (data === undefined || data === null ||
				    (def != null && typeof def == 'object' && Array.isArray(def) != Array.isArray(data)) ||
				    (def != null && typeof def != typeof data))
					data = def;
				break;
			}
		}

		if (typeof options.filter == 'function')
			data = options.filter(data, args, Array.prototype.slice.call(argv));

		return data;
	},

	getSessionID: function() { return rpcSessionID; },
	setSessionID: function(sid) { rpcSessionID = sid; },
	getBaseURL: function() { return rpcBaseURL; },
	setBaseURL: function(url) { rpcBaseURL = url; },
	getStatusText: function(code) { return statusText[code] || 'Unknown error'; },

	addInterceptor: function(fn) {
		if (typeof fn == 'function') rpcInterceptors.push(fn);
		return fn;
	},

	removeInterceptor: function(fn) {
		var n = rpcInterceptors.length;
		rpcInterceptors = rpcInterceptors.filter(function(f) { return f !== fn; });
		return rpcInterceptors.length < n;
	}
});
