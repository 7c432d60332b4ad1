// Drives the demo dashboard in Chromium: live values with units, every graph
// image loads with the asked size (time axis, automatic scales, the range's
// figures below), the range buttons change the graphs, the demo's week of
// history from the emulator's boiler (curves across the week; an outside
// temperature, an exhaust and a phase a boiler can have), an SVG graph loads as
// an image and travels gzip-coded, yesterday's graph comes as 304 when asked
// again, the CSV link's download opens as columns in a German spreadsheet
// (LibreOffice) and asks for hour rows for a year, the controller's latest message at the top and the range's
// messages under the graphs (their markup shown as text, never run), and no
// request fails; the age of the values and a warning once the com service is
// stopped; a warning while /metrics says the values are not saved. The
// page in the browser's language (German, English) with its numbers in that
// language's style, alike in cards and the range's figures;
// and, from a second data service whose catalogue lacks monitor 8 and breaks
// off at an entry that is no monitor (VYRMON_BROKEN_URL), the catalogue's
// fault as the warning and the card of monitor 8 as unknown. Takes the
// README's pictures of the dashboard, on a desktop and on a phone, into
// VYRMON_PICTURES (a folder) when it is set. Prints "N passed, N failed" at
// the end.
import { join } from "node:path";

import { chromium } from "playwright-core";

import { boilerFaults, columnsWithColour, localDate, weekMonitors } from "./boiler.mjs";
import { seededMessages } from "./messages.mjs";
import { openAsGermanSpreadsheet } from "./spreadsheet.mjs";

const url = process.env.VYRMON_URL ?? "http://127.0.0.1:8080/";
const screenshot = process.env.VYRMON_SCREENSHOT;
const pictures = process.env.VYRMON_PICTURES;
const results = [];

async function check(name, fn) {
  try {
    await fn();
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push([name, e]);
    console.log(`FAIL ${name}: ${e.message}`);
  }
}

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
// The checks of the page's texts below are those of its German form.
const page = await browser.newPage({ viewport: { width: 1100, height: 1400 }, locale: "de-DE" });
const failed = [];
page.on("requestfailed", (r) => failed.push(`${r.url()} (${r.failure()?.errorText})`));
page.on("response", (r) => { if (r.status() >= 400) failed.push(`${r.url()} -> ${r.status()}`); });
page.on("pageerror", (e) => failed.push(`page error: ${e.message}`));

await page.goto(url);

await check("the dashboard shows live values with units", async () => {
  // The first poll of the data service comes about ten seconds after start and
  // the emulator answers every two seconds: give it up to a minute.
  await page.waitForFunction(() => {
    const v = document.querySelector('.value[data-index="8"]');
    return v && /^\s*\d+,\d\s*°C\s*$/.test(v.textContent) && !/^\s*0,0\s/.test(v.textContent);
  }, null, { timeout: 60000, polling: 1000 });
  await page.evaluate(() => document.getElementById("values").dataset.source)
    .then((s) => assert(s === "values.html", "values come from the template page"));
  const texts = await page.$$eval(".card", (cards) => cards.map((c) => c.textContent));
  assert(texts.length === 16, `16 value cards, got ${texts.length}`);
  assert(texts.every((t) => !t.includes("#[")), "every placeholder is filled: " + texts.join(" | "));
  const pump = await page.textContent('.value[data-index="22"]');
  assert(/^(Ein|Aus)$/.test(pump.trim()), `pump state as a word, got "${pump}"`);
});

async function graphs() {
  return page.$$eval(".graph img", (imgs) => imgs.map((i) => ({
    src: i.src, complete: i.complete, w: i.naturalWidth, h: i.naturalHeight,
  })));
}

// Every graph loaded; with `start`, loaded for that range (the page asks for
// a few pictures at a time, so some show the former range a while longer).
async function waitForGraphs(start) {
  await page.waitForFunction((start) => [...document.querySelectorAll(".graph img")]
    .every((i) => i.complete && i.naturalWidth > 0 &&
      (start === undefined || new URL(i.src).searchParams.get("Start") === start)),
  start, { timeout: 30000 });
}

await check("every graph image loads with the asked size", async () => {
  await waitForGraphs();
  const imgs = await graphs();
  assert(imgs.length === 3, `3 graphs, got ${imgs.length}`);
  for (const img of imgs) {
    const asked = new URL(img.src).searchParams;
    assert(img.w === Number(asked.get("Width")) && img.h === Number(asked.get("Height")),
      `image ${img.w}x${img.h} for Width=${asked.get("Width")} Height=${asked.get("Height")}`);
  }
});

await check("the graphs have a time axis and automatic scales, with the range's figures below", async () => {
  for (const img of await graphs()) {
    const asked = new URL(img.src).searchParams;
    assert(asked.get("Axis") === "time" && asked.get("Max") === "auto", `time axis and auto scale: ${img.src}`);
  }
  await page.waitForFunction(() => [...document.querySelectorAll(".graph")]
    .every((g) => g.querySelectorAll(".summary li").length === g.querySelector("img").dataset.monitor.split("-").length),
  null, { timeout: 30000 });
  const items = await page.$$eval(".graph .summary li", (lis) => lis.map((li) => li.textContent));
  assert(items.length === 8, `8 monitors summarised, got ${items.length}`);
  assert(items.every((t) => /min -?[\d.]+(,\d)?.* max -?[\d.]+(,\d)?.* \u00d8 -?[\d.]+(,\d)?|keine Werte/.test(t)),
    "min, max and mean per monitor: " + items.join(" | "));
});

await check("the range buttons change the graphs", async () => {
  for (const [label, start] of [["Gestern", "yesterday"], ["Diese Woche", "week"],
                                ["Letzte Woche", "lastweek"], ["Dieser Monat", "month"],
                                ["12 Monate", "-5256000"], ["Heute", null]]) {
    await page.click(`.ranges button:text-is("${label}")`);
    await waitForGraphs(start);
    const imgs = await graphs();
    for (const img of imgs) {
      assert(new URL(img.src).searchParams.get("Start") === start,
        `${label}: Start=${new URL(img.src).searchParams.get("Start")}`);
      assert(img.w > 0, `${label}: image loaded`);
    }
    const active = await page.textContent(".ranges button.active");
    assert(active.trim() === label, `${label} is marked active`);
  }
});

// The demo wrote a week of history before the data service started: the
// graph of the last seven days has its curve from the first day to now.
await check("the week's graph has data across the week", async () => {
  const week = new URL("graph.vyr", url);
  for (const [name, value] of Object.entries({
    Monitor: "8", Width: "700", Height: "200", BackColor: "clWhite", GraphColor: "clRed", Max: "auto",
    Axis: "time", Legend: "0", PicType: "png", Start: localDate(6), End: "now" })) {
    week.searchParams.set(name, value);
  }
  const red = await page.evaluate(columnsWithColour, { src: week.href, colour: [255, 0, 0] });
  assert(red.first >= 0 && red.first < 60, `the curve starts at the week's start: column ${red.first} of ${red.width}`);
  assert(red.last > red.width - 20, `the curve reaches now: column ${red.last} of ${red.width}`);
  assert(red.widestGap <= 3, `no day without a curve: a gap of ${red.widestGap} columns`);
  for (let daysAgo = 6; daysAgo >= 1; daysAgo--) {
    const day = localDate(daysAgo);
    const summary = await (await page.request.get(new URL(
      `graph.vyr?Format=summary&Monitor=8-75&Start=${day}%2000:00&End=${day}%2023:59`, url).href)).json();
    for (const m of summary.Data) {
      assert(m.Count >= 8000, `${day}: ${m.Count} samples of monitor ${m.Index}, a day has 8640`);
    }
  }
});

await check("a week of a boiler: outside between -20 and 35 °C, exhaust above boiler while the burner runs, a whole phase", async () => {
  const csv = new URL("week.csv", url);
  csv.searchParams.set("Monitor", Object.values(weekMonitors).join("-"));
  csv.searchParams.set("Start", localDate(6));
  csv.searchParams.set("End", "now");
  const res = await page.request.get(csv.href);
  assert(res.status() === 200, `${csv} -> ${res.status()}`);
  const { rows, faults } = boilerFaults(await res.text());
  assert(rows >= 6 * 8280, `${rows} polls in the week (six days, one of them may be 23 hours)`);
  assert(faults.length === 0, `${faults.length} rows no boiler has, first: ${faults.slice(0, 5).join(" | ")}`);
  const live = await page.$$eval(".value[data-index]", (vs) =>
    Object.fromEntries(vs.map((v) => [v.dataset.index, v.textContent.trim()])));
  const outside = Number(live["75"].replace(",", ".").replace(/[^\d.-]/g, ""));
  assert(/\d/.test(live["75"]) && outside >= -20 && outside <= 35, `the outside temperature on the page: "${live["75"]}"`);
  assert(/^\d+([.,]0+)?$/.test(live["40"]), `the phase on the page is a whole number: "${live["40"]}"`);
});

await check("the CSV link downloads the range the graphs show", async () => {
  await page.click(`.ranges button:text-is("Gestern")`);
  const href = await page.$eval("#csv", (a) => a.href);
  const params = new URL(href).searchParams;
  assert(params.get("Start") === "yesterday" && params.get("End") === "yesterday", `range of ${href}`);
  assert(params.get("Monitor") === "8-10-11-12-75-15-27-28", `monitors of ${href}`);
  assert(params.get("Format") === "excel", `the spreadsheet form: ${href}`);
});

// A year per poll is more than a spreadsheet holds: the "12 Monate" range's
// link asks for hour rows; a month stays per poll.
await check("the CSV link of the 12 months range asks for hour rows", async () => {
  await page.click(`.ranges button:text-is("12 Monate")`);
  const year = await page.$eval("#csv", (a) => a.href);
  const params = new URL(year).searchParams;
  assert(params.get("Rows") === "hour" && params.get("Start") === "-5256000" && params.get("End") === "now",
         `the year's link: ${year}`);
  await page.click(`.ranges button:text-is("Dieser Monat")`);
  const month = await page.$eval("#csv", (a) => a.href);
  assert(new URL(month).searchParams.get("Rows") === null, `a month per poll: ${month}`);
});

// What a German spreadsheet makes of the link's download: columns of dates
// and numbers with the names readable, the same values as the plain form.
await check("the dashboard's CSV opens as columns of dates and numbers in a German spreadsheet", async () => {
  await page.click(`.ranges button:text-is("Heute")`);
  const link = new URL(await page.$eval("#csv", (a) => a.href));
  // A few polls, so that whole rows can be compared (a fresh demo has one).
  for (let i = 0; i < 40; i++) {
    const text = await (await page.request.get(link.href)).text();
    if (text.split("\r\n").filter((l) => l).length >= 4) break;
    await page.waitForTimeout(1000);
  }
  const res = await page.request.get(link.href);
  assert(res.status() === 200, `${link} -> ${res.status()}`);
  assert(res.headers()["content-type"] === "text/csv; charset=utf-8", `type ${res.headers()["content-type"]}`);
  const bytes = await res.body();
  assert(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, "a UTF-8 byte order mark");
  const sheet = openAsGermanSpreadsheet(bytes);
  const header = sheet[0].map((c) => c.value);
  assert(header[0] === "Zeit" && header[1] === "Kesseltemperatur [°]" && header.length === 9,
         `header cells ${JSON.stringify(header)}`);
  assert(sheet.length >= 4, `${sheet.length} rows`);

  link.searchParams.delete("Format");
  const plain = (await (await page.request.get(link.href)).text()).split("\r\n").slice(1)
    .filter((l) => l).map((l) => l.split(","));
  // The last row may belong to a poll that is being saved while the two are read.
  const rows = Math.min(plain.length, sheet.length - 1) - 1;
  for (let r = 0; r < rows; r++) {
    const [time, ...cells] = sheet[r + 1];
    assert(time.type === "date" && plain[r][0].startsWith(time.value),
           `row ${r + 1}: time ${JSON.stringify(time)}, plain ${plain[r][0]}`);
    for (let c = 0; c < 8; c++) {
      const text = plain[r][c + 1] ?? "";
      const cell = cells[c] ?? { type: "empty" };
      const same = text === "" ? cell.type === "empty" : cell.type === "float" && cell.value === Number(text);
      assert(same, `row ${r + 1}, column ${c + 2}: spreadsheet ${JSON.stringify(cell)}, plain "${text}"`);
    }
  }
});

await check("an SVG graph loads as an image at its size and travels gzip-coded, yesterday's graph is answered 304", async () => {
  const [first] = await graphs();
  const svg = new URL(first.src);
  svg.searchParams.set("PicType", "svg");
  svg.searchParams.set("Width", "333");
  svg.searchParams.set("Height", "222");
  const loaded = await page.evaluate((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => resolve(null);
    img.src = src;
  }), svg.href);
  assert(loaded && loaded.w === 333 && loaded.h === 222, `SVG image ${JSON.stringify(loaded)}, asked 333x222`);
  // The browser takes gzip, so the text picture travels coded and is read back whole.
  const coded = await page.evaluate(async (src) => {
    const r = await fetch(src, { cache: "no-store" });
    const text = await r.text();
    const entry = performance.getEntriesByName(r.url).pop();
    return { encoding: r.headers.get("Content-Encoding"), vary: r.headers.get("Vary"),
             svg: text.includes("<svg") && text.trimEnd().endsWith("</svg>"),
             sent: entry ? entry.encodedBodySize : -1, read: entry ? entry.decodedBodySize : -1 };
  }, svg.href);
  assert(coded.encoding === "gzip" && coded.vary === "Accept-Encoding" && coded.svg && coded.sent < coded.read,
    `SVG answer ${JSON.stringify(coded)}`);

  const yesterday = new URL(first.src);
  yesterday.searchParams.set("Start", "yesterday");
  yesterday.searchParams.set("End", "yesterday");
  const answers = await page.evaluate(async (src) => {
    const get = async (headers) => {
      const r = await fetch(src, { cache: "no-store", headers });
      const body = await r.arrayBuffer();
      return { status: r.status, etag: r.headers.get("ETag"), cacheControl: r.headers.get("Cache-Control"),
               type: r.headers.get("Content-Type"), bytes: body.byteLength };
    };
    const full = await get({});
    const again = await get({ "If-None-Match": full.etag });
    return { full, again };
  }, yesterday.href);
  assert(answers.full.status === 200 && answers.full.type === "image/png" && answers.full.etag,
    `first answer ${JSON.stringify(answers.full)}`);
  assert(/max-age=604800/.test(answers.full.cacheControl), `kept long: ${answers.full.cacheControl}`);
  assert(answers.again.status === 304 && answers.again.bytes === 0 && answers.again.etag === answers.full.etag,
    `repeated request ${JSON.stringify(answers.again)}`);
});

await check("the status tells the age of the values by the server's clock", async () => {
  await page.waitForFunction(() => /^Stand: \d\d:\d\d:\d\d \(vor \d+ s\)$/
    .test(document.getElementById("status").textContent), null, { timeout: 30000 });
  const stale = await page.$eval("#status", (el) => el.classList.contains("stale"));
  assert(!stale, "fresh values are not marked stale");
});

// The demo saves its values, so the page shows no warning; a server whose
// saves fail (its /metrics says so; the demo's answer is changed on its way,
// as root's folders cannot be made unwritable) gets the warning at the top,
// and it goes when /metrics says the values are saved again.
await check("a warning shows while the server's /metrics says values are not saved", async () => {
  const saved = 'vyrmon_saves_failing{files="day_files"} 0\n';
  const hidden = await page.$eval("#save-warning", (el) => el.hidden);
  assert(hidden, "a warning on a server that saves");
  const p = await browser.newPage({ viewport: { width: 1100, height: 900 }, locale: "de-DE" });
  let failing = true;
  let real = "";
  await p.route("**/metrics?*", async (route) => {
    const response = await route.fetch();
    real = await response.text();
    const body = failing ? real.replace(saved, 'vyrmon_saves_failing{files="day_files"} 1\n') : real;
    await route.fulfill({ response, body });
  });
  await p.goto(url);
  await p.waitForFunction(() => !document.getElementById("save-warning").hidden, null, { timeout: 30000 });
  assert(real.includes(saved), `the demo's /metrics says its values are saved:\n${real}`);
  const shown = await p.$eval("#save-warning", (el) => el.innerText.trim());
  assert(shown === "Werte werden nicht gespeichert", `the warning says: "${shown}"`);
  assert(await p.isVisible("#save-warning"), "the warning is visible");
  failing = false;
  await p.waitForFunction(() => document.getElementById("save-warning").hidden, null, { timeout: 30000 });
  await p.close();
});

// run.sh put seededMessages into the history before the service started;
// the emulator may have brought newer ones since.
await check("the latest message is at the top with its age, the range's messages under the graphs", async () => {
  await page.waitForFunction((n) => !document.getElementById("latest-message").hidden &&
    document.querySelectorAll("#messages li").length >= n, seededMessages.length, { timeout: 30000 });
  const top = await page.$eval("#latest-message", (el) => ({
    age: el.querySelector(".age").textContent, text: el.querySelector(".text").textContent }));
  const items = await page.$$eval("#messages li", (lis) => lis.map((li) => ({
    time: li.querySelector("time").textContent, text: li.querySelector(".text").textContent })));
  assert(/^vor \d+ (s|min)$/.test(top.age), `age of the latest message: "${top.age}"`);
  assert(top.text === items[0].text, `the top shows the newest of the list: "${top.text}" / "${items[0].text}"`);
  assert(items.every((i) => /^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/.test(i.time)),
    "date and time per message: " + items.map((i) => i.time).join(" | "));
  const seededInList = items.map((i) => i.text).filter((t) => seededMessages.some((m) => m.Text === t));
  const newestFirst = seededMessages.map((m) => m.Text).reverse();
  assert(JSON.stringify(seededInList) === JSON.stringify(newestFirst),
    `the seeded messages newest first: ${JSON.stringify(seededInList)}`);
  const none = await page.$eval("#messages-none", (el) => el.hidden);
  assert(none, "no \"none\" note beside a list");
});

await check("markup in a message shows as text and runs nothing", async () => {
  const injected = await page.evaluate(() => ({
    ran: window.__vyrmonInjected,
    elements: document.querySelectorAll("#latest-message *:not(span), #messages img, #messages script").length,
  }));
  assert(injected.ran === undefined, `a message's markup ran: ${injected.ran}`);
  assert(injected.elements === 0, `${injected.elements} elements made from message texts`);
  const texts = await page.$$eval("#messages .text", (spans) => spans.map((s) => s.textContent));
  for (const m of seededMessages.filter((m) => m.Text.includes("<"))) {
    assert(texts.includes(m.Text), `shown as text: ${m.Text}`);
  }
});

await check("a range without messages says so", async () => {
  await page.click(`.ranges button:text-is("Letzte Woche")`);
  await page.waitForFunction(() => !document.getElementById("messages-none").hidden, null, { timeout: 30000 });
  const items = await page.$$eval("#messages li", (lis) => lis.length);
  assert(items === 0, `${items} messages listed for last week`);
  await page.click(`.ranges button:text-is("Heute")`);
  await page.waitForFunction(() => document.querySelectorAll("#messages li").length > 0, null, { timeout: 30000 });
});

// The whole road: the emulator sends a fault on the line, the com service
// keeps it, the data service fetches and stores it, the page shows it.
const controllerPid = Number(process.env.VYRMON_CONTROLLER_PID ?? 0);
await check("a fault the controller sends comes to the top of the page and into the list", async () => {
  assert(controllerPid > 0, "VYRMON_CONTROLLER_PID names the demo's controller emulator");
  process.kill(controllerPid, "SIGUSR2");
  const fault = "St\u00f6rung F 21: keine Flammenbildung";
  await page.waitForFunction((text) => document.querySelector("#latest-message .text")?.textContent === text &&
    document.querySelector("#messages li .text")?.textContent === text, fault, { timeout: 45000 });
});

// A page whose browser prefers `languages`; without `graphs` it asks for no
// pictures, so that it does not take the renderer's turns from the main page.
async function openIn(languages, target, { graphs = false } = {}) {
  const p = await browser.newPage({ viewport: { width: 1100, height: 1400 }, locale: languages[0] });
  await p.addInitScript((list) => Object.defineProperty(navigator, "languages", { get: () => list }), languages);
  if (!graphs) {
    await p.route(/graph\.vyr\?.*PicType=/, (route) => route.abort());
  }
  await p.goto(target);
  return p;
}

await check("the page speaks the first of the browser's languages it knows, else German", async () => {
  for (const [languages, lang, heading, button] of [
    [["en-US"], "en", "Current values", "Today"],
    [["de-DE"], "de", "Aktuelle Werte", "Heute"],
    [["fr-FR", "en-GB", "de-DE"], "en", "Current values", "Today"],
    [["fr-FR", "de-AT", "en"], "de", "Aktuelle Werte", "Heute"],
    [["fr-FR", "it"], "de", "Aktuelle Werte", "Heute"],
  ]) {
    const p = await openIn(languages, url);
    const seen = await p.evaluate(() => ({
      lang: document.documentElement.lang, heading: document.getElementById("live-title").textContent,
      button: document.querySelector(".ranges button.active").textContent, title: document.title }));
    await p.close();
    assert(seen.lang === lang && seen.heading === heading && seen.button === button,
      `${languages.join(",")}: ${JSON.stringify(seen)}`);
    assert(seen.title === (lang === "de" ? "VYR-Mon \u2013 Heizkessel" : "VYR-Mon \u2013 Boiler"), `title ${seen.title}`);
  }
});

// The boiler temperature's card and its figures under the graph, in German
// and in English: one style of number, a tenth of a degree.
await check("numbers in the language's style, alike in a card and in the range's figures", async () => {
  for (const c of [
    { languages: ["de-DE"], number: /^-?\d+,\d$/, words: ["min", "max", "\u00d8"], pump: /^(Ein|Aus)$/,
      status: /^Stand: \d\d:\d\d:\d\d \(vor \d+ s\)$/, messages: "Meldungen im Zeitraum" },
    { languages: ["en-US"], number: /^-?\d+\.\d$/, words: ["min", "max", "mean"], pump: /^(On|Off)$/,
      status: /^As of \d\d:\d\d:\d\d \(\d+ s ago\)$/, messages: "Messages in this range" },
  ]) {
    const p = await openIn(c.languages, url);
    await p.waitForFunction(() => /\d/.test(document.querySelector('.value[data-index="8"]')?.textContent ?? "") &&
      document.querySelector('.graph .summary li[data-index="8"]') && /\d/.test(document.getElementById("status").textContent),
    null, { timeout: 30000 });
    const seen = await p.evaluate(() => ({
      card: document.querySelector('.value[data-index="8"]').textContent,
      figures: document.querySelector('.graph .summary li[data-index="8"]').textContent,
      pump: document.querySelector('.value[data-index="22"]').textContent.trim(),
      status: document.getElementById("status").textContent,
      messages: document.getElementById("messages-title").textContent }));
    await p.close();
    const label = c.languages[0];
    const card = /^\s*(\S+)\s*°C\s*$/.exec(seen.card);
    assert(card && c.number.test(card[1]), `${label}: the card "${seen.card}"`);
    const figures = new RegExp(`^Kesseltemperatur ${c.words[0]} (\\S+)\u00a0° \u00b7 ${c.words[1]} (\\S+)\u00a0° ` +
      `\u00b7 ${c.words[2]} (\\S+)\u00a0°$`).exec(seen.figures);
    assert(figures && figures.slice(1).every((n) => c.number.test(n)), `${label}: the figures "${seen.figures}"`);
    assert(c.pump.test(seen.pump), `${label}: the pump "${seen.pump}"`);
    assert(c.status.test(seen.status), `${label}: the status "${seen.status}"`);
    assert(seen.messages === c.messages, `${label}: "${seen.messages}"`);
  }
});

// The second data service read its catalogue up to an entry that is no
// monitor, and that catalogue lacks monitor 8.
const brokenUrl = process.env.VYRMON_BROKEN_URL;
await check("a catalogue the service could not read is the warning, a monitor it lacks shows as \u2013", async () => {
  assert(brokenUrl, "VYRMON_BROKEN_URL names the data service with the broken catalogue");
  for (const c of [
    { languages: ["de-DE"], warning: "Der Monitorkatalog konnte nicht gelesen werden", blame: "Com-Dienst" },
    { languages: ["en-US"], warning: "The monitor catalogue could not be read", blame: "com service" },
  ]) {
    const p = await openIn(c.languages, brokenUrl);
    // Monitor 10 is in the catalogue: once polled, its card has a number.
    await p.waitForFunction(() => document.getElementById("status").classList.contains("stale") &&
      /\d/.test(document.querySelector('.value[data-index="10"]')?.textContent ?? ""), null, { timeout: 40000 });
    const seen = await p.evaluate(() => {
      const card = document.querySelector('.value[data-index="8"]').closest(".card");
      return { status: document.getElementById("status").textContent,
               name: card.querySelector(".name").textContent, value: card.querySelector(".value").textContent,
               cards: [...document.querySelectorAll(".card")].map((c) => c.textContent) };
    });
    await p.close();
    const label = c.languages[0];
    assert(seen.status.startsWith(c.warning) && seen.status.includes("monitorlist.json") &&
           !seen.status.includes(c.blame), `${label}: the status "${seen.status}"`);
    assert(seen.name === "Monitor 8" && seen.value === "\u2013", `${label}: the card of monitor 8 "${seen.name}" "${seen.value}"`);
    assert(seen.cards.length === 16 && seen.cards.every((t) => !t.includes("#[")),
      `${label}: no placeholder shows: ${seen.cards.join(" | ")}`);
  }
});

await check("no request fails", async () => {
  assert(failed.length === 0, failed.join("\n"));
});

if (screenshot) {
  await page.waitForTimeout(500);
  await page.screenshot({ path: screenshot, fullPage: true });
}

// The README's pictures: the dashboard as a new visitor sees it, with the
// week of history behind the graphs (today's, or yesterday's in the first
// hours of a day, when today is still short) and the fault of the check
// above ended; on the phone, its graphs.
async function takePicture(viewport, path, scrollTo) {
  const p = await browser.newPage({ ...viewport, locale: "de-DE" });
  await p.goto(url);
  const range = new Date().getHours() >= 6 ? { label: "Heute", start: null } : { label: "Gestern", start: "yesterday" };
  await p.click(`.ranges button:text-is("${range.label}")`);
  await p.waitForFunction((start) => [...document.querySelectorAll(".graph img")].every((i) =>
    i.complete && i.naturalWidth > 0 && new URL(i.src).searchParams.get("Start") === start), range.start, { timeout: 30000 });
  await p.waitForFunction(() => document.querySelectorAll(".graph .summary li").length === 8 &&
    /^Stand: \d/.test(document.getElementById("status").textContent) &&
    !document.getElementById("latest-message").hidden, null, { timeout: 30000 });
  await p.evaluate((id) => id ? document.getElementById(id).scrollIntoView() : window.scrollTo(0, 0), scrollTo);
  await p.screenshot({ path });
  await p.close();
}
if (pictures) {
  await check("the README's pictures of the dashboard, on a desktop and a phone", async () => {
    // The emulator ends the fault by itself two minutes after it began;
    // asked now, it ends it at once.
    assert(controllerPid > 0, "VYRMON_CONTROLLER_PID names the demo's controller emulator");
    const fault = "St\u00f6rung F 21: keine Flammenbildung";
    if (await page.textContent("#latest-message .text") === fault) process.kill(controllerPid, "SIGUSR2");
    await page.waitForFunction((text) => document.querySelector("#latest-message .text")?.textContent !== text,
      fault, { timeout: 45000 });
    await takePicture({ viewport: { width: 1280, height: 1000 } }, join(pictures, "dashboard.png"));
    await takePicture({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
      join(pictures, "dashboard-phone.png"), "graph-title");
  });
}

// The com service goes away: within a poll the values are no longer shown as
// current, and once no good poll came for a minute the page warns, on a
// desktop and on a phone.
const comPid = Number(process.env.VYRMON_COM_PID ?? 0);
async function expectWarning(p, label) {
  await p.waitForFunction(() => {
    const status = document.getElementById("status");
    return status.classList.contains("stale") && status.textContent.includes("Keine frischen Werte seit");
  }, null, { timeout: 120000, polling: 1000 });
  const missing = await p.$$eval(".value[data-index]", (vs) => vs.filter((v) => v.textContent.trim() === "\u2013").length);
  assert(missing === 16, `${label}: ${missing} of 16 values shown as missing`);
  const fits = await p.evaluate(() => {
    const box = document.getElementById("status").getBoundingClientRect();
    return box.left >= 0 && box.right <= window.innerWidth && document.documentElement.scrollWidth <= window.innerWidth;
  });
  assert(fits, `${label}: the warning fits the screen`);
  await p.waitForFunction(() => document.querySelectorAll(".graph .summary li").length === 8, null, { timeout: 30000 });
  const summariesFit = await p.$$eval(".graph .summary li", (lis) =>
    lis.every((li) => { const b = li.getBoundingClientRect(); return b.left >= 0 && b.right <= window.innerWidth; }));
  assert(summariesFit, `${label}: the range's figures fit the screen`);
}
await check("a com service that answers no poll is warned about on a desktop and a phone", async () => {
  assert(comPid > 0, "VYRMON_COM_PID names the demo's com service");
  // Paused, the com service answers no poll; the demo keeps running.
  process.kill(comPid, "SIGUSR1");
  await expectWarning(page, "desktop");
  const phone = await browser.newPage({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true,
                                        locale: "de-DE" });
  await phone.goto(url);
  await expectWarning(phone, "phone");
  await phone.close();
});

await browser.close();

const nFailed = results.filter(([, e]) => e).length;
console.log(`${results.length - nFailed} passed, ${nFailed} failed`);
process.exit(nFailed ? 1 : 0);
