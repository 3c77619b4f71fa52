// The page-side API of the shell: invoke(command, args) returns a promise
// settled by native code, and listen/unlisten/emit carry events. Calls go to
// the relay in the isolated world; nothing here can widen what the page may
// do, which native code decides from the document's origin.
(function () {
    'use strict';

    if (Object.prototype.hasOwnProperty.call(window, '__ORVEK__'))
        return;

    const CALL = '__orvek_call__';
    const REPLY = '__orvek_reply__';
    const EVENT = '__orvek_event__';

    // Taken before any page script runs, so that a page replacing them later
    // cannot break the bridge for itself by accident.
    const doc = document;
    const Custom = CustomEvent;
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const isView = ArrayBuffer.isView;
    const Buffer = ArrayBuffer;
    const Bytes = Uint8Array;
    const later = setTimeout;

    let nextCall = 1;
    let nextCallback = 1;
    const pending = new Map();
    const callbacks = new Map();

    doc.addEventListener(REPLY, (event) => {
        const text = event.detail;
        if (typeof text !== 'string')
            return;
        const cut = text.indexOf('\n');
        const id = Number(text.slice(0, cut));
        const entry = pending.get(id);
        if (!entry)
            return;
        pending.delete(id);
        let value;
        try {
            value = parse(text.slice(cut + 2));
        } catch (e) {
            entry.reject('malformed reply');
            return;
        }
        if (text.charAt(cut + 1) === '1')
            entry.resolve(value);
        else
            entry.reject(value);
    });

    // One event for one document: the handlers that hear it, its name and
    // its payload, which is parsed once and shared by the handlers. Each
    // handler gets a message of its own, and one that throws does not keep
    // the others from hearing the event.
    doc.addEventListener(EVENT, (event) => {
        const text = event.detail;
        if (typeof text !== 'string')
            return;
        const first = text.indexOf('\n');
        const second = text.indexOf('\n', first + 1);
        const handlers = parse(text.slice(0, first));
        const name = parse(text.slice(first + 1, second));
        let payload;
        let parsed = false;
        for (let i = 0; i < handlers.length; ++i) {
            const id = handlers[i][1];
            const callback = callbacks.get(handlers[i][0]);
            if (!callback)
                continue;
            if (!parsed) {
                payload = parse(text.slice(second + 1));
                parsed = true;
            }
            try {
                callback({ event: name, id, payload });
            } catch (error) {
                later(() => {
                    throw error;
                });
            }
        }
    });

    function invoke(command, args) {
        return new Promise((resolve, reject) => {
            const id = nextCall++;
            let detail;
            if (args instanceof Buffer) {
                detail = [id, String(command), new Bytes(args.slice(0))];
            } else if (isView(args)) {
                detail = [id, String(command), new Bytes(args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength))];
            } else {
                // The relay reads "<id>\n<arguments>\n<command>": the JSON
                // text holds no newline, the command may.
                const json = args === undefined ? '{}' : stringify(args);
                detail = id + '\n' + (json === undefined ? 'null' : json) + '\n' + String(command);
            }
            pending.set(id, { resolve, reject });
            doc.dispatchEvent(new Custom(CALL, { detail }));
        });
    }

    // `scope` 'app' listens at the application's level (app.listen): only to
    // what is sent to the whole application.
    function listenTo(scope, event, handler) {
        const callback = nextCallback++;
        callbacks.set(callback, handler);
        return invoke(scope + '.listen', { event, handler: callback }).then(
            (id) => () => invoke(scope + '.unlisten', { event, id }).finally(() => callbacks.delete(callback)),
            (error) => {
                callbacks.delete(callback);
                throw error;
            });
    }

    function listen(event, handler) {
        return listenTo('event', event, handler);
    }

    function listenApp(event, handler) {
        return listenTo('app', event, handler);
    }

    function unlisten(event, id) {
        return invoke('event.unlisten', { event, id });
    }

    function emit(event, payload) {
        return invoke('event.emit', { event, payload });
    }

    function emitTo(target, event, payload) {
        return invoke('event.emit_to', { target, event, payload });
    }

    Object.defineProperty(window, '__ORVEK__', {
        value: Object.freeze({ invoke, listen, listenApp, unlisten, emit, emitTo }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})();
