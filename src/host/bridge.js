// The page side of the bridge, run in every app page before its own scripts (a document-start
// user script; the label placeholder becomes the window's label as a JSON string). Requests go to the
// native handler "sayo" as {cmd, args}; the answer envelope {ok, value} or {ok: false, error}
// resolves the promise with the value or rejects it with the plain error text. Native code hands
// events and channel values to __event and __channel as arguments.
(function () {
  "use strict";
  if (window.__sayo) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var post = handlers && handlers.sayo;
  var label = __LABEL__;
  var listeners = new Map();
  var channels = new Map();
  var nextId = 1;
  // Events that arrive before any listener for their name exists (the page's modules and React
  // start after native code may have sent them) wait here for that first listener, in order.
  // A name that has had a listener is live: from then on an event goes to the listeners it has.
  var live = new Set();
  var early = new Map();
  var EARLY_LIMIT = 64;

  function invoke(cmd, args) {
    if (!post) return Promise.reject("the bridge is not available");
    var message = { cmd: String(cmd), args: args === undefined ? {} : args };
    return Promise.resolve(post.postMessage(message)).then(
      function (answer) {
        if (answer && answer.ok === true) return answer.value;
        throw answer && typeof answer.error === "string" ? answer.error : "the command ended without an answer";
      },
      function (error) {
        throw String(error && error.message ? error.message : error);
      }
    );
  }

  function listen(event, handler) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    if (!live.has(event)) {
      live.add(event);
      var kept = early.get(event);
      early.delete(event);
      // After listen() has returned, so the caller holds its unlisten function; no native event
      // can run before this.
      if (kept) queueMicrotask(function () {
        kept.forEach(function (payload) {
          dispatch(event, payload);
        });
      });
    }
    return function unlisten() {
      var set = listeners.get(event);
      if (set) set.delete(id);
    };
  }

  // A listener's failure must not keep the others from their event, nor reach native code.
  function later(error) {
    setTimeout(function () {
      throw error;
    }, 0);
  }

  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        later(error);
      }
    });
  }

  function deliverEvent(event, payload) {
    if (live.has(event)) {
      dispatch(event, payload);
      return true;
    }
    if (!early.has(event)) early.set(event, []);
    var kept = early.get(event);
    // A name no page part listens to keeps only its latest events.
    if (kept.length >= EARLY_LIMIT) kept.shift();
    kept.push(payload);
    return true;
  }

  // False tells native code that this page no longer knows the channel, which ends its sender.
  function deliverChannel(id, value) {
    var handler = channels.get(id);
    if (!handler) return false;
    try {
      handler(value);
    } catch (error) {
      later(error);
    }
    return true;
  }

  function createChannel(handler) {
    var id = nextId++;
    channels.set(id, handler);
    return {
      id: id,
      ref: "__CHANNEL__:" + id,
      close: function () {
        channels.delete(id);
      },
    };
  }

  // Pressing the primary button on an element marked as a drag region (itself, not a child)
  // moves the window.
  document.addEventListener("mousedown", function (e) {
    var target = e.target;
    if (e.button !== 0 || e.detail !== 1 || !target || !target.hasAttribute) return;
    if (!target.hasAttribute("data-sayo-drag-region")) return;
    e.preventDefault();
    invoke("plugin:window|start_dragging", { label: label }).catch(function () {});
  });

  Object.defineProperty(window, "__SAYO__", { value: Object.freeze({ label: label }) });
  Object.defineProperty(window, "__sayo", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      createChannel: createChannel,
      __event: deliverEvent,
      __channel: deliverChannel,
    }),
  });
})();
