// What the demo's week of history must show of a boiler, read from the data
// service's own answers: a week graph with curves across all seven days, and
// CSV rows (one per poll) whose values a boiler can have.
function pad(n) { return String(n).padStart(2, "0"); }

// The local date `daysAgo` days before today as the graph takes it ("2026-12-10").
export function localDate(daysAgo, now = new Date()) {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The monitors whose rows are checked, in this order in the CSV's columns.
export const weekMonitors = { outside: 75, boiler: 8, exhaust: 15, burner: 3, phase: 40 };

// The rows of a plain CSV answer (`Monitor` in the order of weekMonitors)
// that break what a boiler keeps, as texts; and how many rows there were.
export function boilerFaults(csv) {
  const lines = csv.split("\r\n").slice(1).filter((l) => l);
  const faults = [];
  for (const line of lines) {
    const [time, ...cells] = line.split(",");
    if (cells.some((c) => c === "")) continue; // a poll that did not bring every monitor
    const [outside, boiler, exhaust, burner, phase] = cells.map(Number);
    if (!(outside >= -20 && outside <= 35)) faults.push(`${time}: outside temperature ${outside}`);
    if (burner === 1 && !(exhaust > boiler)) faults.push(`${time}: burner on, exhaust ${exhaust} <= boiler ${boiler}`);
    if (!Number.isInteger(phase)) faults.push(`${time}: phase ${phase}`);
    if (burner !== 0 && burner !== 1) faults.push(`${time}: burner ${burner}`);
  }
  return { rows: lines.length, faults };
}

// Runs in the page: loads a picture and tells which of its columns hold a
// pixel of the colour (r, g, b), as the first and last such column and the
// widest run of columns without one between them.
export async function columnsWithColour({ src, colour: [r, g, b] }) {
  const img = new Image();
  img.src = src;
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(img, 0, 0);
  const { data, width, height } = context.getImageData(0, 0, canvas.width, canvas.height);
  const has = [];
  for (let x = 0; x < width; x++) {
    let found = false;
    for (let y = 0; y < height && !found; y++) {
      const i = (y * width + x) * 4;
      found = data[i] === r && data[i + 1] === g && data[i + 2] === b;
    }
    has.push(found);
  }
  const first = has.indexOf(true);
  const last = has.lastIndexOf(true);
  let widestGap = 0;
  for (let x = first, gap = 0; x <= last && first >= 0; x++) {
    gap = has[x] ? 0 : gap + 1;
    widestGap = Math.max(widestGap, gap);
  }
  return { width, first, last, widestGap };
}
