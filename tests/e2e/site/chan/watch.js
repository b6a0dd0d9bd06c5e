// Loaded first: records every detail of the channel's DOM events that this
// page's world can see, and what else it can reach of the channel.
var watched = [];
["vln-ipc-call", "vln-ipc-reply"].forEach(function (type) {
  document.addEventListener(type, function (e) { watched.push({type: type, detail: String(e.detail)}); }, true);
  window.addEventListener(type, function (e) { watched.push({type: type, detail: String(e.detail)}); }, true);
});
function reach() {
  return {ipc: typeof window.__VLN_IPC__,
          handlers: typeof (window.webkit && window.webkit.messageHandlers),
          globals: Object.getOwnPropertyNames(window).filter(function (n) { return /vln|ipc/i.test(n) && n !== "__VLN_IPC__" && n !== "__VLN_BRIDGE__"; })};
}
// Posts to the private scheme without the key, and fires a call event by hand.
function forge() {
  document.dispatchEvent(new CustomEvent("vln-ipc-call", {detail: JSON.stringify({id: 99, cmd: "info", args: {}})}));
  return fetch("vlnipc://localhost/", {method: "POST", body: "guess\n" + location.origin + '\n{"id":1,"cmd":"info","args":{}}'})
    .then(function (r) { return r.status; }, function (e) { return "failed"; });
}
function pause(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
