// Twenty downloads of the site's slow file at once, each with a cookie query;
// with MORE further calls keep coming until the window closes.
window.addEventListener("load", function () {
  document.cookie = "sid=e2e-quit; path=/";
  var url = location.origin + "/files/quit.bin";
  for (var i = 0; i < 20; i++) call("download", {url: url, name: "", sub: ""});
  report({page: "burst", more: MORE});
  if (MORE) {
    setInterval(function () {
      call("download", {url: url, name: "", sub: ""});
      call("dl_status", {});
    }, 5);
  }
});
