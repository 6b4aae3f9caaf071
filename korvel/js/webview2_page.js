// The page script of a WebView2 window, around the bridge (bridge.js): a function of the
// application's origin, the window's secret and a function that installs the bridge over the
// transport it is given, called with them right after this text. WebView2 runs a
// document-created script in every frame of every document the web view loads, so nothing is
// installed outside the top frame of our own origin. There the secret goes into the transport,
// a function only the bridge holds: a message without it came from somewhere else. The web
// view's own object is left as the runtime made it. The program's messages come back as message
// events.
(function (origin, secret, installBridge) {
  'use strict';
  if (window !== window.top || location.origin !== origin) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage;
  installBridge(function (text) {
    post.call(webview, secret + String(text));
  });
  var internals = window.__KORVEL_INTERNALS__;
  if (internals && internals.__receive) {
    webview.addEventListener('message', function (event) {
      internals.__receive(event.data);
    });
  }
})
