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
    const isArray = Array.isArray;
    const keys = Object.keys;
    const create = Object.create;
    const getPrototypeOf = Object.getPrototypeOf;
    const ObjectPrototype = Object.prototype;
    const later = setTimeout;
    const clone = structuredClone;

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

    // A page may write the relay's event itself, with a detail that cannot
    // cross into the relay's world (a Proxy, a detached buffer, a function),
    // where it reads as null and names no call to answer. Such an event that
    // carries an id (a number first) goes on as one the relay can read: the
    // id and nothing more, which native code answers as malformed. Once the
    // relay's world has read such a detail, the engine gives this world null
    // for it too, so this listener is a capturing one, which hears the event
    // before the relay does. It never reads the detail of a call made here.
    let sending = false;
    doc.addEventListener(CALL, (event) => {
        if (sending)
            return;
        const detail = event.detail;
        if (typeof detail !== 'object' || detail === null)
            return;
        let id;
        try {
            clone(detail);
            return;
        } catch (e) {
            try {
                id = detail[0];
            } catch (e) {
                return;
            }
        }
        if (typeof id === 'number')
            doc.dispatchEvent(new Custom(CALL, { detail: id + '\n' }));
    }, true);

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

    // A byte array among the arguments (an array of integers from 0 to 255
    // that is a member of the argument object, where commands take bytes)
    // crosses as bytes beside the JSON text: as text it would take three or
    // four characters a byte, and the engine copies a call's text several
    // times on its way to native code. Native code reads the arguments the
    // same either way. Short arrays, and arrays JSON.stringify would not
    // write as their items (one with a toJSON), stay in the text; so do the
    // members of an object with a toJSON or of a class of its own.
    const MIN_PACKED = 64;
    const MAX_PACKED_MEMBERS = 4;
    const MAX_PACKED_KEY = 64;

    function asBytes(value) {
        if (!isArray(value) || value.length < MIN_PACKED || typeof value.toJSON === 'function')
            return null;
        const length = value.length;
        const bytes = new Bytes(length);
        for (let i = 0; i < length; ++i) {
            const item = value[i];
            if (typeof item !== 'number' || (item & 255) !== item)
                return null;
            bytes[i] = item;
        }
        return bytes;
    }

    // Whether a text holds a lone surrogate, half of a pair without the
    // other half, which native code reads as U+FFFD as the web platform
    // does.
    function hasLoneSurrogate(text) {
        for (let i = 0; i < text.length; ++i) {
            const unit = text.charCodeAt(i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const next = text.charCodeAt(i + 1);
                if (!(next >= 0xDC00 && next <= 0xDFFF))
                    return true;
                ++i;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return true;
            }
        }
        return false;
    }

    // The JSON text of the arguments, and their byte arrays taken out of it
    // ([key, bytes, ...], or null when there are none).
    function split(args) {
        if (typeof args !== 'object' || args === null || isArray(args) || typeof args.toJSON === 'function')
            return [stringify(args), null];
        const prototype = getPrototypeOf(args);
        if (prototype !== ObjectPrototype && prototype !== null)
            return [stringify(args), null];
        const names = keys(args);
        // Keys with lone surrogates ('\ud800' and '\udc00', say) are one key,
        // U+FFFD, to native code, which would find one member named twice
        // were one of them beside the text: such an object goes whole in the
        // text, where it reads as the same text from any other page does.
        for (let i = 0; i < names.length; ++i) {
            if (hasLoneSurrogate(names[i]))
                return [stringify(args), null];
        }
        // Each member is read once, as JSON.stringify would read it, into
        // an object of no prototype (where a member named __proto__ stays a
        // member) that the text is written from.
        const rest = create(null);
        let packed = null;
        for (let i = 0; i < names.length; ++i) {
            const name = names[i];
            const value = args[name];
            const bytes = (packed && packed.length >= 2 * MAX_PACKED_MEMBERS) || name.length > MAX_PACKED_KEY
                ? null : asBytes(value);
            if (bytes) {
                if (!packed)
                    packed = [];
                packed[packed.length] = name;
                packed[packed.length] = bytes;
            } else {
                rest[name] = value;
            }
        }
        return [stringify(rest), packed];
    }

    function invoke(command, args) {
        return new Promise((resolve, reject) => {
            const id = nextCall++;
            let detail;
            if (args instanceof Buffer) {
                detail = [id, String(command), new Bytes(args.slice(0))];
            } else if (isView(args)) {
                detail = [id, String(command), new Bytes(args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength))];
            } else {
                const parts = args === undefined ? ['{}', null] : split(args);
                const json = parts[0];
                const packed = parts[1];
                if (packed) {
                    detail = [id, String(command), json, packed];
                } else {
                    // The relay reads "<id>\n<arguments>\n<command>": the
                    // JSON text holds no newline, the command may.
                    detail = id + '\n' + (json === undefined ? 'null' : json) + '\n' + String(command);
                }
            }
            pending.set(id, { resolve, reject });
            sending = true;
            try {
                doc.dispatchEvent(new Custom(CALL, { detail }));
            } finally {
                sending = false;
            }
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
