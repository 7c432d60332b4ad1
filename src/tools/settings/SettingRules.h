#pragma once
// The properties of settings.dat as vyrmon-settings sets and shows them:
// what a value may be (the limits the services really have, not only what
// the file can hold) and how a value reads in the user's words.
#include "shared/uSettings.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

struct TSettingRule {
    // The property's proper spelling ("WebServerPort").
    std::string Name;
    // Sets the property from a value text. EToolFailure with ExitFailure for
    // a text that is no value of the property's kind, with ExitRefused and
    // the valid range for a value the services cannot use; the message
    // follows `Name="value" `.
    std::function<void(TSettings&, const std::string& Value)> Assign;
    // The value as the user would say it ("19200", "none", "8, 12, 15").
    std::function<std::string(const TSettings&)> Show;
    // What the value means, where that is not plain ("bits per second").
    std::function<std::string(const TSettings&)> Note;
    // What the services make of a value they cannot use as it is (a file
    // written by hand or by an older tool); empty when it is fine.
    std::function<std::vector<std::string>(const TSettings&)> Problems;
};

// Every property in the order of the settings' properties; Filename last
// but one as the settings list it (it is shown, never set).
const std::vector<TSettingRule>& SettingRules();
// The rule of a property name in any case; nullptr when there is none.
const TSettingRule* FindSettingRule(std::string_view Name);
// The names that can be set, in their proper spelling, comma-separated.
std::string SettableNames();

// Every problem of the settings' values (see TSettingRule::Problems).
std::vector<std::string> SettingsProblems(const TSettings& Settings);

} // namespace vyr
