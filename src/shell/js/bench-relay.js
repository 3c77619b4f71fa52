// Benchmark builds only: the bare relay, the baseline that the page calls of
// the command bridge are measured against. It takes the same road as a call
// (an event from the page's world into this isolated world, a message with
// a reply to native code, an event back) and does nothing else: the
// message is a fixed string that native code answers before it reads
// anything, and the reply is handed back as it came.
(function () {
    'use strict';

    const handler = window.webkit.messageHandlers.orvekCalls;
    const doc = document;
    const Custom = CustomEvent;

    doc.addEventListener('__orvek_bench_call__', () => {
        handler.postMessage('__bench_raw__').then((reply) => doc.dispatchEvent(new Custom('__orvek_bench_reply__', { detail: reply })));
    });
})();
