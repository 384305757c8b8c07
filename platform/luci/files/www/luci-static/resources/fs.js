'use strict';
'require baseclass';
'require rpc';

/*
 * Files on the router through the RPC daemon's `file` object. Every call
 * rejects with an error named after the bus status (PermissionError,
 * NotFoundError, ...) when the router refuses it.
 */

var errorNames = {
	1: 'InvalidCommandError', 2: 'InvalidArgumentError', 3: 'MethodNotFoundError',
	4: 'NotFoundError', 5: 'NoDataError', 6: 'PermissionError', 7: 'TimeoutError',
	8: 'NotSupportedError', 9: 'UnknownError', 10: 'ConnectionLostError'
};

function named(err) {
	if (err && err.code != null && errorNames[err.code])
		err.name = errorNames[err.code];
	throw err;
}

function declare(method, params, expect) {
	var fn = rpc.declare({ object: 'file', method: method, params: params, expect: expect });
	return function() {
		return fn.apply(null, arguments).catch(named);
	};
}

var callList = declare('list', ['path'], { entries: [] }),
    callRead = declare('read', ['path'], { data: '' }),
    callStat = declare('stat', ['path'], { '': {} }),
    callExec = declare('exec', ['command', 'params', 'env'], { '': {} });

return baseclass.extend({
	__name__: 'LuCI.fs',

	/* Entries of a directory: [{name, type, size, ...}]. */
	list: function(path) { return callList(path); },

	/* Contents of a file as text. */
	read: function(path) { return callRead(path); },

	/* Contents without leading and trailing white space ("" when missing). */
	trimmed: function(path) {
		return L.resolveDefault(callRead(path), '').then(function(s) { return String(s).trim(); });
	},

	/* Lines of a file, without the empty last one ([] when missing). */
	lines: function(path) {
		return L.resolveDefault(callRead(path), '').then(function(s) {
			var lines = String(s).trim().split(/\n/);
			return lines.length == 1 && lines[0] === '' ? [] : lines.map(function(l) { return l.replace(/\r$/, ''); });
		});
	},

	stat: function(path) { return callStat(path); },

	/* Runs command with the argument vector params (no shell):
	 * {code, stdout, stderr}. */
	exec: function(command, params, env) {
		if (!Array.isArray(params))
			params = params == null ? undefined : [String(params)];
		return callExec(command, params, env);
	}
});
