// The relay between the page-side API and native code. It runs in an
// isolated script world of the top frame, where no page script can reach
// it or the message handler it posts to. It forwards each call with the
// origin of the document as this world sees it (self.origin: opaque under a
// CSP sandbox, where location.origin would still show the URL's origin) and
// a token that names this document.
(function () {
    'use strict';

    const CALL = '__orvek_call__';
    const REPLY = '__orvek_reply__';
    const EVENT = '__orvek_event__';

    const handler = window.webkit.messageHandlers.orvekCalls;
    const doc = document;
    const Custom = CustomEvent;
    const stringify = JSON.stringify;
    const parse = JSON.parse;

    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    const token = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

    // The message handler receives no typed arrays (they arrive as plain
    // objects), so raw bytes travel as a string of code points 0 to 255.
    function latin1(bytes) {
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return text;
    }

    function answer(id, text) {
        doc.dispatchEvent(new Custom(REPLY, { detail: id + '\n' + text }));
    }

    // A call arrives as one string, "[id,command]\n<arguments as JSON>", or,
    // for raw bytes, as [id, command, Uint8Array].
    doc.addEventListener(CALL, (event) => {
        const detail = event.detail;
        let id;
        let command;
        let payload;
        try {
            if (typeof detail === 'string') {
                const cut = detail.indexOf('\n');
                const head = parse(detail.slice(0, cut));
                id = head[0];
                command = head[1];
                payload = detail.slice(cut + 1);
            } else {
                id = detail[0];
                command = detail[1];
                payload = detail[2];
                if (!(payload instanceof Uint8Array))
                    payload = new Uint8Array(0);
            }
            if (typeof id !== 'number' || typeof command !== 'string')
                return;
        } catch (e) {
            return;
        }
        handler.postMessage(typeof payload === 'string'
            ? [self.origin, token, command, payload]
            : [self.origin, token, command, latin1(payload), 'bytes']).then(
            (reply) => answer(id, reply),
            (error) => answer(id, '0' + stringify(String(error && error.message ? error.message : error))));
    });

    // Native code delivers events here, naming the document they are for:
    // once per document and event, with the JSON list of the document's
    // handlers ([callback, listener id] pairs), which the page-side API calls
    // in turn. The payload's text crosses into the page once however many
    // handlers hear it.
    globalThis.__orvekDeliver = function (to, handlers, name, payload) {
        if (to !== token)
            return false;
        doc.dispatchEvent(new Custom(EVENT, {
            detail: handlers + '\n' + stringify(name) + '\n' + payload,
        }));
        return true;
    };
})();
