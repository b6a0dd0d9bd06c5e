// Shared by the test pages: call a command through the page channel and tell
// the test server what came back.
function report(data) {
  return fetch("/report", {method: "POST", mode: "no-cors", body: JSON.stringify(data)});
}
function errorText(e) {
  if (typeof e === "string") return e;
  if (e && e.message !== undefined) return String(e.message);
  return String(e);
}
function call(name, args) {
  var ipc = window.__VLN_IPC__;
  if (!ipc || typeof ipc.invoke !== "function") return Promise.resolve({channel: false});
  var answer = Promise.resolve().then(function () { return ipc.invoke(name, args || {}); }).then(
    function (v) { return {ok: true, value: v}; },
    function (e) { return {ok: false, error: errorText(e)}; });
  var silence = new Promise(function (r) { setTimeout(function () { r({timeout: true}); }, 5000); });
  return Promise.race([answer, silence]);
}
