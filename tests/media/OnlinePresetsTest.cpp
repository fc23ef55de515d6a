/*
 * Tests the list, share and get requests of OnlineJob, the rules for the server address and the
 * parser for shared presets. Most tests start a loopback server with canned replies, write its
 * address to presets-url.txt in a temporary folder and hand that folder to a job. They then check
 * both the result delivered on the message thread and the request text the server recorded. The
 * test thread has to pump messages for a callback to arrive, which runJob() and drainMessages()
 * do. Later tests cover time-outs, overlapping starts and a job destroyed before its result is
 * delivered.
 */
#include "TestSupport.h"
#include "../editor/EditorTestSupport.h"
#include "LoopbackHttpServer.h"
#include "media/OnlinePresets.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <csignal>
#include <mutex>

namespace
{
using PresetServer = ztest::LoopbackHttpServer;

using ztest::pumpUntil;
using ztest::TempFolder;

// Lets every message posted so far be delivered: messages arrive in order, so
// once a marker posted now has run, so has everything before it.
void drainMessages()
{
    // The marker is shared with the posted callback, so it stays valid even if the wait below
    // gives up before the callback has run.
    auto marker = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([marker] { marker->store (true); });
    ASSERT_TRUE (pumpUntil ([marker] { return marker->load(); }));
}

juce::var outcome (const juce::String& error, const juce::var& value)
{
    // A job returns a single value, so the error and the answer travel together in one object. The
    // returned var keeps the object alive by reference count.
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("error", error);
    obj->setProperty ("value", value);
    return juce::var (obj);
}

// Runs one job to its callback on the message thread and returns the result.
juce::var runJob (zuno::OnlineJob& job, zuno::OnlineJob::Job fn)
{
    // The callback writes to these locals by reference. A plain bool is enough as a flag, because
    // the callback runs on the thread that pumps here.
    juce::var result;
    bool called = false;
    const bool started = job.start (std::move (fn), [&] (const juce::var& r) {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        result = r;
        called = true;
    });
    EXPECT_TRUE (started);
    EXPECT_TRUE (pumpUntil ([&] { return called; }));
    return result;
}

zuno::OnlineJob::Job listJob (zuno::OnlineJob& job)
{
    // The returned function holds the job by reference, so the job must outlive it. The error text
    // is written on the job's thread and reaches the test only as part of the returned value.
    return [&job] {
        juce::String error;
        auto list = job.list (error);
        return outcome (error, list);
    };
}

// The form fields of a query or a form-encoded body, decoded, in order.
juce::StringPairArray formFields (const juce::String& encoded)
{
    // The text is split before it is decoded, so an escaped "&" inside a value does not start a
    // new field. "+" becomes a space before the percent escapes are resolved: "name=Acid+%26+Rain"
    // gives "Acid & Rain".
    juce::StringPairArray fields;
    for (const auto& pair : juce::StringArray::fromTokens (encoded, "&", ""))
        fields.set (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false).replace ("+", " ")),
                    juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false).replace ("+", " ")));
    return fields;
}

// Everything after the first blank line; empty when the request has none.
juce::String requestBody (const juce::String& request) { return request.fromFirstOccurrenceOf ("\r\n\r\n", false, false); }
juce::String requestTarget (const juce::String& request)
{
    // Cuts between the first and the last space of the request line: "GET /p?id=7 HTTP/1.1" gives
    // "/p?id=7".
    return PresetServer::requestLine (request).fromFirstOccurrenceOf (" ", false, false).upToLastOccurrenceOf (" ", false, false);
}
} // namespace

TEST (OnlinePresets, AddressOverrideRules)
{
    const juce::String builtIn = zuno::defaultPresetsUrl;
    struct Case { const char* content; bool present; juce::String expected; };
    const Case cases[] = {
        { "", false, builtIn },
        { "", true, builtIn },
        { "  \t https://presets.example.invalid/zunovst/presets.php \r\n", true, "https://presets.example.invalid/zunovst/presets.php" },
        { "http://presets.example.invalid/zunovst/presets.php", true, builtIn },
        { "http://10.0.0.5/zunovst/presets.php", true, builtIn },
        { "http://127.0.0.1:8123/zunovst/presets.php", true, "http://127.0.0.1:8123/zunovst/presets.php" },
        { "http://127.0.0.1/p.php", true, "http://127.0.0.1/p.php" },
        // A host name that merely begins like the loopback address is another host.
        { "http://127.0.0.1.example.invalid/p.php", true, builtIn },
        { "HTTPS://presets.example.invalid/", true, builtIn },
        { "ftp://127.0.0.1/p", true, builtIn },
        { "see https://presets.example.invalid/", true, builtIn },
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        if (c.present)
            folder.write ("presets-url.txt", c.content);
        EXPECT_EQ (zuno::onlinePresetsUrl (folder.dir), c.expected) << c.content;
        if (c.present)
        {
            // Looking up the address must leave the file as it was, even when its content was
            // rejected, and must not create one where there was none.
            EXPECT_EQ (folder.dir.getChildFile ("presets-url.txt").loadFileAsString(), juce::String (c.content));
        }
        else
        {
            EXPECT_FALSE (folder.dir.getChildFile ("presets-url.txt").exists());
        }
    }
    // The rejected cases above fall back to this address, so it has to satisfy the https rule
    // itself.
    EXPECT_TRUE (builtIn.startsWith ("https://"));
    EXPECT_TRUE (builtIn.endsWith ("/zunovst/presets.php"));
    // Without a folder, the test HOME's product folder is read.
    EXPECT_EQ (zuno::onlinePresetsUrl(), ztest::productFolder().getChildFile ("presets-url.txt").loadFileAsString().trim());
}

TEST (OnlinePresets, ListAnswers)
{
    using R = PresetServer;
    struct Case
    {
        const char* name;
        juce::String reply;
        juce::String error;
        int count; // -1: no list at all
    };
    // One id is a number and the other is text, and the second entry lacks the optional fields;
    // both must come through as entries.
    const juce::String two = "{\"presets\":[{\"id\":17,\"name\":\"Acid Rain\",\"author\":\"mo\",\"category\":\"Bass\",\"downloads\":12},"
                             "{\"id\":\"x9\",\"name\":\"Bare\"}]}";
    // An error text in the body goes before the message made from the status: the 404 case gives
    // "No such action". An error that is not text, such as 42, is passed over and gives "Server
    // error 400".
    const Case cases[] = {
        { "two", R::reply (200, two), {}, 2 },
        { "empty list", R::reply (200, "{\"presets\": []}"), {}, 0 },
        { "no list", R::reply (200, "{}"), "The preset server gave no list.", -1 },
        { "not json", R::reply (200, "<html>busy</html>", "text/html"), "The preset server gave no list.", -1 },
        { "array, not object", R::reply (200, "[1,2]"), "The preset server gave no list.", -1 },
        { "500 empty", R::reply (500, ""), "Server error 500", -1 },
        { "503 not json", R::reply (503, "<html>down</html>", "text/html"), "Server error 503", -1 },
        { "404 with error", R::reply (404, "{\"error\":\"No such action\"}"), "No such action", -1 },
        { "400 error not text", R::reply (400, "{\"error\":42}"), "Server error 400", -1 },
        // An error page with a list in it is still an error.
        { "500 with list", R::reply (500, "{\"presets\":[],\"error\":\"Database down\"}"), "Database down", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetServer server ({ c.reply });
        ASSERT_TRUE (server.ok());
        TempFolder folder;
        // The blanks and the newline around the address show that trimming also holds on the way
        // through a real request.
        folder.write ("presets-url.txt", "  " + server.address() + "\n");
        zuno::OnlineJob job;
        job.setProductFolder (folder.dir);
        EXPECT_EQ (job.getThreadName(), juce::String ("ZunoVST online presets"));

        const auto result = runJob (job, listJob (job));
        EXPECT_EQ (result["error"].toString(), c.error);
        const auto list = result["value"];
        // A void value means that no list was received, which callers can tell apart from a list
        // with no entries.
        if (c.count < 0)
        {
            EXPECT_TRUE (list.isVoid());
        }
        else
        {
            ASSERT_TRUE (list.isArray());
            EXPECT_EQ (list.size(), c.count);
        }
        if (c.count == 2)
        {
            // The id was sent as the number 17 and is compared as text here, while the download
            // count is compared as a number.
            EXPECT_EQ (list[0]["id"].toString(), "17");
            EXPECT_EQ (list[0]["name"].toString(), "Acid Rain");
            EXPECT_EQ (list[0]["author"].toString(), "mo");
            EXPECT_EQ (list[0]["category"].toString(), "Bass");
            EXPECT_EQ ((int) list[0]["downloads"], 12);
            EXPECT_EQ (list[1]["id"].toString(), "x9");
        }
        // The loopback override was asked, once, with the action field.
        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (PresetServer::requestLine (requests[0]), "GET /zunovst/presets.php?action=list HTTP/1.1");
    }
}

TEST (OnlinePresets, ShareSendsTheFiveFormFieldsAndReadsTheVerdict)
{
    using R = PresetServer;
    struct Case
    {
        const char* name;
        juce::String reply;
        bool accepted;
        juce::String error;
    };
    // Only a JSON true in "ok" together with a good status counts as accepted. The text "true" is
    // refused, and a 500 is refused even though its body says ok.
    const Case cases[] = {
        { "ok", R::reply (200, "{\"ok\": true}"), true, {} },
        { "refused", R::reply (200, "{\"ok\": false}"), false, "The preset server did not accept the preset." },
        { "refused with reason", R::reply (200, "{\"error\":\"Name already taken\"}"), false, "Name already taken" },
        { "ok as text", R::reply (200, "{\"ok\":\"true\"}"), false, "The preset server did not accept the preset." },
        { "not json", R::reply (200, "thanks"), false, "The preset server did not accept the preset." },
        { "413", R::reply (413, "{\"error\":\"Preset too large\"}"), false, "Preset too large" },
        { "500 with ok", R::reply (500, "{\"ok\":true}"), false, "Server error 500" },
    };
    // The text holds "&", "=", "%", quotes and a line break, each of which would damage a form
    // body if sent unescaped. An open "&" in "A&amp;B", for example, would end the xml field
    // early.
    const juce::String xml = "<?xml version=\"1.0\"?>\n<ZunoVST presetName=\"A&amp;B = 100%\" drumSlots=\"1;2\"/>";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetServer server ({ c.reply });
        ASSERT_TRUE (server.ok());
        TempFolder folder;
        folder.write ("presets-url.txt", server.address());
        zuno::OnlineJob job;
        job.setProductFolder (folder.dir);

        // share() gives its verdict as a bool and its reason through the reference, so both are
        // packed for the trip to the message thread.
        const auto result = runJob (job, [&job, xml] {
            juce::String error;
            const bool ok = job.share ("Acid & Rain", juce::String (juce::CharPointer_UTF8 ("m\xc3\xb6 one")), "Bass", xml, error);
            return outcome (error, ok);
        });
        EXPECT_EQ ((bool) result["value"], c.accepted);
        EXPECT_EQ (result["error"].toString(), c.error);

        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), 1);
        const auto& request = requests[0];
        EXPECT_EQ (PresetServer::requestLine (request), "POST /zunovst/presets.php HTTP/1.1");
        EXPECT_TRUE (request.containsIgnoreCase ("Content-Type: application/x-www-form-urlencoded"));
        const auto body = requestBody (request);
        const auto fields = formFields (body);
        // The comparison covers number, names and order, so an extra, missing or moved field fails
        // here.
        EXPECT_EQ (fields.getAllKeys(), juce::StringArray ({ "action", "name", "author", "category", "xml" }));
        EXPECT_EQ (fields["action"], "share");
        EXPECT_EQ (fields["name"], "Acid & Rain");
        EXPECT_EQ (fields["author"], juce::String (juce::CharPointer_UTF8 ("m\xc3\xb6 one")));
        EXPECT_EQ (fields["category"], "Bass");
        EXPECT_EQ (fields["xml"], xml);
    }
}

TEST (OnlinePresets, GetReturnsTheSharedTextAndParsesItWithCare)
{
    // The declaration, the accented letter and the final line break are there to show that the
    // answer is handed on unchanged, not parsed and written out again.
    const juce::String text (juce::CharPointer_UTF8 ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZunoVST presetName=\"Night \xc3\xa9\" bpm=\"124\">\n"
                                                     "  <PARAM id=\"cutoff\" value=\"0.5\"/>\n</ZunoVST>\n"));
    // The replies are used in order of connection: the first get receives the preset, the second
    // the 500.
    PresetServer server ({ PresetServer::reply (200, text, "application/xml"), PresetServer::reply (500, "") });
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("presets-url.txt", server.address ("/p/presets.php"));
    zuno::OnlineJob job;
    job.setProductFolder (folder.dir);

    auto getJob = [&job] (const juce::String& id) {
        return [&job, id] {
            juce::String error;
            auto answer = job.get (id, error);
            return outcome (error, answer);
        };
    };
    // The id contains a space and an "&" on purpose. Unescaped, "42 a&b" would reach the server as
    // the id "42 a" and a further field "b", which the key check below would catch.
    const auto first = runJob (job, getJob ("42 a&b"));
    EXPECT_EQ (first["error"].toString(), "");
    EXPECT_EQ (first["value"].toString(), text);
    auto parsed = zuno::OnlineJob::parseSharedPreset (first["value"].toString());
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->hasTagName ("ZunoVST"));
    EXPECT_EQ (parsed->getIntAttribute ("bpm"), 124);
    EXPECT_EQ (parsed->getStringAttribute ("presetName"), juce::String (juce::CharPointer_UTF8 ("Night \xc3\xa9")));

    const auto second = runJob (job, getJob ("7"));
    EXPECT_EQ (second["error"].toString(), "Server error 500");

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2);
    EXPECT_TRUE (PresetServer::requestLine (requests[0]).startsWith ("GET /p/presets.php?"));
    const auto fields = formFields (requestTarget (requests[0]).fromFirstOccurrenceOf ("?", false, false));
    EXPECT_EQ (fields.getAllKeys(), juce::StringArray ({ "action", "id" }));
    EXPECT_EQ (fields["action"], "get");
    EXPECT_EQ (fields["id"], "42 a&b");
    // A plain id needs no escaping, so the whole line can be compared, including the order of
    // action and id.
    EXPECT_EQ (PresetServer::requestLine (requests[1]), "GET /p/presets.php?action=get&id=7 HTTP/1.1");
}

TEST (OnlinePresets, SharedPresetParserRefusesHostileText)
{
    // Every tag is closed again, so this text is well formed and only its depth of 5000 gives a
    // reason to refuse it.
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";
    for (int i = 0; i < 5000; ++i)
        deep << "</a>";
    // Quoted "/>" and ">" must not hide the nesting from the depth count.
    juce::String hidden;
    for (int i = 0; i < 5000; ++i)
        hidden << "<a x=\"/>\" y='>'>";
    // The entities expand to very little: b is six times ten characters, and three of b make 180.
    // The refusal is therefore about entities being used at all, not about the size they reach.
    const juce::String bomb = "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                              "<ZunoVST presetName=\"&b;&b;&b;\"/>";
    // The padding alone has the full permitted length, so the tag around it takes the text over
    // the limit while it stays well formed.
    const juce::String huge = "<ZunoVST pad=\"" + juce::String::repeatedString ("x", zuno::OnlineJob::maxAnswerBytes) + "\"/>";
    struct Case { const char* name; juce::String text; bool accepted; };
    // The accepted case is the counterpart to the nested ones. Its real depth is two; the open
    // tags in the comment and the CDATA section and the quoted "/>" must not be counted as
    // nesting.
    const Case cases[] = {
        { "plain", "<ZunoVST a=\"1\"><b c=\"/>\"/><!-- <x><x><x> --><![CDATA[<y><y>]]></ZunoVST>", true },
        { "empty", "", false },
        { "not xml", "{\"presets\":[]}", false },
        { "html error", "<html><body>Bad gateway", false },
        { "deep", deep, false },
        { "hidden deep", hidden, false },
        { "entities", bomb, false },
        { "oversized", huge, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (zuno::OnlineJob::parseSharedPreset (c.text) != nullptr, c.accepted);
    }
}

TEST (OnlinePresets, OversizedAnswerIsRefused)
{
    // Apart from its size this is a valid answer with an empty list, so without the limit the job
    // would report success.
    const auto big = "{\"presets\":[],\"pad\":\"" + juce::String::repeatedString ("x", zuno::OnlineJob::maxAnswerBytes) + "\"}";
    PresetServer server ({ PresetServer::reply (200, big) });
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("presets-url.txt", server.address());
    zuno::OnlineJob job;
    job.setProductFolder (folder.dir);
    const auto result = runJob (job, listJob (job));
    EXPECT_EQ (result["error"].toString(), "The preset server sent more than a preset.");
    // Nothing of the oversized answer may be passed on, not even the list at its start.
    EXPECT_TRUE (result["value"].isVoid());
}

TEST (OnlinePresets, UnreachableServerGivesNoConnection)
{
    // The test HOME points the service at a closed loopback port; a job made
    // without a folder reads that file, never the built-in address.
    zuno::OnlineJob job;
    // This assertion stops the test before any request is made if the test HOME is not in effect;
    // otherwise the requests below would go to some other address.
    ASSERT_TRUE (zuno::onlinePresetsUrl().startsWith ("http://127.0.0.1:9/"));
    const auto list = runJob (job, listJob (job));
    EXPECT_EQ (list["error"].toString(), "No connection with the ZunoHub preset server.");
    EXPECT_TRUE (list["value"].isVoid());
    // A share that cannot connect must report the same message as a list and must not count as
    // accepted.
    const auto shared = runJob (job, [&job] {
        juce::String error;
        const bool ok = job.share ("n", "a", "c", "<ZunoVST/>", error);
        return outcome (error, ok);
    });
    EXPECT_EQ (shared["error"].toString(), "No connection with the ZunoHub preset server.");
    EXPECT_FALSE ((bool) shared["value"]);
}

TEST (OnlinePresets, SilentServerTimesOut)
{
    // An empty reply makes the server read the request and then stay silent with the connection
    // open, so the client itself has to give up.
    PresetServer server ({ juce::String() });
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("presets-url.txt", server.address());
    zuno::OnlineJob job;
    job.setProductFolder (folder.dir);
    const auto result = runJob (job, listJob (job));
    EXPECT_EQ (result["error"].toString(), "No connection with the ZunoHub preset server.");
    EXPECT_EQ (server.requests().size(), 1);
    // The job still exists here, so this shows that the time-out closes the connection and does
    // not merely report an error while the request lives on.
    EXPECT_TRUE (server.waitForClientGone (8000));
}

// A server that answers, but 150 bytes a second, never lets the request end
// by itself: the connection never stalls long enough for a time-out. The
// request ends at its deadline with the no-connection message.
TEST (OnlinePresets, TricklingServerIsCutOffAtTheDeadline)
{
    // The client that gives up closes the connection under the server's writes.
    std::signal (SIGPIPE, SIG_IGN);
    // The body has 12 + 3000 * 9 + 8 + 2 = 27022 bytes, which takes about 180 seconds at 150 bytes
    // a second. It is valid JSON, so a request that ran to its end would succeed.
    const auto body = "{\"presets\":[" + juce::String::repeatedString ("{\"id\":1},", 3000) + "{\"id\":2}]}";
    // The server outlives the deadline by 15 seconds, so its own stop cannot be what ends the
    // request. The wait below gives up 2 seconds before that.
    const int lifetime = zuno::OnlineJob::requestDeadlineMs + 15000;
    PresetServer server ({ PresetServer::reply (200, body) }, 150, lifetime);
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("presets-url.txt", server.address());
    zuno::OnlineJob job;
    job.setProductFolder (folder.dir);

    juce::var result;
    // A negative value means that the callback has not run. The time is set after the result, and
    // the wait uses it as the sign that both are there.
    double endedMs = -1.0;
    const double started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (job.start (listJob (job), [&] (const juce::var& v) {
        result = v;
        endedMs = juce::Time::getMillisecondCounterHiRes();
    }));
    ASSERT_TRUE (pumpUntil ([&] { return endedMs > 0.0; }, lifetime - 2000)) << "the request ran past its deadline";
    // The lower bound rules out a request that failed early for another reason; the upper one
    // leaves 3 seconds for the cancellation and the delivery of the result.
    EXPECT_GE (endedMs - started, zuno::OnlineJob::requestDeadlineMs - 500.0);
    EXPECT_LE (endedMs - started, zuno::OnlineJob::requestDeadlineMs + 3000.0);
    EXPECT_EQ (result["error"].toString(), "No connection with the ZunoHub preset server.");
    EXPECT_TRUE (result["value"].isVoid());
    EXPECT_EQ (server.requests().size(), 1);
}

TEST (OnlinePresets, SecondStartWhileBusyIsRefusedAndTheFirstResultArrives)
{
    PresetServer server ({ PresetServer::reply (200, "{\"presets\":[{\"id\":1}]}") });
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("presets-url.txt", server.address());
    zuno::OnlineJob job;
    job.setProductFolder (folder.dir);

    // The gate holds the first job inside its function, so the second start is certain to meet a
    // busy job. Its limit of 10 seconds keeps the thread from waiting forever if the test fails
    // before the signal.
    juce::WaitableEvent gate;
    std::atomic<bool> secondJobRan { false };
    juce::var first;
    int firstCalls = 0;
    bool secondCalled = false;
    ASSERT_TRUE (job.start (
        [&] {
            gate.wait (10000);
            juce::String error;
            auto list = job.list (error);
            return outcome (error, list);
        },
        [&] (const juce::var& r) {
            first = r;
            ++firstCalls;
        }));
    EXPECT_FALSE (job.start ([&] { secondJobRan = true; return juce::var(); },
                             [&] (const juce::var&) { secondCalled = true; }));
    gate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return firstCalls > 0; }));
    // A callback wrongly queued for the refused start would arrive during this drain. Without it
    // the checks below could pass merely because they ran too early.
    drainMessages();
    EXPECT_EQ (firstCalls, 1);
    EXPECT_FALSE (secondCalled);
    EXPECT_FALSE (secondJobRan.load());
    EXPECT_EQ (first["error"].toString(), "");
    EXPECT_EQ (first["value"].size(), 1);

    // Idle again once the job returned, even while its result is still queued:
    // a new start is taken, and each result reaches its own callback.
    juce::var third, fourth;
    ASSERT_TRUE (job.start ([] { return juce::var (3); }, [&] (const juce::var& r) { third = r; }));
    // Waiting for the thread pumps no messages, so the result 3 is still queued when the next job
    // starts. Both results are then pending together, and a job that kept just one callback or one
    // result would mix them up.
    ASSERT_TRUE (job.waitForThreadToExit (10000));
    ASSERT_TRUE (job.start ([] { return juce::var (4); }, [&] (const juce::var& r) { fourth = r; }));
    ASSERT_TRUE (job.waitForThreadToExit (10000));
    drainMessages();
    EXPECT_EQ (third, juce::var (3));
    EXPECT_EQ (fourth, juce::var (4));
}

TEST (OnlinePresets, ResultIsDroppedOnceTheOwnerIsGone)
{
    // Both halves of the test share this flag. It lives outside their scopes, so a callback that
    // came too late could still set it.
    bool called = false;
    {
        // The result is already queued for the message thread when the owner goes.
        zuno::OnlineJob job;
        ASSERT_TRUE (job.start ([] { return juce::var (1); }, [&] (const juce::var&) { called = true; }));
        // The thread has ended but no message has been delivered, so the job is destroyed at the
        // end of this scope with its result still in the queue.
        ASSERT_TRUE (job.waitForThreadToExit (10000));
    }
    drainMessages();
    EXPECT_FALSE (called);

    // The owner goes while the request still waits for its server: the request
    // is cancelled, not left to run on, and nothing is delivered.
    PresetServer server ({ juce::String() });
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("presets-url.txt", server.address());
    {
        zuno::OnlineJob job;
        job.setProductFolder (folder.dir);
        ASSERT_TRUE (job.start (listJob (job), [&] (const juce::var&) { called = true; }));
        // Only once the server has the request is it certain that the destructor meets a request
        // in progress and not one that has yet to begin.
        ASSERT_TRUE (server.waitForRequest (8000));
    }
    // The server raises this event when the client's end closes, which shows that the request did
    // not stay open behind the destroyed job.
    EXPECT_TRUE (server.waitForClientGone (8000));
    drainMessages();
    EXPECT_FALSE (called);
}
