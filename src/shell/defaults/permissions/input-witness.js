// Runs in a script world of the shell's own in every frame, where no page
// script reaches: tells the shell, for each press of a key, a button or a
// finger that the frame's document gets from the user, whether that
// document is the window's top one. The clipboard is read only by the top
// document that had the user's last press.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvekInput;
  if (!handler) return;
  var top = window === window.top;
  function witness(event) {
    if (event.isTrusted) handler.postMessage(top);
  }
  for (var type of ["pointerdown", "keydown", "touchstart"])
    window.addEventListener(type, witness, {capture: true, passive: true});
})();
