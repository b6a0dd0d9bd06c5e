function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function doc(text) {
  return "<!doctype html><html><head><meta charset='utf-8'><title>x</title></head><body><h1>" + text +
         "</h1></body></html>";
}
// WHAT "print": a print window and its dialog; "pick": the folder picker;
// "twice": a second print_html while the first print dialog is up.
window.addEventListener("load", async function () {
  var what = WHAT;
  if (what === "pick") {
    call("pick_folder", {});
    report({page: "dialogs", step: "pick"});
    return;
  }
  var first = await call("print_html", {html: doc("VELARO FIRST 1111"), title: "Một"});
  report({page: "dialogs", step: "first", reply: first});
  if (what !== "twice") return;
  await sleep(4000);  // the first dialog is up by now
  var second = await call("print_html", {html: doc("VELARO SECOND 2222"), title: "Hai"});
  report({page: "dialogs", step: "second", reply: second});
});
