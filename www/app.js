// Dashboard: live values from values.html (the server fills its placeholders),
// graphs from the .vyr endpoint for the chosen range. Refreshes itself.
(function () {
  "use strict";

  var REFRESH_MS = 10000;
  var GRAPH_HEIGHT = 300;
  var range = { start: "", end: "" };

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function clock(d) { return pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds()); }

  function setStatus(text, stale) {
    var el = document.getElementById("status");
    el.textContent = text;
    el.classList.toggle("stale", !!stale);
  }

  function loadValues() {
    var box = document.getElementById("values");
    return fetch(box.dataset.source + "?t=" + Date.now(), { cache: "no-store" })
      .then(function (r) {
        if (!r.ok) { throw new Error("HTTP " + r.status); }
        return r.text();
      })
      .then(function (html) {
        box.innerHTML = html;
        setStatus("Stand: " + clock(new Date()), false);
      })
      .catch(function (e) {
        setStatus("Werte nicht erreichbar (" + e.message + "), neuer Versuch in 10 s", true);
      });
  }

  function graphUrl(img) {
    var width = Math.max(200, Math.min(4096, Math.round(img.parentElement.clientWidth - 16)));
    var q = [
      "Monitor=" + img.dataset.monitor,
      "Width=" + width,
      "Height=" + GRAPH_HEIGHT,
      "BackColor=clWhite",
      "GraphColor=" + img.dataset.colors,
      "Max=" + img.dataset.max,
      "Legend=1",
      "PicType=png",
      "t=" + Date.now()
    ];
    if (range.start) { q.push("Start=" + encodeURIComponent(range.start)); }
    if (range.end) { q.push("End=" + encodeURIComponent(range.end)); }
    return "graph.vyr?" + q.join("&");
  }

  function loadGraphs() {
    var imgs = document.querySelectorAll(".graph img");
    for (var i = 0; i < imgs.length; i++) { imgs[i].src = graphUrl(imgs[i]); }
  }

  function chooseRange(button) {
    var buttons = document.querySelectorAll(".ranges button");
    for (var i = 0; i < buttons.length; i++) { buttons[i].classList.toggle("active", buttons[i] === button); }
    range.start = button.dataset.start;
    range.end = button.dataset.end;
    loadGraphs();
  }

  document.querySelector(".ranges").addEventListener("click", function (ev) {
    if (ev.target.tagName === "BUTTON") { chooseRange(ev.target); }
  });

  var resizeTimer = null;
  window.addEventListener("resize", function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(loadGraphs, 300);
  });

  loadValues();
  loadGraphs();
  setInterval(function () {
    loadValues();
    // Past ranges do not change; only ranges that reach today need new pictures.
    if (range.end === "" || range.end === "now" || range.end === "month") { loadGraphs(); }
  }, REFRESH_MS);
})();
