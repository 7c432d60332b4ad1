#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The seeds are small, valid or nearly valid inputs of each format, made
here from the formats themselves; the fuzzer mutates them. Run it again
after a format changes: it rewrites the files it owns.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def i32(v):
    return struct.pack("<i", v)


def text(b):
    return i32(len(b)) + b


# ---- serial frames: "{MD" length checksum (08 00 index hi lo)* "}" ----------
def data_frame(entries):
    payload = b"".join(bytes([8, 0, i, v >> 8, v & 0xFF]) for i, v in entries)
    return b"{MD" + bytes([len(payload), sum(payload) & 0xFF]) + payload + b"}"


put("packet_frame", "one-frame", data_frame([(8, 215), (12, 450), (15, 1)]))
put("packet_frame", "two-frames-noise", b"\x00\xffxx" + data_frame([(3, 1)]) + data_frame([(3, 0), (8, 0x0808)]))
# A backslash ends a batch of the target's input: the frame arrives in three parts.
frame = data_frame([(10, 333), (11, 65535)])
put("packet_frame", "split-frame", frame[:3] + b"\\x" + frame[3:9] + b"\\x" + frame[9:])
put("packet_frame", "message", b"{IMKessel St\xf6rung}{ME\x00\x00}")

# ---- message frames: "{IM" text "}" -------------------------------------------------
# The first byte is the time between two messages in half seconds; a
# backslash ends a batch of the line's bytes.
put("message_frame", "fault-and-end",
    b"\x78{IMSt\xf6rung F 21: keine Flammenbildung}{IMSt\xf6rung F 21 behoben}")
put("message_frame", "hostile",
    b"\x01{IM\x1b[2J\x00\x7f\x85}{IM\xc3\x28\xff\r\n}{IM \t }{IM}{IM" + b"\xe4" * 300 + b"}")
put("message_frame", "burst", b"\x00" + b"".join(b"{IMMeldung %d}" % i for i in range(150)))
put("message_frame", "mixed",
    b"\x02noise}" + data_frame([(8, 215)]) + b"{IMBrenner\\x ein}{MD{IMx}{IM" + "\u00fc".encode() * 130 + b"}{IMy}")

# ---- received values: the com service's document ---------------------------
put("received_values", "values", '{"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":0}]}')
put("received_values", "empty", '{"Data":[]}')
put("received_values", "wrong-entry", '{"Data":[{"Index":8},{"Index":"9","Wert":1}]}')
put("received_values", "big-numbers", '{"Data":[{"Index":2147483647,"Wert":-1.5e300},{"Index":-1,"Wert":6553.5}]}')

# ---- monitorlist.json --------------------------------------------------------
with open(os.path.join(HERE, "..", "..", "examples", "monitorlist.json"), "rb") as f:
    put("monitorlist", "example", f.read())
put("monitorlist", "cp1252", b'{"SH":[{"Index":8,"Name":"Au\xdfentemp \xb0","Faktor":0.1,"Einheit":1}]}\r\n')
put("monitorlist", "quoted-name", '{"SH":[{"Index":300,"Name":"\\"Pumpe\\"","Faktor":1,"Einheit":260}]}')
put("monitorlist", "wrong-shape", '{"SH":[{"Index":1.5}], "X":[]}')
put("monitorlist", "no-sh", '{"Monitors":[]}')

# ---- settings.dat (version 3) --------------------------------------------------
def settings(version=3, comport=b"/dev/ttyUSB0", liste=(8, 12, 15), php=b""):
    out = i32(version) + text(comport)
    out += i32(9) + i32(3) + i32(0) + i32(0)           # baud, data bits, parity, replace char
    out += i32(0) + i32(0) + i32(0) + i32(2)           # parity check, replace, stop bits, flow
    out += i32(0) + i32(-1) + i32(0) + i32(0)          # DTR, RTS, XonXoffIn, XonXoffOut
    out += i32(19) + i32(17) + i32(8080) + text(b"")   # Xoff, Xon, port, UNC
    out += i32(0) + i32(len(liste)) + b"".join(i32(i) for i in liste)
    if version > 1:
        out += i32(0) + text(b"") + i32(0) * 4
    if version > 2:
        out += text(php)
    return out


put("settings", "v3", settings(php=b"/usr/bin/php"))
put("settings", "v1", settings(version=1, comport=b"COM3", liste=()))
put("settings", "cp1252-port", settings(comport=b"/dev/K\xe4ssel"))
put("settings", "short", settings()[:40])

# ---- day files -------------------------------------------------------------------
def record(y, mo, d, h, mi, s, ms, index, value):
    return b"".join(i32(v) for v in (y, mo, d, h, mi, s, ms, index)) + text(value)


def day_file(count, records, version=1):
    return i32(version) + i32(2026) + i32(3) + i32(14) + i32(8) + i32(count) + b"".join(records)


recs = [record(2026, 3, 14, 8, 0, 0, 0, 8, b"21.5"), record(2026, 3, 14, 8, 0, 10, 0, 8, b"21,6"),
        record(2026, 3, 14, 8, 0, 20, 500, 8, b"1E-6")]
put("dayfile", "three", day_file(3, recs))
put("dayfile", "count-beyond", day_file(7, recs + [recs[0][:20]]))
put("dayfile", "bad-records", day_file(3, [record(2026, 2, 30, 0, 0, 0, 0, 8, b"1"),
                                           record(2026, 3, 14, 25, 0, 0, 0, 8, b"1"),
                                           record(2026, 3, 14, 1, 0, 0, 0, 8, b"x1")]))
put("dayfile", "bad-header", i32(1) + i32(2026) + i32(13) + i32(1) + i32(8) + i32(0))

# ---- request targets -------------------------------------------------------------
for name, target in [("root", "/"), ("page", "/sub/page.htm?Monitor=8"), ("link-out", "/link_out/key.html"),
                     ("up-link", "/sub/up/sub/deeper/style.css"), ("dots", "/%2e%2e/outside.html"),
                     ("beside", "/link_beside/x.html"), ("absolute", "//absolute.html"),
                     ("image", "/img.png"), ("loop", "/loop/index.html")]:
    put("web_target", name, target)

# ---- pages with placeholders ---------------------------------------------------------
put("template_fill", "page", "<p>#[Monitor(8)<wert>]# #[Monitor(8)<einheit>]#</p>\r\n#[Monitor<name>(3)]#\n")
put("template_fill", "nested", "#[Monitor(1)<name>]#\r#[Monitor(2)<faktor>]#\n\r]##[Monitor")
put("template_fill", "self", "#[Monitor(0)<name>]#\\#[Monitor(0)<name>]#")
put("template_fill", "missing-first", "#[Monitor(99)<wert>]#|#[Monitor(x)]#|#[Monitor(1)<name>]#\r\n#[Monitor(2)<wert>]#")

# ---- graph requests ---------------------------------------------------------------------
put("graph_params", "graph", "Monitor=8-10-11&Width=800&Height=400&BackColor=clWhite"
    "&GraphColor=clRed-clBlue-$00FF00&Max=100-50&Legend=1&PicType=png&Start=yesterday&End=now")
put("graph_params", "json", "Format=json&Monitor=1-2-3")
put("graph_params", "timeaxis", "Monitor=8-10&Width=340&Height=300&BackColor=clWhite&GraphColor=clRed-clBlue"
    "&Max=auto-100&Min=-10&Axis=time&Legend=1&PicType=png&Start=week&End=now")
put("graph_params", "summary", "Format=summary&Monitor=8-10-8&Start=yesterday&End=yesterday")
put("graph_params", "dates", "Monitor=8&Width=1&Height=4096&BackColor=255&GraphColor=-1&Max=1,5"
    "&Start=2026-03-14%2008:00&End=%2B100&PicType=jpeg&YIndex=0")

# ---- time texts -------------------------------------------------------------------------
put("time_text", "german", "\x01\x00%d.%m.%Y\\%H:%M\\14.03.2026 08:00:00")
put("time_text", "iso", "2026-03-14 08:00")
put("time_text", "words", "lastmonth")
put("time_text", "steps", "-14400")
