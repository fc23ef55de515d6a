// The UPDATE and VIZOR buttons, clicked through the window's peer, with the
// desktop's opener replaced by a recorder on PATH (FakeDesktop.h). Addresses
// from a server's answer and from vizor-url.txt try to run commands; the
// recorder must get each address it is handed as one argument, untouched, and
// no command may ever run.
#include "EditorTestSupport.h"
#include "FakeDesktop.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "media/LoopbackHttpServer.h"
#include "media/UpdateCheck.h"
#include "media/WebTool.h"
#include <gtest/gtest.h>

namespace
{
using ztest::FakeDesktop;

// Where an address would leave a trace if a shell ever read it.
juce::File marker()
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("zuno-opener-marker-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    return file;
}

// `text` with MARK replaced by the marker's path.
juce::String marked (const char* text) { return juce::String (text).replace ("MARK", marker().getFullPathName()); }

struct OpenerWindow
{
    explicit OpenerWindow (ZunoVSTProcessor& proc)
    {
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        editor->setSize (1110, 819); // clicks pass the scale transform
        ztest::showOnDesktop (*editor);
        mouse = std::make_unique<ztest::PeerMouse> (*editor);
    }
    ~OpenerWindow()
    {
        editor->removeFromDesktop();
        editor.reset();
    }
    ZunoContent& content() { return *editor->content; }
    void click (juce::Component& c)
    {
        ASSERT_TRUE (c.isShowing()) << c.getName();
        mouse->pause();
        mouse->click (c, c.getLocalBounds().getCentre().toFloat());
        ztest::pumpMessages (40);
    }

    std::unique_ptr<ZunoVSTEditor> editor;
    std::unique_ptr<ztest::PeerMouse> mouse;
};

// What the opener got from the click: the argument lists of the calls it
// gained within a while (none when the click opened nothing).
juce::Array<juce::StringArray> callsAfter (int before, bool expectOne)
{
    if (expectOne)
        EXPECT_TRUE (FakeDesktop::get().waitForCalls ("xdg-open", before + 1));
    else
        ztest::pumpMessages (400);
    auto calls = FakeDesktop::get().calls ("xdg-open");
    calls.removeRange (0, before);
    return calls;
}
} // namespace

TEST (OpenerButtons, VizorHandsItsAddressToTheDesktopAsOneArgument)
{
    FakeDesktop::get().clear();
    marker().deleteFile();
    ZunoVSTProcessor proc;
    OpenerWindow window (proc);
    const auto file = ZunoVSTProcessor::getZunoFolder().getChildFile ("vizor-url.txt");

    struct Case { const char* content; const char* opened; };
    const Case cases[] = {
        { "http://127.0.0.1:9/$(touch${IFS}MARK)", "http://127.0.0.1:9/$(touch${IFS}MARK)" },
        { "http://127.0.0.1:9/;touch${IFS}MARK;", "http://127.0.0.1:9/;touch${IFS}MARK;" },
        { "http://127.0.0.1:9/`touch${IFS}MARK`", "http://127.0.0.1:9/`touch${IFS}MARK`" },
        { "http://127.0.0.1:9/\"'&&touch${IFS}MARK||'", "http://127.0.0.1:9/\"'&&touch${IFS}MARK||'" },
        { "http://127.0.0.1:9/a|touch${IFS}MARK>x", "http://127.0.0.1:9/a|touch${IFS}MARK>x" },
        { "  http://127.0.0.1:9/ok?a=1&b=2#c \n", "http://127.0.0.1:9/ok?a=1&b=2#c" },
        { "http://127.0.0.1:9/$(touch MARK)", nullptr },          // a blank inside: no single address
        { "http://127.0.0.1:9/\ntouch MARK", nullptr },           // a second line
        { "-http://127.0.0.1:9/", zuno::webtool::defaultAddress }, // not an address: the built-in one
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content);
        ASSERT_TRUE (file.replaceWithText (marked (c.content)));
        const int before = FakeDesktop::get().calls ("xdg-open").size();
        window.click (window.content().vizorButton);
        const auto calls = callsAfter (before, c.opened != nullptr);
        if (c.opened == nullptr)
        {
            EXPECT_TRUE (calls.isEmpty()) << calls[0].joinIntoString ("|");
        }
        else
        {
            ASSERT_EQ (calls.size(), 1);
            EXPECT_EQ (calls[0].size(), 1) << "one argument";
            EXPECT_EQ (calls[0].joinIntoString ("\n"), marked (c.opened)) << "as written";
        }
        EXPECT_FALSE (marker().exists()) << "a command ran";
    }
    file.replaceWithText ("http://127.0.0.1:9/");
}

namespace
{
struct UpdateCase
{
    const char* name;
    const char* url; // as the version file's JSON text has it
    bool offered;    // opened as it is; otherwise the maker's site is
    friend void PrintTo (const UpdateCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateButton : public ::testing::TestWithParam<UpdateCase> {};
} // namespace

// One case a process: the update check runs once per process.
TEST_P (UpdateButton, OpensOnlyAPlainHttpsAddressAndNeverRunsIt)
{
    const auto& c = GetParam();
    FakeDesktop::get().clear();
    marker().deleteFile();
    const auto url = marked (c.url);
    ztest::LoopbackHttpServer server ({ ztest::LoopbackHttpServer::reply (200, "{\"version\":\"9.9.9\",\"url\":\"" + url + "\"}") });
    ASSERT_TRUE (server.ok());
    ZunoVSTProcessor::getZunoFolder().getChildFile ("update-url.txt").replaceWithText (server.address ("/zunovst/version.json"));

    ZunoVSTProcessor proc;
    OpenerWindow window (proc);
    auto& button = window.content().updateButton;
    ASSERT_TRUE (ztest::pumpUntil ([&] { return button.isVisible(); }, 15000)) << "no update was offered";
    EXPECT_EQ (button.getButtonText(), "v9.9.9");
    ztest::saveScreenshot (ztest::snapshot (*window.editor), "page0-theme1-update-offered");

    window.click (button);
    const auto calls = callsAfter (0, true);
    ASSERT_EQ (calls.size(), 1);
    const auto expected = c.offered ? url : juce::String (zuno::UpdateInfo::makerSite);
    EXPECT_EQ (calls[0].size(), 1) << "one argument";
    EXPECT_EQ (calls[0].joinIntoString ("\n"), expected) << "as the answer gave it";
    EXPECT_FALSE (marker().exists()) << "a command ran";
}

INSTANTIATE_TEST_SUITE_P (
    Answers, UpdateButton,
    testing::Values (UpdateCase { "plain", "https://downloads.invalid/zunovst/9.9.9?from=2.9.1#top", true },
                     UpdateCase { "sub_delims", "https://downloads.invalid/a$(id)&b='c';d=*+,!", true },
                     UpdateCase { "percent", "https://downloads.invalid/a%20b%2F", true },
                     UpdateCase { "brace_command", "https://downloads.invalid/$(touch${IFS}MARK)", false },
                     UpdateCase { "blank_command", "https://downloads.invalid/$(touch MARK)", false },
                     UpdateCase { "backticks", "https://downloads.invalid/`touch${IFS}MARK`", false },
                     UpdateCase { "quotes", "https://downloads.invalid/\\\"$(touch${IFS}MARK)\\\"", false },
                     UpdateCase { "pipe", "https://downloads.invalid/a|touch${IFS}MARK", false },
                     UpdateCase { "angle", "https://downloads.invalid/<script>", false },
                     UpdateCase { "bad_percent", "https://downloads.invalid/%zz", false },
                     UpdateCase { "non_ascii", "https://downloads.invalid/\\u00fc", false },
                     UpdateCase { "line_break", "https://downloads.invalid/\\ntouch MARK", false },
                     UpdateCase { "http", "http://downloads.invalid/zunovst", false },
                     UpdateCase { "option", "-https://downloads.invalid/", false },
                     UpdateCase { "file", "file:///etc/passwd", false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
