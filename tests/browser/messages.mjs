// The controller's messages the browser test puts into the demo's history
// before the data service starts: the newest a minute old, two of them trying
// to smuggle markup into the page (which must show them as text and run
// nothing). Run as a program: node messages.mjs <service folder>.
import { appendFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// Oldest first; `ago` in milliseconds before the files are written.
export const seededMessages = [
  { Nr: 1, ago: 180000, Text: "St\u00f6rung F 21 \"Flamme aus\"" },
  { Nr: 2, ago: 120000, Text: "<script>window.__vyrmonInjected = \"script\"</script>Wartung f\u00e4llig" },
  { Nr: 3, ago: 60000, Text: "<img src=\"x\" onerror=\"window.__vyrmonInjected = 'img'\">Brenner gestartet" },
];

function pad(n) { return String(n).padStart(2, "0"); }

// "2026-12-16T19:20:01+01:00", as the services write the local time.
function localIsoTime(d) {
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? "-" : "+";
  const abs = Math.abs(offset);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:` +
    `${pad(d.getMinutes())}:${pad(d.getSeconds())}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

// Each message as a line of the file of its local day (docs/day-files.md).
export function writeMessageFiles(serviceFolder, now = Date.now()) {
  const folder = join(serviceFolder, "Log", "Messages");
  mkdirSync(folder, { recursive: true });
  for (const m of seededMessages) {
    const d = new Date(now - m.ago);
    const name = `${d.getFullYear()}_${pad(d.getMonth() + 1)}_${pad(d.getDate())}_Messages.jsonl`;
    const line = { Nr: m.Nr, Time: localIsoTime(d), UnixMs: d.getTime(), Text: m.Text };
    appendFileSync(join(folder, name), JSON.stringify(line) + "\n");
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  writeMessageFiles(process.argv[2]);
}
