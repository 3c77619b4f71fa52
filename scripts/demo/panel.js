// The demo panel's script: speech through the desktop bridge's messages and
// an update streamed through the update commands, as the real panel does
// them. Each step is also posted to /demo/event, which the demo prints in its
// terminal.
(function () {
    'use strict';

    var PROGRESS_EVENT = 'orvek://update-progress';
    var INSTALLER = '/demo/Demo.AppImage';
    // Small pieces with a pause between them, so that the bar can be seen
    // to move for an installer of a few hundred bytes.
    var PIECE = 128;
    var PAUSE_MS = 150;

    var api = window.__ORVEK__;
    var text = document.getElementById('text');
    var speakButton = document.getElementById('speak');
    var updateButton = document.getElementById('update');
    var speechStatus = document.getElementById('speech-status');
    var updateStatus = document.getElementById('update-status');
    var bar = document.getElementById('progress');
    var percentLabel = document.getElementById('percent');

    function report(kind, fields) {
        var body = JSON.stringify(Object.assign({ kind: kind }, fields || {}));
        fetch('/demo/event', { method: 'POST', body: body, headers: { 'Content-Type': 'text/plain' } })
            .catch(function () {});
    }

    function centre(element) {
        var box = element.getBoundingClientRect();
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    }

    function persian(number) {
        return Number(number).toLocaleString('fa-IR');
    }

    function base64(bytes) {
        var binary = '';
        for (var i = 0; i < bytes.length; i++)
            binary += String.fromCharCode(bytes[i]);
        return btoa(binary);
    }

    function sleep(ms) {
        return new Promise(function (resolve) { setTimeout(resolve, ms); });
    }

    if (!api) {
        document.getElementById('app').textContent = 'این صفحه بیرون از برنامهٔ دسکتاپ باز شده است.';
        speakButton.disabled = updateButton.disabled = true;
        report('error', { error: 'the page-side API is missing' });
        return;
    }

    // A panel learns whether native speech is there by a ping; the bridge
    // answers with a pong only when it is.
    var ponged = false;
    window.addEventListener('message', function (event) {
        if (event.source !== window || !event.data || event.data.type !== 'orvek.tts.pong' || ponged)
            return;
        ponged = true;
        speechStatus.textContent = 'گفتار دسکتاپ در دسترس است.';
        report('pong');
    });
    window.postMessage({ type: 'orvek.tts.ping' }, location.origin);
    setTimeout(function () {
        if (!ponged)
            speechStatus.textContent = 'گفتار دسکتاپ پاسخی نداد: spd-say روی این رایانه پیدا نشد.';
    }, 4000);

    speakButton.addEventListener('click', function () {
        var words = text.value;
        window.postMessage({ type: 'orvek.tts.speak', text: words, lang: 'fa-IR', rate: 1 }, location.origin);
        speechStatus.textContent = ponged ? 'به گفتار دسکتاپ سپرده شد.' : 'فرستاده شد، ولی گفتار دسکتاپ پاسخی نداده است.';
        report('speak', { text: words });
    });

    updateButton.addEventListener('click', async function () {
        updateButton.disabled = true;
        updateStatus.textContent = 'در حال فرستادن نصب‌کننده…';
        try {
            await api.listen(PROGRESS_EVENT, function (event) {
                bar.value = event.payload.percent;
                percentLabel.textContent = persian(event.payload.percent) + '٪';
                report('progress', event.payload);
            });
            var response = await fetch(INSTALLER);
            var bytes = new Uint8Array(await response.arrayBuffer());
            await api.invoke('orvek_update_begin', { filename: 'Demo.AppImage', total: bytes.length });
            for (var offset = 0; offset < bytes.length; offset += PIECE) {
                await api.invoke('orvek_update_chunk', { data: base64(bytes.subarray(offset, offset + PIECE)) });
                await sleep(PAUSE_MS);
            }
            var path = await api.invoke('orvek_update_install', {});
            updateStatus.textContent = 'نصب‌کنندهٔ نمایشی اجرا شد؛ برنامه تا لحظه‌ای دیگر بسته می‌شود.';
            report('installed', { path: path });
        } catch (error) {
            updateStatus.textContent = 'به‌روزرسانی انجام نشد: ' + error;
            updateButton.disabled = false;
            report('error', { error: String(error) });
        }
    });

    // Where the buttons are, again after each change of the window's size
    // (the smoke test clicks them through the X server).
    function layout() {
        return { speak: centre(speakButton), update: centre(updateButton), scale: window.devicePixelRatio };
    }
    var resized = null;
    window.addEventListener('resize', function () {
        clearTimeout(resized);
        resized = setTimeout(function () { report('layout', layout()); }, 100);
    });

    Promise.all([api.invoke('app.name', {}), api.invoke('app.version', {})]).then(function (answers) {
        document.getElementById('app').textContent = 'برنامه: ' + answers[0] + ' — نسخهٔ ' + answers[1];
        return document.fonts.ready.then(function () {
            report('ready', Object.assign({ name: answers[0], version: answers[1], text: text.value }, layout()));
        });
    }, function (error) {
        document.getElementById('app').textContent = 'برنامه به این صفحه پاسخ نداد: ' + error;
        report('error', { error: String(error) });
    });
})();
