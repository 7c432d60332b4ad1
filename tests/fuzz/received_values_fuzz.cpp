// The data service's intake of the com service's answer: any body a poll can
// bring is either a received-values document or refused whole.
#include "FuzzCheck.h"

#include "datasvc/poll/uGetDataFromComSvc.h"
#include "platform/core/Errors.h"
#include "shared/uMonitorData.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

// The document writes values with 15 significant digits: a value read back
// is within that much of the one written.
bool SameEntries(const TKesselDataList& A, const TKesselDataList& B, int From, double Tolerance = 0) {
    if (A.Count() - From != B.Count())
        return false;
    for (int i = 0; i < B.Count(); ++i) {
        const double wert = B.Items(i)->Wert();
        if (Tolerance > 0 && A.Items(From + i)->MIndex() == B.Items(i)->MIndex() &&
            std::fabs(A.Items(From + i)->Wert() - wert) <= std::fabs(wert) * Tolerance)
            continue;
        if (A.Items(From + i)->MIndex() != B.Items(i)->MIndex() ||
            A.Items(From + i)->Wert() != B.Items(i)->Wert())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    const std::string_view document(reinterpret_cast<const char*>(Bytes), Size);
    TKesselDataList values;
    auto earlier = std::make_unique<TKesselData>();
    earlier->SetMIndex(99);
    earlier->SetWert(1.5);
    values.Add(std::move(earlier));

    try {
        ParseReceivedValues(document, values);
    } catch (const EJSONError&) {
        Check(values.Count() == 1 && values.Items(0)->MIndex() == 99,
              "a refused document changed the values");
        return 0;
    }

    // A document taken is one the catalogue's own reader takes alike, and
    // what the com service would serve for these values reads back the same.
    TKesselDataList alike;
    alike.fromJSON(document);
    Check(SameEntries(values, alike, 1), "the two readers of the document disagree");
    TKesselDataList readBack;
    ParseReceivedValues(values.toJSON(), readBack);
    Check(SameEntries(readBack, values, 0, 1e-14), "the document does not read back as written");
    return 0;
}
