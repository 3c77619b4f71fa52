// The desktop bridge: answers the panels' speech messages with native speech.
//
// A page posts {type: "orvek.tts.speak" | "orvek.tts.stop" | "orvek.tts.ping"}
// to the window that hosts it; the bridge turns speak and stop into the
// speech commands and answers a ping with {type: "orvek.tts.pong"} once
// native speech is known to be available. It never reports an error: a page
// that gets no pong goes on without native speech.
//
// It runs at document start in the top frame of every page the window loads.
// Everything but the two page globals and the one message listener stays in
// this function's scope.
(function () {
    'use strict';

    if (window.__ORVEK_DESKTOP_BRIDGE_INSTALLED__)
        return;
    window.__ORVEK_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__ORVEK_DESKTOP__ = true;

    var MAX_TEXT = 400;
    var DEFAULT_LANG = 'fa-IR';
    var DEFAULT_RATE = 1.0;
    var MAX_RATE = 2;
    var TYPE_PREFIX = 'orvek.tts.';
    // Filled in by the build from its product-domain setting.
    var PRODUCT_DOMAIN = '@ORVEK_PRODUCT_DOMAIN@';

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    // Calls a command through the shell's page-side API. Null when the API
    // is missing or throws.
    function invoke(command, args) {
        try {
            var api = window.__ORVEK__;
            if (!api || typeof api.invoke !== 'function')
                return null;
            return api.invoke(command, args);
        } catch (e) {
            return null;
        }
    }

    function isTrustedOrigin(origin) {
        if (origin === window.location.origin)
            return true;
        var host;
        try {
            host = new URL(origin).hostname;
        } catch (e) {
            return false;
        }
        return host === PRODUCT_DOMAIN ||
            (host.length > PRODUCT_DOMAIN.length && host.slice(-PRODUCT_DOMAIN.length - 1) === '.' + PRODUCT_DOMAIN) ||
            host === 'localhost' || host === '127.0.0.1';
    }

    // Resolves with whether native speech is available; never rejects. Only
    // the first call asks native code; while it waits, later calls get false.
    function probeNativeTts() {
        if (nativeTtsProbed)
            return Promise.resolve(nativeTtsAvailable);
        nativeTtsProbed = true;
        var pending = invoke('tts_available', {});
        if (!pending || typeof pending.then !== 'function') {
            nativeTtsAvailable = false;
            return Promise.resolve(false);
        }
        return new Promise(function (resolve) {
            pending.then(function (answer) {
                nativeTtsAvailable = !!answer;
                resolve(nativeTtsAvailable);
            }, function () {
                nativeTtsAvailable = false;
                resolve(false);
            });
        });
    }

    window.addEventListener('message', function (event) {
        var data = event.data;
        if (!data || typeof data.type !== 'string' || data.type.slice(0, TYPE_PREFIX.length) !== TYPE_PREFIX)
            return;
        if (!isTrustedOrigin(event.origin))
            return;

        if (data.type === 'orvek.tts.speak') {
            // Cut first, then trim, as the page counts its own string length.
            var text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
            if (!text)
                return;
            var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
            var rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= MAX_RATE ? data.rate : DEFAULT_RATE;
            probeNativeTts().then(function (available) {
                if (available)
                    invoke('tts_speak', { text: text, lang: lang, rate: rate });
            });
        } else if (data.type === 'orvek.tts.stop') {
            if (nativeTtsAvailable)
                invoke('tts_stop', {});
        } else if (data.type === 'orvek.tts.ping') {
            var target = event.source || window;
            var targetOrigin = event.origin === 'null' ? '*' : event.origin;
            probeNativeTts().then(function (available) {
                if (!available)
                    return;
                try {
                    target.postMessage({ type: 'orvek.tts.pong' }, targetOrigin);
                } catch (e) {
                    // A sender that is gone or refuses the message gets nothing.
                }
            });
        }
    });
})();
