// Opens a CSV file as a German spreadsheet does: LibreOffice Calc (headless)
// with ';' between fields, German number and date formats and the character
// set left to the file (its byte order mark), saved as a flat OpenDocument
// sheet. Returns the rows as the spreadsheet holds them: each cell as
// { type: "string" | "float" | "date" | "empty", value }.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// LibreOffice's CSV import options: separator ';' (59), quote '"' (34),
// character set by the file, from line 1, default column formats, German (1031).
const germanCsv = "CSV:59,34,,1,,1031";

function unescapeXml(text) {
  return text.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'").replace(/&amp;/g, "&");
}

function cellOf(attributes, body) {
  const type = /office:value-type="([^"]+)"/.exec(attributes)?.[1];
  if (type === "float") return { type, value: Number(/office:value="([^"]+)"/.exec(attributes)[1]) };
  if (type === "date") return { type, value: /office:date-value="([^"]+)"/.exec(attributes)[1] };
  if (type === "string") {
    const text = [...(body ?? "").matchAll(/<text:p>([^<]*)<\/text:p>/g)].map((m) => unescapeXml(m[1])).join("\n");
    return { type, value: text };
  }
  return { type: "empty", value: null };
}

export function openAsGermanSpreadsheet(bytes) {
  const dir = mkdtempSync(join(tmpdir(), "vyr-sheet-"));
  try {
    const csv = join(dir, "verlauf.csv");
    writeFileSync(csv, bytes);
    const run = spawnSync("soffice", [`-env:UserInstallation=file://${dir}/profile`, "--headless",
                                      `--infilter=${germanCsv}`, "--convert-to", "fods", "--outdir", dir, csv],
                          { encoding: "utf8", timeout: 120000 });
    if (run.status !== 0) throw new Error(`soffice: ${run.error ?? run.stderr}`);
    const xml = readFileSync(join(dir, "verlauf.fods"), "utf8");
    const rows = [];
    for (const row of xml.matchAll(/<table:table-row[^>]*>([\s\S]*?)<\/table:table-row>/g)) {
      const cells = [];
      for (const m of row[1].matchAll(/<table:table-cell([^>]*?)(?:\/>|>([\s\S]*?)<\/table:table-cell>)/g)) {
        const repeated = Number(/table:number-columns-repeated="(\d+)"/.exec(m[1])?.[1] ?? 1);
        const cell = cellOf(m[1], m[2]);
        for (let i = 0; i < Math.min(repeated, 64); i++) cells.push(cell);
      }
      while (cells.length && cells[cells.length - 1].type === "empty") cells.pop();
      rows.push(cells);
    }
    while (rows.length && rows[rows.length - 1].length === 0) rows.pop();
    return rows;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
