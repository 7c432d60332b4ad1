// The catalogue loader (monitorlist.json) over any bytes a file can hold,
// read through an in-memory file system. A catalogue it takes must survive
// the service's own documents and a save and reload.
#include "FuzzCheck.h"

#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "shared/uMonitorData.h"
#include "support/FaultyFileSystem.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

const std::string cFile = "/fuzz/monitorlist.json";
const std::string cSaved = "/fuzz/saved.json";

bool SameShape(const TMonitorList& A, const TMonitorList& B) {
    if (A.Count() != B.Count())
        return false;
    for (int i = 0; i < A.Count(); ++i) {
        if (A.Items(i)->MIndex() != B.Items(i)->MIndex() || A.Items(i)->Einheit() != B.Items(i)->Einheit())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    test::TFaultyFileSystem files;
    const TScopedFileSystem scoped(files);
    files.PutDurableFile(cFile, std::string(reinterpret_cast<const char*>(Bytes), Size));

    TMonitorList catalogue;
    try {
        catalogue.LoadFromJSONFile(cFile);
    } catch (const EJSONError& e) {
        Check(std::string(e.what()).starts_with(cFile), "a catalogue error that does not name the file");
        return 0;
    } catch (const EConvertError& e) {
        Check(std::string(e.what()).starts_with(cFile), "a catalogue error that does not name the file");
        return 0;
    }

    // The pages' catalogue document is JSON with every monitor in order.
    const nlohmann::json document = nlohmann::json::parse(catalogue.toJSON());
    Check(document.at("SH").size() == static_cast<std::size_t>(catalogue.Count()), "monitors missing");

    catalogue.SaveToJSONFile(cSaved);
    TMonitorList reloaded;
    reloaded.LoadFromJSONFile(cSaved);
    Check(SameShape(catalogue, reloaded), "a saved catalogue reads back otherwise");

    for (const auto& monitor : catalogue)
        monitor->SetAbonement(true);
    const std::string order = catalogue.GetOrderString();
    Check(order.size() >= 7 && order.size() <= 6 + 1 + 3 * MaxSubscribedMonitors,
          "a subscribe frame too long");
    Check(static_cast<unsigned char>(order[3]) == order.size() - 6, "a subscribe frame with a wrong length");
    return 0;
}
