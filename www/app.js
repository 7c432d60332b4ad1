// Dashboard: live values from values.html (the server fills its placeholders),
// their age and a warning from the server's /metrics, a warning while the
// server cannot save values or messages (also from /metrics), the
// controller's latest message, graphs (time axis, automatic scales), the
// range's figures per monitor and the range's messages from the .vyr
// endpoint for the chosen range, and a CSV download of that range.
// Refreshes itself. Speaks the browser's language where it can (texts.js),
// German otherwise.
(function () {
  "use strict";

  // ---- language: the first of the browser's languages the page speaks ----

  function pickLanguage(languages) {
    for (var i = 0; i < languages.length; i++) {
      var primary = String(languages[i] || "").toLowerCase().split("-")[0];
      if (Object.prototype.hasOwnProperty.call(VYRMON_TEXTS, primary)) { return primary; }
    }
    return "de";
  }

  var language = pickLanguage(navigator.languages || [navigator.language]);
  var text = VYRMON_TEXTS[language];

  function applyTexts() {
    document.documentElement.lang = language;
    document.title = text.title;
    var named = document.querySelectorAll("[data-text], [data-text-title], [data-text-alt], [data-text-aria-label]");
    for (var i = 0; i < named.length; i++) {
      var el = named[i];
      if (el.dataset.text) { el.textContent = text[el.dataset.text]; }
      if (el.dataset.textTitle) { el.title = text[el.dataset.textTitle]; }
      if (el.dataset.textAlt) { el.alt = text[el.dataset.textAlt]; }
      if (el.dataset.textAriaLabel) { el.setAttribute("aria-label", text[el.dataset.textAriaLabel]); }
    }
  }

  // Every number on the page in the language's style, with as many places as
  // what it measures has: temperatures to a tenth (the controller's step),
  // percentages and speeds whole, anything else up to two places. Cards and
  // the range's figures go through here alike.
  var numberFormats = {};

  function placesFor(unit) {
    var u = String(unit || "").trim();
    if (u.charAt(0) === "\u00b0") { return [1, 1]; }
    if (u === "%" || /^U\/min$/i.test(u)) { return [0, 0]; }
    return [0, 2];
  }

  function formatNumber(value, unit) {
    var places = placesFor(unit);
    var key = places.join("-");
    if (!numberFormats[key]) {
      numberFormats[key] = new Intl.NumberFormat(text.locale,
        { minimumFractionDigits: places[0], maximumFractionDigits: places[1] });
    }
    return numberFormats[key].format(value);
  }

  // A number as the server writes it into a card: its own decimal separator,
  // two places ("46.10" or "46,10"); null for anything else (a state's word).
  function serverNumber(raw) {
    return /^-?\d+([.,]\d+)?$/.test(raw) ? parseFloat(raw.replace(",", ".")) : null;
  }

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
    if (s < 120) { return formatNumber(s) + " s"; }
    if (s < 7200) { return formatNumber(Math.round(s / 60)) + " min"; }
    return formatNumber(Math.round(s / 3600)) + " h";
  }

  // The catalogue as the server read it (its monitors' indices) and why it
  // could not read it (CatalogueError); null when there is no answer.
  function loadCatalogue() {
    return fetch("monitors.json?t=" + Date.now(), { cache: "no-store" })
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (doc) {
        if (!doc) { return null; }
        var catalogue = { error: typeof doc.CatalogueError === "string" ? doc.CatalogueError : "", indices: {} };
        (Array.isArray(doc.SH) ? doc.SH : []).forEach(function (m) { catalogue.indices[m.Index] = true; });
        return catalogue;
      })
      .catch(function () { return null; });
  }

  // The cards' numbers in the page's style, the server's words in its language.
  function localizeCards(box) {
    var values = box.querySelectorAll(".value[data-index]");
    for (var i = 0; i < values.length; i++) {
      var first = values[i].firstChild;
      if (!first || first.nodeType !== Node.TEXT_NODE) { continue; }
      var raw = first.nodeValue.trim();
      var unit = values[i].querySelector("small");
      var number = serverNumber(raw);
      if (number !== null) {
        first.nodeValue = first.nodeValue.replace(raw, formatNumber(number, unit ? unit.textContent : ""));
      } else if (Object.prototype.hasOwnProperty.call(text.words, raw)) {
        first.nodeValue = first.nodeValue.replace(raw, text.words[raw]);
      }
    }
  }

  // The server leaves the placeholders of a monitor the catalogue lacks as
  // they stand in values.html (and the browser takes their field names for
  // elements): its card shows "\u2013" under the monitor's number instead.
  // (This file is served through the same placeholders: none is spelled out.)
  function markUnknown(box, catalogue) {
    var cards = box.querySelectorAll(".card");
    for (var i = 0; i < cards.length; i++) {
      var card = cards[i];
      var value = card.querySelector(".value");
      var placeholder = /#\[Monitor\((\d+)\)/i.exec(card.textContent);
      var index = value && value.dataset.index ? value.dataset.index : placeholder && placeholder[1];
      var lacking = catalogue && index && !catalogue.indices[index];
      if (!placeholder && !lacking) { continue; }
      var name = card.querySelector(".name");
      if (name) { name.textContent = text.unknownMonitor(index || "?"); }
      if (value) {
        value.textContent = "\u2013";
        value.classList.add("missing");
      }
      card.classList.add("unknown");
      card.title = text.unknownMonitorTitle;
    }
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

  function showPollState(state, catalogue) {
    // A catalogue the service could not read explains missing values; the
    // com service is not to blame for them.
    if (catalogue && catalogue.error) {
      setStatus(text.catalogueError(catalogue.error), true);
      return;
    }
    if (!state) {
      setStatus(text.asOf(clock(new Date())), false);
      return;
    }
    if (!state.lastGood) {
      setStatus(text.noValuesYet, true);
      return;
    }
    var old = state.serverNow - state.lastGood;
    var when = clock(new Date(state.lastGood));
    if (old > STALE_MS) {
      setStatus(text.staleSince(when, age(old)), true);
    } else {
      setStatus(text.asOfAgo(when, age(old)), false);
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
        return Promise.all([loadPollState(), loadCatalogue()]).then(function (answers) {
          var state = answers[0], catalogue = answers[1];
          box.innerHTML = html;
          localizeCards(box);
          if (state) { markMissing(box, state); }
          markUnknown(box, catalogue);
          showPollState(state, catalogue);
          showSaveState(state);
        });
      })
      .catch(function (e) {
        setStatus(text.valuesUnreachable(e.message), true);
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
          var figures = m.Count === 0 ? " " + text.noValues :
            " " + text.min + " " + formatNumber(m.Min, m.Einheit) + unit +
            " \u00b7 " + text.max + " " + formatNumber(m.Max, m.Einheit) + unit +
            " \u00b7 " + text.mean + " " + formatNumber(m.Mean, m.Einheit) + unit;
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

  // The service's local time, as the graphs show it.
  function messageTime(m) {
    var t = /^(\d{4})-(\d\d)-(\d\d)T(\d\d:\d\d:\d\d)/.exec(m.Time || "");
    if (t) { return text.dateTime(t[1], t[2], t[3], t[4]); }
    var d = new Date(m.UnixMs);
    return text.dateTime(String(d.getFullYear()), pad(d.getMonth() + 1), pad(d.getDate()), clock(d));
  }

  function messageAge(ms) {
    var days = Math.round(ms / 86400000);
    return days >= 2 ? text.days(formatNumber(days)) : age(ms);
  }

  // The newest message the service keeps, whenever it came; nothing without one.
  function loadLatestMessage() {
    var box = document.getElementById("latest-message");
    return fetchMessages(messagesUrl(["Start=1970-01-01", "End=now", "Count=1"]))
      .then(function (answer) {
        var m = answer.messages[answer.messages.length - 1];
        box.hidden = !m;
        if (!m) { return; }
        box.querySelector(".age").textContent = text.ago(messageAge(answer.serverNow - m.UnixMs));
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
    // The form a German spreadsheet opens as columns; a year per poll (three
    // million rows) is more than a spreadsheet holds: hour rows (lowest,
    // highest, mean) instead.
    var rows = rangeIsYear() ? ["Rows=hour"] : [];
    return "graph.csv?" + ["Monitor=" + monitors.join("-")].concat(rangeParams(), ["Format=excel"], rows).join("&");
  }

  // The "12 Monate" range: 365 days back in the service's steps of 6 s.
  var YEAR_STEPS = "-5256000";

  function rangeIsYear() {
    return range.start === YEAR_STEPS;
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

  applyTexts();
  loadValues();
  loadLatestMessage();
  loadGraphs();
  var refreshes = 0;
  setInterval(function () {
    loadValues();
    loadLatestMessage();
    // Past ranges do not change; only ranges that reach today need new
    // pictures. A year's pixel column spans eleven hours: every 10 minutes.
    refreshes++;
    var reachesNow = range.end === "" || range.end === "now" || range.end === "month";
    if (reachesNow && (!rangeIsYear() || refreshes % 60 === 0)) { loadGraphs(); }
  }, REFRESH_MS);
})();
