// Dashboard: live values from values.html (the server fills its placeholders),
// their age and a warning from the server's /metrics, a warning while the
// server cannot save values or messages (also from /metrics), the
// controller's latest message, graphs (time axis, automatic scales), the
// range's figures per monitor and the range's messages from the .vyr
// endpoint for the chosen range, and a CSV download of that range.
// Refreshes itself.
(function () {
  "use strict";

  var REFRESH_MS = 10000;
  // No good poll for this long: the com service or its line is down.
  var STALE_MS = 60000;
  var GRAPH_HEIGHT = 300;
  var range = { start: "", end: "" };

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function clock(d) { return pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds()); }

  function setStatus(text, stale) {
    var el = document.getElementById("status");
    el.textContent = text;
    el.classList.toggle("stale", !!stale);
  }

  // What the server knows of its last poll: when the last good one was (by
  // the server's clock, from the Date of the same answer) and which monitors
  // it brought. Null when the server has no /metrics.
  function loadPollState() {
    return fetch("metrics?t=" + Date.now(), { cache: "no-store" })
      .then(function (r) {
        if (!r.ok) { return null; }
        var serverNow = Date.parse(r.headers.get("Date") || "");
        return r.text().then(function (text) {
          var state = { serverNow: isNaN(serverNow) ? Date.now() : serverNow, lastGood: 0, received: {} };
          var lines = text.split("\n");
          for (var i = 0; i < lines.length; i++) {
            var line = lines[i];
            if (line.indexOf("vyrmon_last_good_poll_timestamp_seconds ") === 0) {
              state.lastGood = parseFloat(line.split(" ")[1]) * 1000;
            }
            var m = /^vyrmon_monitor_received\{index="(\d+)".*\} 1$/.exec(line);
            if (m) { state.received[m[1]] = true; }
          }
          state.savesFailing = savesFailing(lines);
          return state;
        });
      })
      .catch(function () { return null; });
  }

  function age(ms) {
    var s = Math.max(0, Math.round(ms / 1000));
    if (s < 120) { return s + " s"; }
    if (s < 7200) { return Math.round(s / 60) + " min"; }
    return Math.round(s / 3600) + " h";
  }

  // A value the last poll did not bring is not shown as if it were current.
  function markMissing(box, state) {
    var values = box.querySelectorAll(".value[data-index]");
    for (var i = 0; i < values.length; i++) {
      if (!state.received[values[i].dataset.index]) {
        values[i].textContent = "\u2013";
        values[i].classList.add("missing");
      }
    }
  }

  function showPollState(state) {
    if (!state) {
      setStatus("Stand: " + clock(new Date()), false);
      return;
    }
    if (!state.lastGood) {
      setStatus("Noch keine Werte empfangen \u2013 l\u00e4uft der Com-Dienst?", true);
      return;
    }
    var old = state.serverNow - state.lastGood;
    var when = clock(new Date(state.lastGood));
    if (old > STALE_MS) {
      setStatus("Keine frischen Werte seit " + when + " (vor " + age(old) +
                ") \u2013 Com-Dienst oder Leitung gest\u00f6rt", true);
    } else {
      setStatus("Stand: " + when + " (vor " + age(old) + ")", false);
    }
  }

  // The kinds of files the server cannot save now ("day_files", "messages"),
  // from the lines of its /metrics.
  function savesFailing(lines) {
    var failing = {};
    for (var i = 0; i < lines.length; i++) {
      var m = /^vyrmon_saves_failing\{files="(\w+)"\} 1$/.exec(lines[i]);
      if (m) { failing[m[1]] = true; }
    }
    return failing;
  }

  // Each kind whose saves fail has its text in the warning (index.html);
  // without any, or without /metrics, the warning is hidden.
  function showSaveState(state) {
    var failing = (state && state.savesFailing) || {};
    var box = document.getElementById("save-warning");
    var parts = box.querySelectorAll("[data-files]");
    var any = false;
    for (var i = 0; i < parts.length; i++) {
      var on = !!failing[parts[i].dataset.files];
      parts[i].hidden = !on;
      any = any || on;
    }
    box.hidden = !any;
  }

  function loadValues() {
    var box = document.getElementById("values");
    return fetch(box.dataset.source + "?t=" + Date.now(), { cache: "no-store" })
      .then(function (r) {
        if (!r.ok) { throw new Error("HTTP " + r.status); }
        return r.text();
      })
      .then(function (html) {
        return loadPollState().then(function (state) {
          box.innerHTML = html;
          if (state) { markMissing(box, state); }
          showPollState(state);
          showSaveState(state);
        });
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
      "Max=" + (img.dataset.max || "auto"),
      "Axis=time",
      "Legend=1",
      "PicType=png",
      "t=" + Date.now()
    ].concat(rangeParams());
    return "graph.vyr?" + q.join("&");
  }

  // The service draws a few pictures at a time (one per core and as many
  // waiting) and answers 503 past that, so the page asks for at most two
  // pictures or summaries at once. A newer request for the same place
  // replaces one that still waits; one of a place that is running waits.
  var heavy = { limit: 2, running: {}, count: 0, queue: [] };

  function runHeavy(key, job) {
    heavy.queue = heavy.queue.filter(function (q) { return q.key !== key; });
    heavy.queue.push({ key: key, job: job });
    pumpHeavy();
  }

  function pumpHeavy() {
    for (var i = 0; i < heavy.queue.length && heavy.count < heavy.limit;) {
      var next = heavy.queue[i];
      if (heavy.running[next.key]) { i++; continue; }
      heavy.queue.splice(i, 1);
      startHeavy(next);
    }
  }

  function startHeavy(item) {
    heavy.running[item.key] = true;
    heavy.count++;
    var finished = false;
    function done() {
      if (finished) { return; }
      finished = true;
      clearTimeout(guard);
      delete heavy.running[item.key];
      heavy.count--;
      pumpHeavy();
    }
    // A picture takes at most ten seconds on the server; never wait forever.
    var guard = setTimeout(done, 30000);
    item.job(done);
  }

  function loadGraph(img, key) {
    var url = graphUrl(img);
    runHeavy("graph" + key, function (done) {
      img.onload = img.onerror = done;
      img.src = url;
    });
  }

  function rangeParams() {
    var q = [];
    if (range.start) { q.push("Start=" + encodeURIComponent(range.start)); }
    if (range.end) { q.push("End=" + encodeURIComponent(range.end)); }
    return q;
  }

  var numberFormat = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 1 });

  // Lowest, highest and mean value of the range per monitor, under the graph.
  function showSummary(img, key) {
    var figure = img.parentElement;
    var list = figure.querySelector(".summary");
    if (!list) {
      list = document.createElement("ul");
      list.className = "summary";
      figure.appendChild(list);
    }
    var url = "graph.vyr?" + ["Format=summary", "Monitor=" + img.dataset.monitor, "t=" + Date.now()]
      .concat(rangeParams()).join("&");
    // Only the answer to the latest request is shown (the range may change meanwhile).
    list.dataset.request = url;
    runHeavy("summary" + key, function (done) {
      fetchSummary(list, url).then(done, done);
    });
  }

  function fetchSummary(list, url) {
    return fetch(url, { cache: "no-store" })
      .then(function (r) {
        if (!r.ok) { throw new Error("HTTP " + r.status); }
        return r.json();
      })
      .then(function (doc) {
        if (list.dataset.request !== url) { return; }
        list.textContent = "";
        doc.Data.forEach(function (m) {
          var item = document.createElement("li");
          item.dataset.index = m.Index;
          var name = document.createElement("span");
          name.className = "name";
          name.textContent = m.Name;
          item.appendChild(name);
          var unit = m.Einheit ? "\u00a0" + m.Einheit : "";
          var figures = m.Count === 0 ? " keine Werte" :
            " min " + numberFormat.format(m.Min) + unit +
            " \u00b7 max " + numberFormat.format(m.Max) + unit +
            " \u00b7 \u00d8 " + numberFormat.format(m.Mean) + unit;
          item.appendChild(document.createTextNode(figures));
          list.appendChild(item);
        });
      })
      .catch(function () { if (list.dataset.request === url) { list.textContent = ""; } });
  }

  // ---- the controller's messages (light requests, outside the queue) ----
  // Their texts come from the boiler and go into the page as text only.

  function messagesUrl(params) {
    return "graph.vyr?" + ["Format=messages"].concat(params, ["t=" + Date.now()]).join("&");
  }

  // The answer's messages and the server's clock at the answer.
  function fetchMessages(url) {
    return fetch(url, { cache: "no-store" }).then(function (r) {
      if (!r.ok) { throw new Error("HTTP " + r.status); }
      var serverNow = Date.parse(r.headers.get("Date") || "");
      return r.json().then(function (doc) {
        return { messages: doc.Messages, serverNow: isNaN(serverNow) ? Date.now() : serverNow };
      });
    });
  }

  // "16.12.2026 19:20:01": the service's local time, as the graphs show it.
  function messageTime(m) {
    var t = /^(\d{4})-(\d\d)-(\d\d)T(\d\d:\d\d:\d\d)/.exec(m.Time || "");
    if (t) { return t[3] + "." + t[2] + "." + t[1] + " " + t[4]; }
    var d = new Date(m.UnixMs);
    return pad(d.getDate()) + "." + pad(d.getMonth() + 1) + "." + d.getFullYear() + " " + clock(d);
  }

  function messageAge(ms) {
    var days = Math.round(ms / 86400000);
    return days >= 2 ? days + " Tagen" : age(ms);
  }

  // The newest message the service keeps, whenever it came; nothing without one.
  function loadLatestMessage() {
    var box = document.getElementById("latest-message");
    return fetchMessages(messagesUrl(["Start=1970-01-01", "End=now", "Count=1"]))
      .then(function (answer) {
        var m = answer.messages[answer.messages.length - 1];
        box.hidden = !m;
        if (!m) { return; }
        box.querySelector(".age").textContent = "vor " + messageAge(answer.serverNow - m.UnixMs);
        box.querySelector(".text").textContent = m.Text;
        box.title = messageTime(m);
      })
      .catch(function () { /* the values' status tells when the service is away */ });
  }

  // The messages of the range the graphs show, newest first.
  function loadMessages() {
    var list = document.getElementById("messages");
    var url = messagesUrl(rangeParams());
    // Only the answer to the latest request is shown (the range may change meanwhile).
    list.dataset.request = url;
    fetchMessages(url)
      .then(function (answer) {
        if (list.dataset.request !== url) { return; }
        list.textContent = "";
        for (var i = answer.messages.length - 1; i >= 0; i--) {
          var m = answer.messages[i];
          var item = document.createElement("li");
          var time = document.createElement("time");
          time.dateTime = m.Time;
          time.textContent = messageTime(m);
          var text = document.createElement("span");
          text.className = "text";
          text.textContent = m.Text;
          item.appendChild(time);
          item.appendChild(text);
          list.appendChild(item);
        }
        document.getElementById("messages-none").hidden = answer.messages.length > 0;
      })
      .catch(function () { /* kept as it was until the next refresh */ });
  }

  // The values of every monitor the graphs show, for the range they show,
  function csvUrl() {
    var monitors = [];
    var imgs = document.querySelectorAll(".graph img");
    for (var i = 0; i < imgs.length; i++) {
      imgs[i].dataset.monitor.split("-").forEach(function (m) {
        if (monitors.indexOf(m) < 0) { monitors.push(m); }
      });
    }
    // The form a German spreadsheet opens as columns.
    return "graph.csv?" + ["Monitor=" + monitors.join("-")].concat(rangeParams(), ["Format=excel"]).join("&");
  }

  function loadGraphs() {
    var imgs = document.querySelectorAll(".graph img");
    for (var i = 0; i < imgs.length; i++) {
      loadGraph(imgs[i], i);
      showSummary(imgs[i], i);
    }
    document.getElementById("csv").href = csvUrl();
    loadMessages();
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
  loadLatestMessage();
  loadGraphs();
  setInterval(function () {
    loadValues();
    loadLatestMessage();
    // Past ranges do not change; only ranges that reach today need new pictures.
    if (range.end === "" || range.end === "now" || range.end === "month") { loadGraphs(); }
  }, REFRESH_MS);
})();
