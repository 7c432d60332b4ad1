// The settings.dat loader over any bytes a file can hold, read through an
// in-memory file system. Settings it takes must save and reload unchanged.
#include "FuzzCheck.h"

#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "shared/uSettings.h"
#include "support/FaultyFileSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

const std::string cFile = "/fuzz/settings.dat";
const std::string cSaved = "/fuzz/saved.dat";

// Joins the getters' values into one tuple so that a single == compares them all. A setting
// missing from this list could be lost in saving without the check noticing.
auto Fields(const TSettings& S) {
    return std::make_tuple(S.Comport(), S.Baudrate(), S.Databits(), S.Parity(), S.ParityPeplaceChar(),
                           S.ParityCheck(), S.ParityReplace(), S.Stopbits(), S.FlowControl(), S.DTR(),
                           S.RTS(), S.XonXoffIn(), S.XonXoffOut(), S.XoffChar(), S.XonChar(),
                           S.MonitorListe(), S.WebServerPort(), S.WebserverUNC(), S.ComLog(),
                           S.ServiceComSimulation(), S.LastComStr(), S.WriteMonitorLog(), S.WriteComLog(),
                           S.WriteWebLog(), S.WriteUserLog(), S.PathToPHP());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    // Built anew for each input, so no saved file is left over from an earlier one; declared
    // before `scoped`, it also outlives it.
    test::TFaultyFileSystem files;
    const TScopedFileSystem scoped(files);
    // The explicit length keeps zero bytes in the content, and a Size of 0 gives an empty file.
    files.PutDurableFile(cFile, std::string(reinterpret_cast<const char*>(Bytes), Size));

    TSettings settings;
    try {
        settings.LoadFromFile(cFile);
    } catch (const EReadError& e) {
        Check(std::string(e.what()).starts_with(cFile), "a settings error that does not name the file");
        return 0;
    } catch (const EConvertError& e) {
        Check(std::string(e.what()).starts_with(cFile), "a settings error that does not name the file");
        return 0;
    }

    // Outside the try on purpose: once a load has succeeded, an exception from saving or reloading
    // is a finding, not a refusal.
    settings.SaveToFile(cSaved);
    // A second object, so a value the saved file does not restore cannot be masked by the first
    // load.
    TSettings reloaded;
    reloaded.LoadFromFile(cSaved);
    Check(Fields(reloaded) == Fields(settings), "saved settings read back otherwise");
    return 0;
}
