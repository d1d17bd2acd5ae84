// The bridge without a window: parsing the runtime's messages, the scripts
// that carry events and drops, and serving calls on worker threads with
// answers handed back in order.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/ui_queue.hpp"

namespace {

using namespace marrowfen::shell::gtk;
using marrowfen::Expected;

// parseHostMessage returns an Expected that holds either a HostMessage or an error. A call's args
// must be a JSON list, and the next case shows that a call with no args gets an empty list rather
// than a null.
TEST(HostMessage, ParsesEveryKind) {
    auto call =
        parseHostMessage(R"({"kind":"call","method":"SavePreset","args":["Web",{"quality":80}]})");
    ASSERT_TRUE(call) << call.error().message();
    EXPECT_EQ(call->kind, HostMessage::Kind::Call);
    EXPECT_EQ(call->method, "SavePreset");
    EXPECT_EQ(call->args, Args::parse(R"(["Web",{"quality":80}])"));

    auto noArgs = parseHostMessage(R"({"kind":"call","method":"GetPresets"})");
    ASSERT_TRUE(noArgs);
    EXPECT_EQ(noArgs->args, Args::array());

    // The URL is passed through unchanged, query string included. Whether it may be opened is a
    // separate check, isWebAddress, tested below.
    auto url = parseHostMessage(R"({"kind":"openURL","url":"https://example.org/a?b=1"})");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->kind, HostMessage::Kind::OpenURL);
    EXPECT_EQ(url->url, "https://example.org/a?b=1");

    // These three kinds carry no fields, so only the kind is compared.
    EXPECT_EQ(parseHostMessage(R"({"kind":"isFullscreen"})")->kind,
              HostMessage::Kind::IsFullscreen);
    EXPECT_EQ(parseHostMessage(R"({"kind":"toggleMaximise"})")->kind,
              HostMessage::Kind::ToggleMaximise);
    EXPECT_EQ(parseHostMessage(R"({"kind":"startWindowDrag"})")->kind,
              HostMessage::Kind::StartWindowDrag);
}

// Each case pairs an input with the exact error text expected. Anything that is not a JSON object,
// including an empty string, a bare string and an array, gives the same malformed-message error. A
// missing kind and a non-string kind give the same error as each other. An unknown kind is quoted
// back in its error. An empty or non-string method counts as missing. An args object with numeric
// keys is still not a list.
TEST(HostMessage, RejectsMalformedMessagesWithAClearError) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "bridge: malformed message"},
        {"not json", "bridge: malformed message"},
        {"[1,2]", "bridge: malformed message"},
        {R"("call")", "bridge: malformed message"},
        {R"({"method":"GetPresets"})", "bridge: message without a kind"},
        {R"({"kind":7})", "bridge: message without a kind"},
        {R"({"kind":"eval","code":"1"})", "bridge: unknown message kind \"eval\""},
        {R"({"kind":"call"})", "bridge: call without a method name"},
        {R"({"kind":"call","method":""})", "bridge: call without a method name"},
        {R"({"kind":"call","method":3})", "bridge: call without a method name"},
        {R"({"kind":"call","method":"GetPreview","args":"/a.jpg"})",
         "bridge: arguments of GetPreview are not a list"},
        {R"({"kind":"call","method":"GetPreview","args":{"0":"/a.jpg"}})",
         "bridge: arguments of GetPreview are not a list"},
        {R"({"kind":"openURL"})", "bridge: openURL without an address"},
        {R"({"kind":"openURL","url":null})", "bridge: openURL without an address"},
    };
    // The input text is streamed with each failure, so a broken case names itself.
    for (const auto& [text, error] : cases) {
        auto parsed = parseHostMessage(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message(), error) << text;
    }
}

// The scripts are evaluated as JavaScript: the payload must be one JSON value
// that is also a valid, unambiguous script literal.
std::string payloadOf(const std::string& script) {
    // Every script guards the call with "&&", so evaluating it before the page has defined the
    // dispatch function does nothing instead of throwing.
    const std::string prefix = "window.__marrowfenDispatch&&window.__marrowfenDispatch(";
    EXPECT_TRUE(script.starts_with(prefix)) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    // The length to keep is the whole script minus the prefix and the two closing characters ");".
    // What is left is the bare JSON payload.
    return script.substr(prefix.size(), script.size() - prefix.size() - 2);
}

TEST(Scripts, EventCarriesNameAndValuesInOrder) {
    Json result = Json::object();
    result["id"] = "b";
    result["success"] = true;
    result["output"] = "/tmp/a.jpg";
    // An event script carries a name and a list of JSON values. The payload is the three-element
    // array ["event", name, values].
    const auto script = eventScript("conversion:result", {result});
    const auto payload = payloadOf(script);
    // The comparison parses both sides as JSON, so whitespace and escaping may differ. Key order
    // is checked separately on the raw text below.
    EXPECT_EQ(
        Json::parse(payload),
        Json::parse(
            R"(["event","conversion:result",[{"id":"b","success":true,"output":"/tmp/a.jpg"}]])"));
    // Keys keep the order the backend gave them.
    EXPECT_LT(payload.find("\"id\""), payload.find("\"success\""));
    EXPECT_LT(payload.find("\"success\""), payload.find("\"output\""));

    // An event with no values still sends an empty list as its third element.
    EXPECT_EQ(Json::parse(payloadOf(eventScript("menu:zoom-in", {}))),
              Json::parse(R"(["event","menu:zoom-in",[]])"));
}

TEST(Scripts, TextThatCouldBreakOutOfTheScriptIsEscaped) {
    // Quotes, a closing script tag, line and paragraph separators, non-ASCII.
    const std::string hostile = "a\"b'c</script>\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\n";
    const auto script = eventScript("conversion:start", {Json(hostile)});
    // Checking every byte proves that non-ASCII text and newlines are written as escape sequences.
    // No raw byte can then end a string literal or a line of the script.
    for (unsigned char c : script) {
        EXPECT_LT(c, 0x80) << "raw non-ASCII byte in the script";
        EXPECT_NE(c, '\n');
    }
    // After escaping, the string still parses back to exactly the original bytes.
    EXPECT_EQ(Json::parse(payloadOf(script))[2][0], hostile);
}

TEST(Scripts, DroppedPathsThatAreNotUtf8ArriveEscapedNotReplaced) {
    const std::string latin1Name = "/photos/caf\xE9.jpg";  // not UTF-8
    // A drop script carries the drop position and the dropped paths. The payload is ["drop", x, y,
    // paths].
    const auto script = dropScript(10, 20, {latin1Name});
    const auto message = Json::parse(payloadOf(script));
    EXPECT_EQ(message[0], "drop");
    // JSON has one number type, so the integer coordinates are compared as doubles.
    EXPECT_EQ(message[1], 10.0);
    EXPECT_EQ(message[2], 20.0);
    // U+FFFD would name another file; the escape comes back as the very bytes.
    EXPECT_EQ(message[3][0], "/photos/caf\uF7E9.jpg");
    EXPECT_EQ(marrowfen::pathFromText(message[3][0].get<std::string>()), latin1Name);
}

// Only http and https in any letter case are accepted, and the address must have something after
// the "//". Other schemes, bare paths and a leading space are all rejected. So is the empty
// string.
TEST(OpenUrl, OnlyWebAddressesGoToTheBrowser) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://marrowfen.app", true},       {"http://example.org/path?q=1", true},
        {"HTTPS://EXAMPLE.ORG/", true},        {"https://", false},
        {"file:///etc/passwd", false},         {"javascript:alert(1)", false},
        {"mailto:someone@example.org", false}, {"smb://server/share", false},
        {"marrowfen://app/", false},           {"/usr/bin/xterm", false},
        {" https://example.org", false},       {"", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(isWebAddress(url), expected) << url;
    }
}

// runCall turns the method's result into an outcome: ok plus a payload of serialised JSON. A
// returned failure gives its message unchanged. A thrown exception is caught and prefixed with the
// method name.
TEST(RunCall, TurnsResultsErrorsAndExceptionsIntoOutcomes) {
    CallRunner::Method method = [](const std::string& name, const Args& args) -> Expected<Json> {
        if (name == "Echo") return Json(args);
        if (name == "Nothing") return Json(nullptr);
        if (name == "Fail") return marrowfen::fail("set setting: disk full");
        if (name == "Throw") throw std::runtime_error("boom");
        return marrowfen::fail("unknown method " + name);
    };
    auto echo = runCall(method, "Echo", Args::parse(R"(["caf\u00e9",2])"));
    EXPECT_TRUE(echo.ok);
    EXPECT_EQ(Json::parse(echo.payload), Json::parse(R"(["café",2])"));

    auto nothing = runCall(method, "Nothing", Args::array());
    EXPECT_TRUE(nothing.ok);
    // A null result is still a success, and its payload is the JSON text "null".
    EXPECT_EQ(nothing.payload, "null");

    auto failed = runCall(method, "Fail", Args::array());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, "set setting: disk full");

    auto thrown = runCall(method, "Throw", Args::array());
    EXPECT_FALSE(thrown.ok);
    // Example: the method name "Throw" and the message "boom" give the payload "Throw: boom".
    EXPECT_EQ(thrown.payload, "Throw: boom");
}

// A stand-in for the UI thread: drain() runs whatever was posted, and wake()
// counts how often a drain was asked for.
struct ManualUi {
    // The counter is atomic because CallRunner tests post from worker threads, which calls wake
    // off the test thread.
    std::atomic<int> wakes = 0;
    // The queue's constructor takes the wake function. The queue calls it when a drain is needed,
    // and the drain itself is left to the owner.
    UiQueue queue{[this] { ++wakes; }};
};

// Five posts into an empty queue give only one wake. A post after the queue has drained wakes
// again, as the second half shows.
TEST(UiQueue, RunsTasksInPostingOrderAndWakesOncePerBatch) {
    ManualUi ui;
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) ui.queue.post([&ran, i] { ran.push_back(i); });
    EXPECT_EQ(ui.wakes, 1);
    EXPECT_TRUE(ran.empty());
    ui.queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));

    ui.queue.post([&ran] { ran.push_back(5); });
    EXPECT_EQ(ui.wakes, 2);
    ui.queue.drain();
    EXPECT_EQ(ran.back(), 5);
}

// The task posted during the drain is appended behind "second" and runs later in the same drain
// call. It does not call wake, so the count stays at 1.
TEST(UiQueue, TaskPostedWhileDrainingRunsAfterTheOthersWithoutANestedDrain) {
    ManualUi ui;
    std::vector<std::string> ran;
    ui.queue.post([&] {
        ran.push_back("first");
        ui.queue.post([&] { ran.push_back("posted by first"); });
    });
    ui.queue.post([&] { ran.push_back("second"); });
    ui.queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
    EXPECT_EQ(ui.wakes, 1);
}

// Closing discards the task already queued as well as the one posted afterwards. Drain then runs
// neither.
TEST(UiQueue, ClosedQueueDropsTasks) {
    ManualUi ui;
    bool ran = false;
    ui.queue.post([&] { ran = true; });
    ui.queue.close();
    ui.queue.post([&] { ran = true; });
    ui.queue.drain();
    EXPECT_FALSE(ran);
}

// Drains the manual UI until `done` or a time limit, as the main loop would.
template <typename Pred>
bool pumpUntil(ManualUi& ui, Pred done) {
    // The 10-second limit turns a hang into a false result, which the callers assert on.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        ui.queue.drain();
        // The 1 ms sleep keeps the loop from spinning while worker threads finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Events posted by the method on its worker thread go into the same first-in, first-out queue as
// the answer. The answer is posted only after the method returns, so it is delivered last.
TEST(CallRunner, EventsOfACallReachTheUiBeforeItsAnswer) {
    ManualUi ui;
    std::vector<std::string> delivered;  // UI thread only
    CallRunner::Method method = [&](const std::string&, const Args& args) -> Expected<Json> {
        for (const auto& id : args[0]) {
            ui.queue.post(
                [&delivered, id = id.get<std::string>()] { delivered.push_back("start " + id); });
            ui.queue.post(
                [&delivered, id = id.get<std::string>()] { delivered.push_back("result " + id); });
        }
        return Json(args[0].size());
    };
    // Built with default limits. The settle callback given to start runs on the thread that drains
    // the queue, not on the worker.
    CallRunner runner(method, ui.queue);
    bool settled = false;
    runner.start("ConvertImages", Args::parse(R"([["a","b","c"]])"), [&](const CallOutcome& o) {
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.payload, "3");
        delivered.push_back("answer");
        settled = true;
    });
    // Outcomes arrive only through drain, so the test must pump the queue until the callback has
    // run.
    ASSERT_TRUE(pumpUntil(ui, [&] { return settled; }));
    EXPECT_EQ(delivered, (std::vector<std::string>{"start a", "result a", "start b", "result b",
                                                   "start c", "result c", "answer"}));
}

TEST(CallRunner, ALongCallDoesNotHoldBackOthers) {
    ManualUi ui;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // Slow blocks on the condition variable until the test sets release.
    CallRunner::Method method = [&](const std::string& name, const Args&) -> Expected<Json> {
        if (name == "Slow") {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release; });
        }
        return Json(name);
    };
    CallRunner runner(method, ui.queue);
    std::vector<std::string> answers;
    runner.start("Slow", Args::array(),
                 [&](const CallOutcome& o) { answers.push_back(o.payload); });
    runner.start("Quick", Args::array(),
                 [&](const CallOutcome& o) { answers.push_back(o.payload); });
    // Quick is answered while Slow still blocks, so Slow is not holding the only worker.
    ASSERT_TRUE(pumpUntil(ui, [&] { return answers.size() == 1; }));
    // The payload is serialised JSON, so a string result arrives with its quotes.
    EXPECT_EQ(answers.front(), "\"Quick\"");
    // running() still counts Slow, whose method has not returned.
    EXPECT_EQ(runner.running(), 1u);
    {
        // The flag is set under the mutex, so the waiting worker cannot miss the change between
        // testing the flag and sleeping.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pumpUntil(ui, [&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.back(), "\"Slow\"");
}

TEST(CallRunner, ACancelIsAnsweredWhileManySlowCallsRunAndWait) {
    // 200 previews fill every thread and the queue behind them; the cancel that
    // comes last must not wait for any of them.
    ManualUi ui;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> slowStarted{0};
    CallRunner::Method method = [&](const std::string& name, const Args&) -> Expected<Json> {
        if (name == "GetPreview") {
            slowStarted.fetch_add(1);
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release; });
        }
        return Json(name);
    };
    // threads caps the pool at 16. quick marks CancelConversion as a call that does not wait
    // behind the pool.
    CallLimits limits;
    limits.threads = 16;
    limits.quick = [](std::string_view m) { return m == "CancelConversion"; };
    CallRunner runner(method, ui.queue, limits);
    int previews = 0;
    // 16 previews take the threads and 184 wait. previews is checked to be 0 before release, so
    // the test also expects that none of the 200 is refused under the default queue limit.
    for (int i = 0; i < 200; ++i)
        runner.start("GetPreview", Args::array(), [&](const CallOutcome&) { ++previews; });
    // Waiting until exactly 16 have started shows that the pool is full before the cancel is sent.
    ASSERT_TRUE(pumpUntil(ui, [&] { return slowStarted.load() == 16; }));
    CallOutcome cancel;
    bool cancelled = false;
    runner.start("CancelConversion", Args::array(), [&](const CallOutcome& o) {
        cancel = o;
        cancelled = true;
    });
    // The result is kept in a variable instead of asserted at once. That way the held previews are
    // released even when the cancel fails, because an early return would leave them waiting on the
    // condition variable.
    const bool answered = pumpUntil(ui, [&] { return cancelled; });
    EXPECT_EQ(previews, 0);  // every preview was still held
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(answered) << "the cancel waited behind the previews";
    EXPECT_TRUE(cancel.ok);
    EXPECT_EQ(cancel.payload, "\"CancelConversion\"");
    // After release, all 200 previews are answered.
    ASSERT_TRUE(pumpUntil(ui, [&] { return previews == 200; }));
}

TEST(CallRunner, ClosedRunnerRefusesCallsAndWaitIdleWaitsForRunningOnes) {
    ManualUi ui;
    std::atomic<bool> finished = false;
    CallRunner::Method method = [&](const std::string&, const Args&) -> Expected<Json> {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
        return Json(nullptr);
    };
    // The busy call sleeps 100 ms, so it is still running when close is called.
    CallRunner runner(method, ui.queue);
    runner.start("Busy", Args::array(), [](const CallOutcome&) {});
    runner.close();
    CallOutcome refused;
    // A call started after close is refused. The refusal still arrives through the UI queue and
    // only settles on a drain.
    runner.start("Late", Args::array(), [&](const CallOutcome& o) { refused = o; });
    int pumps = 0;
    // waitIdle blocks until no call is running, and it calls the given pump between checks. More
    // than one pump shows that it kept the UI queue served during the 100 ms.
    runner.waitIdle([&] {
        ++pumps;
        ui.queue.drain();
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_GT(pumps, 1);
    // One more drain runs anything posted after waitIdle's last pump, such as the refusal.
    ui.queue.drain();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "the application is shutting down");
}

// Runs `body` in a fresh run of this test program, whose address-space limit
// cannot touch the others (and which holds no thread stacks cached by earlier
// tests); its exit status is body's result, 0 for success.
void expectInChild(const std::function<int()>& body) {
    // The threadsafe style starts the child as a new run of the test binary rather than as a plain
    // fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code is the result of body. An empty pattern means the child's stderr is not
    // checked.
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

// The process's present address-space size, from /proc.
std::size_t addressSpace() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The line looks like "VmSize:   123456 kB". substr(7) drops the label, stoul skips the
        // spaces and stops at " kB", and the kilobytes are multiplied by 1024. Example: 123456 kB
        // gives 126418944 bytes.
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    }
    // If no VmSize line is found the result is 0. A limit based on it would then be only the added
    // headroom.
    return 0;
}

bool limitAddressSpace(std::size_t bytes) {
    // The current limits are read first so that the hard limit is kept. Only the soft limit is
    // changed, and setrlimit fails if it would exceed the hard limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(CallRunner, ManySlowCallsRunOnABoundedPoolUnderAMemoryLimit) {
    // The address-space limits below would leave an address-sanitised build no room for its shadow
    // memory.
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    // 300 slow calls once meant 300 threads, which a 1.5 GB address space cannot
    // hold: thread creation threw into the toolkit's callback and the process
    // aborted.
    expectInChild([] {
        ManualUi ui;
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        // inside counts the calls blocked right now, and most keeps the highest count seen. Both
        // are guarded by the mutex.
        int inside = 0, most = 0;
        CallRunner::Method method = [&](const std::string&, const Args&) -> Expected<Json> {
            std::unique_lock lock(mutex);
            most = std::max(most, ++inside);
            cv.wait(lock, [&] { return release; });
            --inside;
            return Json(true);
        };
        // The limit allows 512 MiB above the present size, since the shift by 20 multiplies by one
        // mebibyte. Each nonzero return code names the step that failed.
        if (!limitAddressSpace(addressSpace() + (std::size_t{512} << 20))) return 2;
        // 300 calls fit within 8 running and 1000 waiting, so none should be refused and failed
        // must stay 0.
        CallRunner runner(method, ui.queue, {.threads = 8, .waiting = 1000});
        int settled = 0, failed = 0;
        for (int i = 0; i < 300; ++i)
            runner.start("Slow", Args::array(), [&](const CallOutcome& o) {
                ++settled;
                if (!o.ok) ++failed;
            });
        // The pause lets the workers take their first calls before release, so most can reach the
        // pool size.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        if (!pumpUntil(ui, [&] { return settled == 300; })) return 3;
        if (failed != 0) return 4;
        // A most above 8 would mean more calls ran at once than the pool allows.
        return most <= 8 ? 0 : 5;
    });
}

TEST(CallRunner, ACallThatCannotGetAThreadFailsToThePage) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    expectInChild([] {
        ManualUi ui;
        CallRunner::Method method = [](const std::string&, const Args&) -> Expected<Json> {
            return Json(true);
        };
        // The runner is built before the limit is lowered, so only the thread for the call has to
        // fit.
        CallRunner runner(method, ui.queue);
        rlimit before{};
        ::getrlimit(RLIMIT_AS, &before);
        // No room for a thread's stack.
        if (!limitAddressSpace(addressSpace() + (std::size_t{1} << 20))) return 2;
        // The outcome starts as ok, so the check below fails unless the callback really delivered
        // a failure.
        CallOutcome outcome{true, ""};
        bool settled = false;
        runner.start("GetPresets", Args::array(), [&](const CallOutcome& o) {
            outcome = o;
            settled = true;
        });
        ::setrlimit(RLIMIT_AS, &before);
        // The limit is already restored here, so pumping and the next call have room again.
        if (!pumpUntil(ui, [&] { return settled; })) return 3;
        if (outcome.ok) return 4;
        // The failure text names the method and then the reason.
        if (outcome.payload != "GetPresets: cannot start the call: no thread is available") return 5;
        // With room again, the next call runs as usual.
        settled = false;
        runner.start("GetPresets", Args::array(), [&](const CallOutcome& o) {
            outcome = o;
            settled = true;
        });
        if (!pumpUntil(ui, [&] { return settled; })) return 6;
        return outcome.ok ? 0 : 7;
    });
}

TEST(CallRunner, CallsBeyondTheQueueAreRefusedAndTheRestRunInOrder) {
    ManualUi ui;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> blocking = false;
    CallRunner::Method method = [&](const std::string& name, const Args&) -> Expected<Json> {
        if (name == "Block") {
            blocking = true;
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release; });
        }
        return Json(name);
    };
    // One thread and two waiting places: Block takes the thread, A and B take the places, and C is
    // refused.
    CallRunner runner(method, ui.queue, {.threads = 1, .waiting = 2});
    std::vector<CallOutcome> outcomes;
    auto record = [&](const CallOutcome& o) { outcomes.push_back(o); };
    runner.start("Block", Args::array(), record);
    // Waiting until Block is inside the method makes sure A and B count as waiting and not as
    // running.
    ASSERT_TRUE(pumpUntil(ui, [&] { return blocking.load(); }));
    for (const char* name : {"A", "B", "C"}) runner.start(name, Args::array(), record);
    // C's refusal is posted at once, so it is the first outcome, delivered while Block still
    // blocks.
    ASSERT_TRUE(pumpUntil(ui, [&] { return outcomes.size() == 1; }));
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].payload, "C: too many calls at once; try again");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pumpUntil(ui, [&] { return outcomes.size() == 4; }));
    // After release the rest settle in the order they were started: Block, then A, then B.
    EXPECT_EQ(outcomes[1].payload, "\"Block\"");
    EXPECT_EQ(outcomes[2].payload, "\"A\"");
    EXPECT_EQ(outcomes[3].payload, "\"B\"");
}

TEST(HostMessage, RefusesDeepNestingBeforeParsing) {
    // 100000 open brackets followed by 100000 closing ones. The error names the nesting depth,
    // which the test title says is checked before parsing.
    const std::string deep = R"({"kind":"call","method":"GetPresets","args":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    auto parsed = parseHostMessage(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "bridge: message nested too deeply");
    // Brackets inside texts are not nesting.
    auto text = parseHostMessage(R"({"kind":"call","method":"AddFilesByPath","args":[[")" +
                                 std::string(1000, '[') + R"("]]})");
    // The same brackets inside a string literal do not count as depth, so this call parses.
    EXPECT_TRUE(text) << text.error().message();
}

TEST(UiQueue, ATaskThatThrowsDoesNotStopTheOthers) {
    ManualUi ui;
    bool ran = false;
    // A throwing task must not escape drain or keep the tasks behind it from running.
    ui.queue.post([] { throw std::runtime_error("settle failed"); });
    ui.queue.post([&] { ran = true; });
    EXPECT_NO_THROW(ui.queue.drain());
    EXPECT_TRUE(ran);
}

}  // namespace
