/*
 * Checks that TestShell answers file and folder dialogs from a queue of DialogAnswer values, one
 * per dialog in queue order. It also passes events and quit to the two callbacks it is built with,
 * and keeps the addresses it is asked to open. A missing answer reads as a cancel, and an answer
 * of the wrong kind reads as the dialog's error.
 */
#include "tools/devhost/test_shell.hpp"

#include <gtest/gtest.h>

namespace marrowfen::devhost {
namespace {

using Kind = DialogAnswer::Kind;

// The callbacks capture this and write into events and quits, which are declared before shell, so
// they are built before it and outlive it.
struct Recorder {
    std::vector<std::pair<std::string, std::vector<nlohmann::ordered_json>>> events;
    int quits = 0;
    TestShell shell{[this](std::string name,
                           std::vector<nlohmann::ordered_json> values) {
                        events.emplace_back(std::move(name), std::move(values));
                    },
                    [this] { ++quits; }};
};

TEST(TestShell, DialogsTakeQueuedAnswersInOrder) {
    Recorder r;
    r.shell.queueAnswer({Kind::Paths, {"/a.jpg", "/b.png"}, {}});
    r.shell.queueAnswer({Kind::Path, {}, "/out"});
    // A Cancel answer still counts as success: the third dialog below returns an empty string, not
    // an error.
    r.shell.queueAnswer({Kind::Cancel, {}, {}});
    r.shell.queueAnswer({Kind::Path, {}, "/wm.png"});
    EXPECT_EQ(r.shell.queuedAnswers(), 4u);

    auto files = r.shell.openMultipleFilesDialog({});
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<std::string>{"/a.jpg", "/b.png"}));
    auto folder = r.shell.openDirectoryDialog({});
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "/out");
    auto cancelled = r.shell.openFileDialog({});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, "");
    auto file = r.shell.openFileDialog({});
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, "/wm.png");
    EXPECT_EQ(r.shell.queuedAnswers(), 0u);
}

TEST(TestShell, WithoutAnAnswerADialogIsCancelled) {
    Recorder r;
    auto files = r.shell.openMultipleFilesDialog({});
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
    auto folder = r.shell.openDirectoryDialog({});
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "");
}

// A queued answer whose kind does not match the dialog is used up and turned into an error: Path
// cannot answer a multiple-file dialog, nor Paths a folder one.
TEST(TestShell, AnAnswerOfTheWrongKindIsTheDialogsError) {
    Recorder r;
    r.shell.queueAnswer({Kind::Path, {}, "/one.jpg"});
    r.shell.queueAnswer({Kind::Paths, {"/x"}, {}});
    EXPECT_FALSE(r.shell.openMultipleFilesDialog({}));
    EXPECT_FALSE(r.shell.openDirectoryDialog({}));
    // Both were used up: the next dialog is cancelled, not handed a stale answer.
    auto next = r.shell.openFileDialog({});
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "");
}

TEST(TestShell, EventsAddressesAndQuit) {
    Recorder r;
    r.shell.emitEvent("menu:zoom-in", {});
    r.shell.emitEvent("conversion:start", {"id-1"});
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].first, "conversion:start");
    EXPECT_EQ(r.events[1].second.at(0), "id-1");

    r.shell.openURL("https://example.org/a");
    r.shell.openURL("https://example.org/b");
    EXPECT_EQ(r.shell.openedUrls(),
              (std::vector<std::string>{"https://example.org/a", "https://example.org/b"}));

    shell::MessageDialogOptions message;
    message.Buttons = {"Yes", "No"};
    // With no DefaultButton the first of Buttons comes back; once DefaultButton is set, that one
    // does.
    EXPECT_EQ(r.shell.messageDialog(message).value(), "Yes");
    message.DefaultButton = "No";
    EXPECT_EQ(r.shell.messageDialog(message).value(), "No");

    r.shell.quit();
    EXPECT_EQ(r.quits, 1);
}

}  // namespace
}  // namespace marrowfen::devhost
