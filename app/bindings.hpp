#pragma once
// The page's way into the backend: every bound method of App, named once, with
// its parameters and an adapter from JSON arguments to a JSON result. Anything
// malformed (unknown method, wrong count or type of arguments) is an error that
// names the method and the argument; nothing the page sends can crash a call.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/error.hpp"

namespace marrowfen::app {

// Calls `method` with `args`, a JSON array in the method's parameter order. The
// result is the method's answer as JSON (null for no answer); an error carries
// the text the page's call fails with.
Expected<nlohmann::ordered_json> call(App& app, std::string_view method,
                                      const nlohmann::json& args);

// Decodes `args` for `method` as call() does, with the same errors, and calls
// nothing: the page's whole argument surface without side effects.
Expected<void> decodeArguments(std::string_view method, const nlohmann::json& args);

// Whether `method` only steers or reads a small record (a cancel, a setting, a
// preset): such calls must be answered at once, so the shells run them apart
// from the calls that decode pictures, show dialogs or wait on the network.
bool isQuickCall(std::string_view method);

// Every bound method, in the table's order.
std::vector<std::string> methodNames();

}  // namespace marrowfen::app
