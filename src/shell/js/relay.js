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

    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    const token = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

    const fromCharCode = String.fromCharCode;
    const isArray = Array.isArray;
    const Bytes = Uint8Array;

    // Arguments longer than this many code units go as {pieces: [...]}, the
    // head in the first piece, which native code reads one at a time rather
    // than all at once.
    const PIECE = 1 << 22;

    // The message handler receives no typed arrays (they arrive as plain
    // objects), so bytes travel as strings of code points 0 to 255, each of
    // at most about PIECE of them.
    function latin1(arrays) {
        const out = [];
        let text = '';
        for (const bytes of arrays) {
            for (let i = 0; i < bytes.length; i += 0x8000) {
                text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
                if (text.length >= PIECE) {
                    out[out.length] = text;
                    text = '';
                }
            }
        }
        if (text.length > 0)
            out[out.length] = text;
        return out;
    }

    // No piece ends between the halves of a surrogate pair: neither half
    // alone has UTF-8, and the piece would not be read.
    function pieces(head, text) {
        const out = [];
        for (let at = 0; at < text.length;) {
            let end = at + PIECE < text.length ? at + PIECE : text.length;
            const last = text.charCodeAt(end - 1);
            if (end < text.length && last >= 0xD800 && last <= 0xDBFF)
                --end;
            out[out.length] = (at === 0 ? head : '') + text.slice(at, end);
            at = end;
        }
        if (out.length === 0)
            out[0] = head;
        return out;
    }

    function answer(id, text) {
        doc.dispatchEvent(new Custom(REPLY, { detail: id + '\n' + text }));
    }

    // Native code reads a call's text up to its first NUL, which JSON text
    // never holds raw (JSON.stringify escapes it); text with one is no JSON,
    // and must not read as the JSON before it. U+0001 is no more JSON than
    // NUL is, and reaches native code, so the text is read whole as the text
    // that is not JSON it is. The page-side API never writes either.
    function withoutNul(text) {
        return text.indexOf('\0') < 0 ? text : text.replaceAll('\0', '\u0001');
    }

    // The message for a call the relay reads, or undefined when it cannot
    // read one: an empty message, which native code answers as malformed.
    function callMessage(detail) {
        if (typeof detail === 'string') {
            const first = detail.indexOf('\n');
            const second = detail.indexOf('\n', first + 1);
            if (second < 0)
                return undefined;
            const head = stringify([self.origin, token, detail.slice(second + 1)]) + '\n';
            const args = withoutNul(detail.slice(first + 1, second));
            return args.length > PIECE ? { pieces: pieces(head, args) } : head + args;
        }
        const command = detail[1];
        if (typeof command !== 'string')
            return undefined;
        if (detail.length === 4) {
            const args = detail[2];
            const packed = detail[3];
            if (typeof args !== 'string' || !isArray(packed) || packed.length === 0 || packed.length % 2 !== 0)
                return undefined;
            const head = [self.origin, token, command, 'packed'];
            const arrays = [];
            for (let i = 0; i < packed.length; i += 2) {
                if (typeof packed[i] !== 'string' || !(packed[i + 1] instanceof Bytes))
                    return undefined;
                head[head.length] = packed[i];
                head[head.length] = packed[i + 1].length;
                arrays[arrays.length] = packed[i + 1];
            }
            return { pieces: pieces(stringify(head) + '\n', withoutNul(args)), bytes: latin1(arrays) };
        }
        let payload = detail[2];
        if (!(payload instanceof Bytes))
            payload = new Bytes(0);
        return { pieces: [stringify([self.origin, token, command, 'bytes']) + '\n'], bytes: latin1([payload]) };
    }

    // A call arrives as one string, "<id>\n<arguments as JSON>\n<command>";
    // for raw bytes as [id, command, Uint8Array]; or, for arguments whose
    // byte arrays the page-side API took out of the JSON text, as [id,
    // command, JSON text, [key, Uint8Array, ...]]. JSON.stringify writes no
    // newline, so the command is all that follows the second one. It goes on
    // as one string too: the head, written here with JSON.stringify (so that
    // nothing the page put in the command can end it), a newline, and the
    // arguments as they came, which native code reads only once the head has
    // passed the access check. Long arguments cut that string into pieces
    // (above); bytes go beside it, and the head names the byte arrays and
    // their lengths in the order their bytes come.
    //
    // Every event that carries an id (the text before a string's first
    // newline, or a number first in anything else) gets an answer, an error
    // where nothing more of it can be read: native code's answer to an empty
    // message, so that its texts stay in one place. A detail that could not
    // cross into this world reads as null here, and names no one to answer;
    // the page-side API sends its id on in an event of its own.
    doc.addEventListener(CALL, (event) => {
        let id;
        let message;
        try {
            const detail = event.detail;
            if (typeof detail === 'string') {
                const first = detail.indexOf('\n');
                if (first < 0)
                    return;
                id = detail.slice(0, first);
            } else {
                id = detail[0];
                if (typeof id !== 'number')
                    return;
            }
            message = callMessage(detail);
        } catch (e) {
            if (id === undefined)
                return;
        }
        let reply;
        try {
            reply = handler.postMessage(message === undefined ? '' : message);
        } catch (e) {
            reply = Promise.reject(e);
        }
        reply.then(
            (text) => answer(id, text),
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
