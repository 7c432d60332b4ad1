#pragma once
// The placeholders of the web folder's text pages, filled with the monitors'
// current values.
#include "shared/uMonitorData.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// A placeholder: "#[Monitor" ... "]#", naming a monitor by "(index)" and a
// field by "<word>" (in any order). Field words: wert (also any unknown word),
// einheit, faktor, name, index, abonement.

// The text of Field for monitor M, or nothing when there is none (an
// ehPuPumpe value without a text). Numbers use the regional separator.
std::optional<std::string> RenderMonitorField(const TMonitor& M, const std::string& Field);

// One pass: Text with its first placeholder replaced, or nothing when the pass
// replaces nothing (no placeholder, no "]#", no "(" or integer index, no such
// monitor, no "<", or a value without a text).
std::optional<std::string> ReplaceMonitorTag(const std::string& Text, const TMonitorList& Catalogue);

// Upper bound of replacements in one page, so that a monitor whose name holds
// a placeholder that leads back to itself cannot keep a request busy forever.
inline constexpr int MaxTagReplacements = 100000;

// The substitution loop over a page whose line breaks are CR LF (as
// JoinLines makes them): passes that each replace the first placeholder that
// can be filled, each followed by a rejoin of the lines, until no placeholder
// is left that can be filled or MaxReplacements passes have run. A
// placeholder that cannot be filled (a monitor the catalogue lacks, a broken
// one) stays as it stands, and the passes look for placeholders only after
// it from then on; it does not keep later placeholders from being filled.
// Done in one left-to-right scan that resumes where the last placeholder was
// replaced, with the same result as the passes. MissingMonitors, when given,
// receives the indices of placeholders left because the catalogue has no
// such monitor.
std::string FillMonitorTags(const std::string& Text, const TMonitorList& Catalogue,
                            int MaxReplacements = MaxTagReplacements,
                            std::set<int>* MissingMonitors = nullptr);

// Lines end at CR LF, LF or CR; a final line break does not start a new line.
std::vector<std::string> SplitLines(std::string_view Text);
// Every line followed by CR LF, the last one included.
std::string JoinLines(const std::vector<std::string>& Lines);

} // namespace vyr
