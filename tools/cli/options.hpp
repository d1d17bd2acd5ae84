#pragma once
// The command line of marrowfen-cli: what each word means, the one table of
// settings options, and the settings a conversion run ends up with.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "converter/records.hpp"

namespace marrowfen::cli {

// One option per field (or closely tied group of fields) of Settings; the parser, the
// help text and the tests all read this table.
struct SettingOption {
    std::string_view name;       // without the leading "--"
    std::string_view valueName;  // empty for a switch, which takes an optional =true/=false
    std::string_view help;
    std::function<Expected<void>(converter::Settings&, std::string_view value)> apply;

    bool isSwitch() const { return valueName.empty(); }
};

const std::vector<SettingOption>& settingOptions();

enum class CommandKind { Help, Version, Convert, Info, Thumbnail, Undo };

struct SettingOverride {
    const SettingOption* option;
    std::string value;  // "true" for a bare switch
};

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string helpTopic;  // empty for the overview, else a command name
    std::vector<std::string> paths;
    // Folders are opened at every depth; an output folder receives each file in
    // the same sub-folder as under the folder given.
    bool recursive = false;
    // convert
    std::vector<SettingOverride> overrides;  // in command-line order
    std::string settingsFile;
    std::string editsFile;
    bool json = false;
    bool dryRun = false;  // print each file's output path, write nothing
    int jobs = 0;  // files converted at once; 0: one per core
    // thumbnail
    std::string outDir;
    bool overwrite = false;
};

// Words after the program name. Errors are usage errors, worded for the user.
Expected<Command> parseCommandLine(std::span<const std::string> args);

// The settings the application's page starts from.
converter::Settings applicationDefaults();

// applicationDefaults(), or instead the --settings file read as the application reads
// a preset (missing keys are zero); then the command-line options in their order; then
// format "jpg" and pattern "{name}" where still empty. The format must be one the
// encoder writes.
Expected<converter::Settings> resolveSettings(const Command& command);

// The --edits file, or neutral edits without one.
Expected<converter::ImageEdits> resolveEdits(const Command& command);

std::string helpText(std::string_view topic);

}  // namespace marrowfen::cli
