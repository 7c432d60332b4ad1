// The placeholders of text pages, filled with the monitors' values.
#include "datasvc/web/uPageTemplates.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/net/MimeTypes.h"
#include "platform/process/Process.h"
#include "platform/core/Regional.h"
#include "platform/core/Text.h"
#include "platform/files/Beneath.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "shared/uPagePlaceholders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vyr {

namespace {

// Whole part of v (cut towards zero) in decimal.
std::string TruncText(long double v) {
    if (!std::isfinite(v))
        return FloatToStrGeneral(static_cast<double>(v), DecimalSeparator());
    const long double whole = std::trunc(v);
    if (std::fabs(whole) < 9.0e18L)
        return std::to_string(static_cast<long long>(whole));
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.0Lf", whole);
    return buffer;
}

std::optional<std::string> PuPumpeText(long double v) {
    const long double whole = std::trunc(v);
    for (const TPuPumpeState& state : PuPumpeStates()) {
        if (whole == state.Code)
            return state.Text;
    }
    return std::nullopt;
}

// The current value as its unit shows it.
std::optional<std::string> RenderWert(const TMonitor& M) {
    const char sep = DecimalSeparator();
    const long double v = static_cast<long double>(M.Wert()) * static_cast<long double>(M.Faktor());
    switch (M.Einheit()) {
    case TEinheit::ehUnbekannt:
        return FloatToStrGeneral(M.Wert(), sep);
    case TEinheit::ehGrad:
    case TEinheit::ehSchalt:
        return FormatFloat2(static_cast<double>(v), sep);
    case TEinheit::ehProzent:
    case TEinheit::ehDrehzahl:
        return TruncText(v);
    case TEinheit::ehPuPumpe:
        return PuPumpeText(v);
    case TEinheit::ehPumpe:
        return std::trunc(v) == 1 ? "Ein" : "Aus";
    case TEinheit::ehTuer:
        return std::trunc(v) == 1 ? "Geschlossen" : "Offen";
    }
    return std::string(); // a unit ordinal that names no kind
}

// The text a whole placeholder P ("#[Monitor" ... "]#") stands for; nothing
// when it cannot be filled. Missing: the index it names when the catalogue
// has no such monitor.
std::optional<std::string> RenderPlaceholder(std::string_view P, const TMonitorList& Catalogue,
                                             std::optional<int>& Missing) {
    const std::optional<int> index = PlaceholderIndex(P);
    if (!index)
        return std::nullopt;
    const TMonitor* monitor = Catalogue.MonitorByIndex(*index);
    if (monitor == nullptr) {
        Missing = index;
        return std::nullopt;
    }
    const std::optional<std::string> field = PlaceholderField(P);
    if (!field)
        return std::nullopt;
    return RenderMonitorField(*monitor, *field);
}

std::optional<std::string> RenderPlaceholder(std::string_view P, const TMonitorList& Catalogue) {
    std::optional<int> missing;
    return RenderPlaceholder(P, Catalogue, missing);
}

// Line breaks as a rejoin of the lines leaves them: CR, LF and CR LF become CR LF.
std::string NormalizeBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The text that is still to be scanned, with free room in front of it, so
// that a replacement can be put back in front of the rest without moving it.
class TPendingText {
  public:
    explicit TPendingText(std::string text) : FBuffer(std::move(text)) {}

    std::string_view View() const { return std::string_view(FBuffer).substr(FHead); }
    void Drop(std::size_t count) { FHead += count; }

    void Prepend(std::string_view text) {
        if (text.size() > FHead)
            MakeRoom(text.size());
        FHead -= text.size();
        std::memcpy(FBuffer.data() + FHead, text.data(), text.size());
    }

  private:
    // Room for `needed` and as much again as the rest holds, so that the
    // moves of the rest add up to no more than the text put in front overall.
    void MakeRoom(std::size_t needed) {
        const std::string_view rest = View();
        const std::size_t room = needed + std::max(needed, rest.size());
        std::string buffer(room + rest.size(), '\0');
        std::memcpy(buffer.data() + room, rest.data(), rest.size());
        FBuffer.swap(buffer);
        FHead = room;
    }

    std::string FBuffer;
    std::size_t FHead = 0;
};

// Where the next "]#" of the text still to be scanned begins, once found.
// Openings only move forward while nothing is put in front of the rest, so
// a "]#" found after one opening is the first after any later opening that
// stands before it.
class TCloseAhead {
  public:
    std::optional<TPlaceholderSpan> FindPlaceholder(std::string_view Rest) {
        const std::size_t start = Rest.find(PlaceholderOpen);
        if (start == std::string_view::npos)
            return std::nullopt;
        const std::size_t searchFrom = start + PlaceholderOpen.size();
        if (!FKnown || FClose < searchFrom) {
            FClose = Rest.find(PlaceholderClose, searchFrom);
            FKnown = true;
        }
        if (FClose == std::string_view::npos)
            return std::nullopt;
        return TPlaceholderSpan{start, FClose + PlaceholderClose.size()};
    }
    // The scan dropped Count characters in front of the rest.
    void Dropped(std::size_t Count) {
        if (FKnown && FClose != std::string_view::npos)
            FClose -= Count;
    }
    // Text was put in front of the rest: what was found no longer holds.
    void Forget() { FKnown = false; }

  private:
    bool FKnown = false;
    std::size_t FClose = 0;
};

} // namespace

std::optional<std::string> RenderMonitorField(const TMonitor& M, const std::string& Field) {
    const std::string word = ToLowerAscii(Field);
    if (word == "einheit")
        return EinheitText(M.Einheit());
    if (word == "faktor")
        return FormatFloat2(M.Faktor(), DecimalSeparator());
    if (word == "name")
        return M.Name();
    if (word == "index")
        return std::to_string(M.MIndex());
    if (word == "abonement")
        return M.Abonement() ? "-1" : "0";
    return RenderWert(M);
}

std::optional<std::string> ReplaceMonitorTag(const std::string& Text, const TMonitorList& Catalogue) {
    const std::optional<TPlaceholderSpan> span = FindPlaceholder(Text);
    if (!span)
        return std::nullopt;
    const std::string placeholder = Text.substr(span->Start, span->End - span->Start);
    const std::optional<std::string> rendered = RenderPlaceholder(placeholder, Catalogue);
    if (!rendered)
        return std::nullopt;
    std::string result = Text;
    result.replace(result.find(placeholder), placeholder.size(), *rendered);
    return result;
}

// Why one scan gives the same text as the passes: each pass replaces the
// first placeholder that can be filled, at the first "#[Monitor" from where
// the last one that could not be filled was met, and the rejoin of the lines
// only changes line breaks from that position on (the text before it is
// already joined, and never ends with a bare CR). So the text before the
// replaced position is final except for its last len("#[Monitor")-1
// characters, which together with the replacement may form a new opening.
// The scan therefore keeps those characters, puts the replacement (line
// breaks joined) back in front of the rest, and goes on from there. A
// placeholder that cannot be filled is final as it stands; the scan goes on
// right after the first character of its opening, so that an opening inside
// it is still found.
//
// The "]#" that closes a placeholder is remembered: openings that cannot be
// filled may stand many to one "]#" (a page of unknown monitors, or stray
// openings), and searching for it again from each of them would make the
// scan quadratic in the page's length.
std::string FillMonitorTags(const std::string& Text, const TMonitorList& Catalogue, int MaxReplacements,
                            std::set<int>* MissingMonitors) {
    std::string done;
    TPendingText pending(JoinLines(SplitLines(Text)));
    TCloseAhead closeAhead;
    for (int replaced = 0; replaced < MaxReplacements;) {
        const std::string_view rest = pending.View();
        const std::optional<TPlaceholderSpan> span = closeAhead.FindPlaceholder(rest);
        if (!span)
            break;
        const std::size_t start = span->Start;
        std::optional<int> missing;
        const std::optional<std::string> rendered =
            RenderPlaceholder(rest.substr(start, span->End - start), Catalogue, missing);
        if (!rendered) {
            if (missing && MissingMonitors)
                MissingMonitors->insert(*missing);
            done.append(rest.substr(0, start + 1));
            pending.Drop(start + 1);
            closeAhead.Dropped(start + 1);
            continue;
        }
        closeAhead.Forget();
        const std::size_t keep = std::min(start, PlaceholderOpen.size() - 1);
        done.append(rest.substr(0, start - keep));
        const std::string kept(rest.substr(start - keep, keep));
        pending.Drop(span->End);
        pending.Prepend(NormalizeBreaks(*rendered));
        pending.Prepend(kept);
        ++replaced;
    }
    done.append(pending.View());
    return done;
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(Text.substr(lineStart, i - lineStart));
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < Text.size())
        lines.emplace_back(Text.substr(lineStart));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

} // namespace vyr
