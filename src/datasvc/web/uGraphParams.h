#pragma once
// Readers of the graph parameters that ".vyr" and ".csv" requests share: the
// curve list ("Monitor"), colours ("BackColor", "GraphColor"), scale tops
// ("Max"), the form ("Axis", "Min"), the picture type and the time texts of
// "Start" and "End". Each reader either succeeds and stores its result, or
// fails and leaves its output as it was (lists may be partly set).
#include "datasvc/graph/uGraphRequest.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/Color.h"
#include "platform/net/HttpMessage.h"
#include "shared/uMonitorData.h"

#include <string>

namespace vyr {

enum class TPicType { ptNone = 0, ptBmp = 1, ptJpeg = 2, ptPng = 3, ptSvg = 4 };

// 404 with "Wrong Param <Name>", the answer to a parameter that is wrong or missing.
void AnswerWrongParam(THttpResponse& Response, const std::string& Name);
// Whether a request may ask for that many curves (or columns): every monitor
// of the catalogue (at least 16 with a small catalogue), never more than 256.
bool WithinCurveLimit(const TMonitorGraphList& List, const TMonitorList& Catalogue);

bool BuildGraphList(const std::string& Text, TMonitorGraphList& List, const TMonitorList& Catalogue);
bool ApplyGraphColors(const std::string& Text, TMonitorGraphList& List);
bool ApplyGraphMax(const std::string& Text, TMonitorGraphList& List);
// "Axis" (empty or "samples", "time") and "Min" (empty or "auto", a number
// that may be negative) into the form. Returns the name of the wrong
// parameter, or the empty text.
std::string ApplyGraphForm(const std::string& AxisText, const std::string& MinText, TGraphForm& Form);
bool TryParseColor(const std::string& Text, TColor& Color);
TPicType ParsePicType(const std::string& Text);
bool ParseStartTime(const std::string& Text, TDateTime& Start, TDateTime Now);
bool ParseEndTime(const std::string& Text, TDateTime& Ende, TDateTime Now);
} // namespace vyr
