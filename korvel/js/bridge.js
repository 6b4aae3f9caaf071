// The page side of the korvel bridge, injected at document start into the main frame of the
// application's own pages. Messages to the program are JSON texts {id, cmd, args, base?}; the
// program answers through __receive with {kind: "reply", id, ok, value | error} and delivers
// events with {kind: "event", handler, event, id, payload}.
//
// A large array answer comes with a key, and the page names it as `base` in its next call of
// the same command; the program may then answer with the elements to take again from it
// (`runs`: first, count, then how many of `fresh` follow) and only the new ones. Elements taken
// again are the very objects of the earlier answer, so a re-read of a long list builds only what
// changed. Answers are shared this way: the page never changes them.
//
// A web view that evaluates script may hand a long list answer over in pieces: "part" messages
// {kind: "part", id, value: [elements]} ahead of the reply, which then carries the last elements
// and `parts`, how many came before it. The page gets the whole list, joined.
//
// The transport differs per web view; the page API above it does not. A page script that wraps
// the bridge (webview2_page.js) hands it a `send(text)` function; without one it posts to
// WebKit's message handler.
(function (send) {
  'use strict';
  if (window.__KORVEL_INTERNALS__) return;

  // WebKit's handler is held from the start: its script wrapper carries the page's own
  // postMessage, and once nothing refers to it the garbage collector drops it, and a fresh
  // lookup would give a bare one.
  var webkitHandler =
    !send && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel;
  function post(text) {
    if (send) {
      send(text);
    } else if (webkitHandler) {
      webkitHandler.postMessage(text);
    } else {
      throw 'korvel bridge: no transport';
    }
  }

  var nextRequest = 1;
  var pending = new Map(); // request id -> {resolve, reject, cmd, base, parts?}
  var nextCallback = 1;
  var callbacks = new Map(); // callback id -> {fn, once}
  var listeners = new Map(); // event name -> Map(event id -> callback id)
  var kept = new Map(); // command -> {key, value}: its last large array answer

  function invoke(cmd, args, options) {
    void options;
    return new Promise(function (resolve, reject) {
      var id = nextRequest++;
      var name = String(cmd);
      var base = kept.get(name);
      var message = { id: id, cmd: name, args: args === undefined ? {} : args };
      if (base) message.base = base.key;
      pending.set(id, { resolve: resolve, reject: reject, cmd: name, base: base });
      try {
        post(JSON.stringify(message));
      } catch (e) {
        pending.delete(id);
        reject(typeof e === 'string' ? e : String(e));
      }
    }).then(function (value) {
      // Remember which callback a subscription belongs to, for unregisterListener.
      if (cmd === 'plugin:event|listen' && args && typeof value === 'number') {
        var byId = listeners.get(args.event) || new Map();
        byId.set(value, args.handler);
        listeners.set(args.event, byId);
      }
      return value;
    });
  }

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterListener(event, eventId) {
    var byId = listeners.get(event);
    if (!byId) return;
    var handler = byId.get(eventId);
    byId.delete(eventId);
    if (handler !== undefined) callbacks.delete(handler);
  }

  function rebuild(base, runs, fresh) {
    // Made at its full length at once: a list grown element by element leaves its smaller
    // copies behind, megabytes of garbage on every re-read of a long list.
    var length = 0;
    for (var n = 0; n + 2 < runs.length; n += 3) length += runs[n + 1] + runs[n + 2];
    var out = new Array(length);
    var at = 0;
    var next = 0;
    for (var r = 0; r + 2 < runs.length; r += 3) {
      for (var i = runs[r], end = runs[r] + runs[r + 1]; i < end; i++) out[at++] = base[i];
      for (var f = 0; f < runs[r + 2]; f++) out[at++] = fresh[next++];
    }
    return out;
  }

  function joined(parts, last) {
    var length = last.length;
    for (var n = 0; n < parts.length; n++) length += parts[n].length;
    var out = new Array(length);
    var at = 0;
    for (var p = 0; p < parts.length; p++) for (var i = 0; i < parts[p].length; i++) out[at++] = parts[p][i];
    for (var l = 0; l < last.length; l++) out[at++] = last[l];
    return out;
  }

  function receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'reply') {
      var p = pending.get(message.id);
      if (!p) return;
      pending.delete(message.id);
      // Rejections carry the program's value as it is: a plain text, never an Error.
      if (!message.ok) return p.reject(message.error);
      var value = message.value;
      if (p.parts || message.parts !== undefined) {
        var parts = p.parts || [];
        if (parts.length !== message.parts || !Array.isArray(value)) return p.reject('korvel bridge: the answer lacks pieces it was sent in');
        value = joined(parts, value);
      }
      if (message.runs) {
        if (!p.base || p.base.key !== message.base) return p.reject('korvel bridge: the answer refers to one the page does not hold');
        value = rebuild(p.base.value, message.runs, message.fresh);
      }
      if (typeof message.key === 'number' && Array.isArray(value)) kept.set(p.cmd, { key: message.key, value: value });
      else kept.delete(p.cmd);
      p.resolve(value);
    } else if (message.kind === 'part') {
      var held = pending.get(message.id);
      if (held && Array.isArray(message.value)) (held.parts || (held.parts = [])).push(message.value);
    } else if (message.kind === 'event') {
      var cb = callbacks.get(message.handler);
      if (!cb) return;
      if (cb.once) callbacks.delete(message.handler);
      cb.fn({ event: message.event, id: message.id, payload: message.payload });
    }
  }

  Object.defineProperty(window, '__KORVEL_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback, __receive: receive }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__KORVEL_EVENT_PLUGIN_INTERNALS__', {
    value: Object.freeze({ unregisterListener: unregisterListener }),
    writable: false,
    configurable: false,
  });
})(typeof send === 'function' ? send : undefined);
