// Loads the built ZunoVST.vst3 bundle through JUCE's VST3 hosting, the way a
// DAW does, and checks what a host sees of it.
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <dlfcn.h>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

namespace
{
enum class Kind { Float, Int, Bool, Choice };
// The rows of parameter_table.inc fill this struct directly, so the order of its fields must stay
// in step with that file.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    double min, max, def, normDef;
    const char* label;
    const char* items;
    const char* defText;
};
// A row's position here is also the parameter's index in the host. Tests below read params[i] for
// table[i], so an inserted or moved row shifts every index after it.
const Row table[] = {
#include "../core/parameter_table.inc"
};

// A float's text read back through a host can differ from the exact default in
// the last digit (the host only holds the normalised position); compare the
// number within that resolution and the unit exactly.
bool sameFloatText (const juce::String& got, const juce::String& want)
{
    // Cuts the text after its leading number: "400 Hz" becomes 400 and " Hz", with the space left
    // in the unit. The letter e counts as part of the number, to allow an exponent.
    const auto split = [] (const juce::String& t) {
        const auto num = t.initialSectionContainingOnly ("+-0123456789.eE");
        return std::make_pair (num.getDoubleValue(), t.substring (num.length()));
    };
    const auto [g, gu] = split (got);
    const auto [w, wu] = split (want);
    // The tolerance is 0.001 for values up to 1 and a thousandth of the wanted value above that,
    // so 400 Hz may be off by 0.4 while 0.5 may be off by 0.001.
    return gu == wu && std::abs (g - w) <= 1e-3 * std::max (1.0, std::abs (w));
}

const juce::File bundleFile() { return juce::File (ZUNO_VST3_PATH); }

// One scan of the built bundle, shared by the tests through host(). A failed scan leaves
// descriptions empty, and create() then returns null.
struct Host
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;

    Host() { format.findAllTypesForFile (descriptions, bundleFile().getFullPathName()); }

    // An error text is recorded as a test failure here but does not stop the test, and the result
    // can still be null. Callers therefore assert on the pointer before they use it.
    std::unique_ptr<juce::AudioPluginInstance> create (double rate = 48000.0, int block = 512)
    {
        if (descriptions.isEmpty())
            return nullptr;
        juce::String error;
        auto inst = format.createInstanceFromDescription (*descriptions[0], rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return inst;
    }
};

// Built on the first call, not at program start, so the bundle is scanned once, while a test is
// running. The result then stays for the rest of the process.
Host& host()
{
    static Host h;
    return h;
}

// Returns the state in the host's own wrapping, not the plug-in's bare block; HostedState below
// takes that wrapping apart.
juce::MemoryBlock stateOf (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}
} // namespace

TEST (Vst3Host, DescribesOneStereoInstrument)
{
    ASSERT_TRUE (bundleFile().isDirectory()) << bundleFile().getFullPathName();
    auto& h = host();
    // Has to stop the test on failure, as the next line reads the first description.
    ASSERT_EQ (h.descriptions.size(), 1);
    const auto& d = *h.descriptions[0];
    EXPECT_EQ (d.name, "ZunoVST");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (Vst3Host, AnswersBasicHostQueries)
{
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 4.0);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getTotalNumInputChannels(), 0);
}

TEST (Vst3Host, BusLayouts)
{
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    ASSERT_EQ (p->getBusCount (false), 2);
    ASSERT_EQ (p->getBusCount (true), 0);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (false, 1)->getName(), "Out 2");
    EXPECT_FALSE (p->getBus (false, 1)->isEnabled()) << "Out 2 starts disabled";

    using CS = juce::AudioChannelSet;
    struct Case { CS main, second; bool accepted; const char* what; };
    const Case cases[] = {
        { CS::stereo(), CS::disabled(), true, "stereo main, Out 2 off" },
        { CS::mono(), CS::disabled(), true, "mono main" },
        { CS::stereo(), CS::stereo(), true, "stereo main and Out 2" },
        { CS::quadraphonic(), CS::disabled(), false, "quad main" },
        { CS::stereo(), CS::mono(), false, "mono Out 2" },
    };
    for (const auto& c : cases)
    {
        // The buses are listed in the plug-in's order, main first. The layout is merely asked
        // about and never applied, so one instance can serve all the cases.
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.main);
        layout.outputBuses.add (c.second);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}

TEST (Vst3Host, ExposesTheParameterListFirstInLayoutOrder)
{
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    const auto& params = p->getParameters();
    constexpr int count = (int) (sizeof (table) / sizeof (table[0]));
    // Pins the table's length, so adding or removing a parameter fails here until this number is
    // changed as well.
    ASSERT_EQ (count, 370);
    // The host may list further parameters after the plug-in's own. Just the first 370 positions
    // are pinned.
    ASSERT_GE (params.size(), count);
    for (int i = 0; i < count; ++i)
    {
        const auto& row = table[i];
        auto* param = params[i];
        EXPECT_EQ (param->getName (128), row.name) << "position " << i + 1 << " " << row.id;
        EXPECT_NEAR (param->getDefaultValue(), row.normDef, 1e-5) << row.id;
        // The text is made from the default as the host holds it, a normalised float. That is why
        // Float rows are compared with a tolerance, while the other kinds must match to the
        // letter.
        const auto text = param->getText (param->getDefaultValue(), 128);
        if (row.kind == Kind::Float)
            EXPECT_TRUE (sameFloatText (text, row.defText)) << row.id << ": " << text << " vs " << row.defText;
        else
            EXPECT_EQ (text, row.defText) << row.id;
    }
}

TEST (Vst3Host, ShortLivedInstancesAndRecreation)
{
    // Each instance is destroyed at the end of its round, before the next is made and without the
    // message loop running in between. The instance made afterwards shows that creation still
    // works.
    for (int i = 0; i < 20; ++i)
    {
        auto p = host().create();
        ASSERT_NE (p, nullptr) << "cycle " << i;
    }
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "ZunoVST");
}

TEST (Vst3Host, RendersFiniteAudioForAnyBlockSize)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        for (int block : { 1, 17, 512, 4096 })
        {
            auto p = host().create (rate, block);
            ASSERT_NE (p, nullptr);
            // Switches on Out 2 as well, which starts disabled. This comes before the buffer is
            // made, because the buffer's width is read from the enabled buses.
            p->enableAllBuses();
            p->prepareToPlay (rate, block);
            juce::AudioBuffer<float> buf (p->getTotalNumOutputChannels(), block);
            // About half a second of audio. At 48000 Hz that is 24000 samples: 24000 blocks of 1,
            // 46 of 512 or 5 of 4096. The cast applies before the division, so a partial last
            // block is dropped.
            const int blocks = std::max (1, (int) (rate * 0.5) / block);
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
                // The note ends halfway, so both the held sound and its release are checked. The
                // shortest run here has 5 blocks, which puts the note off in block 2, apart from
                // the note on.
                if (b == blocks / 2)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 45), 0);
                buf.clear();
                p->processBlock (buf, midi);
                for (int ch = 0; ch < buf.getNumChannels(); ++ch)
                    for (int i = 0; i < block; ++i)
                        ASSERT_TRUE (std::isfinite (buf.getSample (ch, i)))
                            << "rate " << rate << " block " << block << " ch " << ch;
            }
            p->releaseResources();
        }
    }
}

TEST (Vst3Host, BadStateBlocksChangeNothing)
{
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    const auto before = stateOf (*p);
    // Makes sure there is a real state to compare with; JUCE's binary XML form starts with 8
    // header bytes before any text.
    ASSERT_GT (before.getSize(), 8u);

    // A fixed seed gives the same garbage in each run, so a failure can be repeated.
    juce::Random rng (1234);
    juce::MemoryBlock garbage (4096);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) rng.nextInt (256);

    // The first half of a real state: it starts like a good one, but the length in its header
    // promises more bytes than follow.
    juce::MemoryBlock truncated (before.getData(), before.getSize() / 2);

    // Well formed, but with a root tag that is not the host's, so it gets past the binary header
    // and has to be refused by its content.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomeOtherPlugin"), foreign);

    juce::MemoryBlock empty;
    const juce::MemoryBlock* blocks[] = { &garbage, &truncated, &foreign, &empty };
    for (auto* b : blocks)
    {
        p->setStateInformation (b->getData(), (int) b->getSize());
        // Compares the whole state byte for byte after each bad block. The blocks go to the same
        // instance in turn, so a change made by one also shows up in the checks after it. It
        // relies on an unchanged instance writing identical bytes each time.
        EXPECT_EQ (stateOf (*p), before);
    }
}

TEST (Vst3Host, StateRoundTripsBetweenInstances)
{
    auto a = host().create();
    auto b = host().create();
    ASSERT_TRUE (a != nullptr && b != nullptr);
    auto* param = a->getParameters()[0];
    // Only a is given this value directly; b can get it from nowhere but the state.
    param->setValueNotifyingHost (0.9f);
    const auto saved = stateOf (*a);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (b->getParameters()[0]->getValue(), 0.9f, 1e-4);
}

// The plug-in's own state block inside a hosted state (the host keeps it
// base64-encoded in an XML document of its own), read or replaced.
struct HostedState
{
    std::unique_ptr<juce::XmlElement> outer;
    // Points into outer, so it lives as long as that document does. Null means that no plug-in
    // block was found.
    juce::XmlElement* child = nullptr;
    juce::MemoryBlock inner;
    // The byte range of the plug-in's block within inner, with its 8 header bytes counted in.
    size_t start = 0, length = 0;

    // Tries the children of the host's document in turn and keeps the first whose decoded bytes
    // contain a JUCE binary XML block. The block need not start at byte 0: whatever the wrapper
    // put before or after it stays in inner.
    explicit HostedState (const juce::MemoryBlock& state)
    {
        outer = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        if (outer == nullptr)
            return;
        for (auto* c : outer->getChildIterator())
        {
            juce::MemoryBlock mb;
            if (! mb.fromBase64Encoding (c->getAllSubText().trim()))
                continue;
            const auto* b = static_cast<const char*> (mb.getData());
            // The four characters that JUCE's copyXmlToBinary writes first; a little-endian 32-bit
            // text length follows them.
            const std::string magic ("VC2!");
            const auto* at = std::search (b, b + mb.getSize(), magic.begin(), magic.end());
            // Needs the marker and the four length bytes after it to be present, because the
            // length is read from at + 4 below.
            if (at == b + mb.getSize() || (size_t) (at - b) + 8 > mb.getSize())
                continue;
            child = c;
            inner = mb;
            start = (size_t) (at - b);
            // With the marker at byte 48 and a stated length of 1000, start is 48 and length is
            // 1008.
            length = 8 + (size_t) juce::ByteOrder::littleEndianInt (at + 4);
            return;
        }
    }

    // Parses a new copy on each call, owned by the caller. Changes to it reach a state only when
    // it is passed to with().
    std::unique_ptr<juce::XmlElement> plugInState() const
    {
        if (child == nullptr)
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (inner.getData()) + start, (int) length);
    }

    // Builds a full host state in which the plug-in's block is replaced by `state`. A block must
    // have been found first, since outer and child are used unchecked; a non-null plugInState()
    // shows that.
    juce::MemoryBlock with (const juce::XmlElement& state) const
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        juce::MemoryBlock replaced;
        // The new block may be longer or shorter than the old one, so the bytes before and after
        // it are copied around it instead of overwriting in place.
        replaced.append (inner.getData(), start);
        replaced.append (block.getData(), block.getSize());
        replaced.append (static_cast<const char*> (inner.getData()) + start + length, inner.getSize() - start - length);
        auto copy = std::make_unique<juce::XmlElement> (*outer);
        // child belongs to outer and not to this copy, so its counterpart is found by tag name.
        for (auto* c : copy->getChildIterator())
            if (c->getTagName() == child->getTagName())
            {
                // addTextElement appends, so the old base64 text has to go first or both would be
                // decoded together.
                c->deleteAllTextElements();
                c->addTextElement (replaced.toBase64Encoding());
            }
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*copy, result);
        return result;
    }
};

TEST (Vst3Host, SongArrangementTravelsWithTheHostState)
{
    auto a = host().create();
    auto b = host().create();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    const HostedState hosted (stateOf (*a));
    auto xml = hosted.plugInState();
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("Song"), nullptr);
    // The default arrangement is taken out first, so that the state holds a single Song element;
    // true also deletes the removed one.
    xml->removeChildElement (xml->getChildByName ("Song"), true);
    auto song = juce::parseXML ("<Song on=\"1\" loop=\"0\" follow=\"0\" autoPlay=\"1\"><Block bars=\"8\" synth=\"-1\" drums=\"3\"/>"
                                "<Block bars=\"2\" synth=\"5\" drums=\"0\"/><Lane param=\"comp_thr\" enabled=\"1\">0.0000:0.0000 "
                                "1.5000:0.0000571 12.2500:0.7500</Lane></Song>");
    ASSERT_NE (song, nullptr);
    // Taken before release() below, after which `song` no longer points to the element. The
    // single-line form without a header keeps layout differences out of the comparison.
    const auto songText = song->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    xml->addChildElement (song.release());
    const auto withSong = hosted.with (*xml);
    b->setStateInformation (withSong.getData(), (int) withSong.getSize());

    const HostedState back (stateOf (*b));
    auto again = back.plugInState();
    ASSERT_NE (again, nullptr);
    // The plug-in must write Song as its last child, and with the same attribute order and number
    // text. Even 1.5000:0.0000571 has to come back digit for digit.
    auto* last = again->getChildElement (again->getNumChildElements() - 1);
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (last->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), songText);
}

TEST (Vst3Host, FirstSoundAfterSilenceIsLoggedWithTheWrapper)
{
    const auto log = ztest::productFolder().getChildFile ("soundlog.txt");
    // An old log would end the wait below at once and add lines to the count.
    log.deleteFile();
    auto p = host().create (48000.0, 512);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buf (2, 512);
    // The hit comes in block 190, after 190 * 512 = 97280 samples or about 2 seconds of silence.
    // The ten blocks from there on render its sound.
    for (int b = 0; b < 200; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 190)
            midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);
        buf.clear();
        p->processBlock (buf, midi);
    }
    // The instance's 500 ms timer writes the line on the message thread.
    for (int k = 0; k < 40 && ! log.existsAsFile(); ++k)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    p->releaseResources();
    juce::StringArray lines;
    // The wait above ends when the file appears or after 40 rounds of 50 ms. A missing file reads
    // as empty text, so the count below then fails with 0 lines.
    lines.addLines (log.loadFileAsString());
    lines.removeEmptyStrings();
    // Exactly one line: neither the silence nor the blocks after the hit may add another.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("  sound after silence  peak ")) << lines[0];
    EXPECT_TRUE (lines[0].contains (" | drum hits 1 | ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" | wrapper VST3")) << lines[0];
}

// The module itself, loaded and unloaded by hand, more than once.
TEST (ModuleReload, LoadsAndUnloadsRepeatedly)
{
    const auto so = bundleFile().getChildFile ("Contents/x86_64-linux/ZunoVST.so");
    ASSERT_TRUE (so.existsAsFile());
    for (int round = 0; round < 3; ++round)
    {
        // RTLD_NOW resolves the symbols here, so a missing one fails this call with a message from
        // dlerror and not later in the middle of a call.
        void* h = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (h, nullptr) << dlerror();
        using Entry = bool (*) (void*);
        using Exit = bool (*)();
        using Factory = void* (*)();
        // The three functions a VST3 module exports on Linux. ModuleEntry takes the dlopen handle
        // and has to succeed before the factory is asked for.
        auto entry = (Entry) dlsym (h, "ModuleEntry");
        auto exitFn = (Exit) dlsym (h, "ModuleExit");
        auto factory = (Factory) dlsym (h, "GetPluginFactory");
        ASSERT_TRUE (entry != nullptr && exitFn != nullptr && factory != nullptr);
        ASSERT_TRUE (entry (h));
        void* f = factory();
        ASSERT_NE (f, nullptr);
        // IPluginFactory is a COM-style interface: slot 2 of its table is release().
        auto** vtable = *reinterpret_cast<void***> (f);
        using Release = unsigned (*) (void*);
        ((Release) vtable[2]) (f);
        // Teardown runs in reverse: the factory is released first, then the module's exit function
        // is called, and the library is closed last, as the first two still run code inside it.
        EXPECT_TRUE (exitFn());
        EXPECT_EQ (dlclose (h), 0);
    }
}

// Host calls may arrive from a thread other than JUCE's message thread on Linux.
TEST (Vst3Host, StateCallsFromTwoThreadsAtOnce)
{
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    const auto saved = stateOf (*p);
    // The workers only set this flag; the test thread checks it once both have ended.
    std::atomic<bool> failed { false };
    auto worker = [&] {
        for (int i = 0; i < 200; ++i)
        {
            p->setStateInformation (saved.getData(), (int) saved.getSize());
            juce::MemoryBlock mb;
            p->getStateInformation (mb);
            if (mb.getSize() < 8)
                failed = true;
        }
    };
    // The host side takes JUCE's message-manager lock for state calls, so the
    // test thread keeps dispatching messages while the workers run.
    std::atomic<int> done { 0 };
    // Counts a worker as finished when its loop ends, so the test thread can notice that without
    // blocking in join().
    auto run = [&] { worker(); ++done; };
    std::thread t1 (run), t2 (run);
    // Gives the workers at most 6000 rounds of 10 ms, about a minute. Joining straight away would
    // stop the dispatching that their state calls depend on.
    for (int i = 0; i < 6000 && done.load() < 2; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    t1.join();
    t2.join();
    EXPECT_FALSE (failed.load());
}

// A host that changes programs from threads of its own while the plug-in's
// message thread flushes its parameter tree (no editor open, so no host run
// loop is attached), the audio thread plays and another thread moves
// parameters; then the instance goes. Afterwards a program chosen off the
// host's message thread still arrives whole: its values and its name.
TEST (Vst3Host, ProgramChangesFromHostThreadsWhileTheMessageLoopRuns)
{
    const int lastProgram = 40;
    juce::MemoryBlock expected;
    {
        auto probe = host().create();
        ASSERT_NE (probe, nullptr);
        probe->setCurrentProgram (lastProgram);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        expected = stateOf (*probe);
    }

    auto p = host().create (48000.0, 256);
    ASSERT_NE (p, nullptr);
    const int programs = p->getNumPrograms();
    ASSERT_GT (programs, lastProgram);
    p->prepareToPlay (48000.0, 256);
    const auto& params = p->getParameters();
    constexpr int count = (int) (sizeof (table) / sizeof (table[0]));

    std::atomic<bool> stop { false };
    std::atomic<int> workerChanges { 0 };
    // The host's own worker: each change reaches the plug-in through the
    // host's parameter hand-over, on the host's message thread.
    std::thread worker ([&] {
        for (int i = 0; i < 300; ++i)
        {
            p->setCurrentProgram ((i * 37 + 11) % programs);
            ++workerChanges;
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });
    std::thread mover ([&] {
        juce::Random r (77);
        while (! stop.load())
        {
            params[r.nextInt (count)]->setValueNotifyingHost (r.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    std::thread audio ([&] {
        juce::AudioBuffer<float> buf (p->getTotalNumOutputChannels(), 256);
        int b = 0;
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            if (b % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 45 + b % 12, (juce::uint8) 100), 0);
            if (b % 40 == 20)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            buf.clear();
            p->processBlock (buf, midi);
            ++b;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    // The host's message thread changes programs itself between its own duties.
    for (int i = 0; i < 300; ++i)
    {
        p->setCurrentProgram ((i * 53 + 3) % programs);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (4);
    }
    worker.join();
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    stop.store (true);
    mover.join();
    audio.join();
    EXPECT_EQ (workerChanges.load(), 300);

    // The last program, chosen by the worker, is what the instance holds.
    std::thread last ([&] { p->setCurrentProgram (lastProgram); });
    last.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    const auto mine = HostedState (stateOf (*p)).plugInState();
    const auto want = HostedState (expected).plugInState();
    ASSERT_NE (mine, nullptr);
    ASSERT_NE (want, nullptr);
    EXPECT_EQ (mine->getStringAttribute ("presetName"), want->getStringAttribute ("presetName"));
    EXPECT_EQ (mine->getStringAttribute ("presetName"), p->getProgramName (lastProgram));
    // The oscillators and the filter: every program sets them.
    int compared = 0;
    for (auto* param : want->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        auto* other = mine->getChildByAttribute ("id", id);
        ASSERT_NE (other, nullptr) << id;
        if (! (id.startsWith ("o1_") || id.startsWith ("o2_") || id.startsWith ("f_")))
            continue;
        ++compared;
        EXPECT_NEAR (other->getDoubleAttribute ("value"), param->getDoubleAttribute ("value"),
                     1e-4 * std::max (1.0, std::abs (param->getDoubleAttribute ("value"))))
            << id;
    }
    EXPECT_GT (compared, 10);
    p->releaseResources();
    p.reset();
}

// A host that sends "no number" as a normalised value (to the controller and
// with the audio blocks) or that gets one back from a text: the instance keeps
// its values and the note sounds as without it. An endless value is clamped
// to the range's end like any other beyond it. No saved value is anything but
// a number.
TEST (Vst3Host, ValuesThatAreNoNumberChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const char* const badTexts[] = { "nan", "-nan", "NaN", "inf", "-inf", "1e999" };
    const int indices[] = { 5, 19, 0, 13, 1, 18 }; // VCO1 level, cutoff, VCO1 shape, VCO2 sync, VCO1 octave, filter type

    struct Played
    {
        double rms = 0.0;
        bool finite = true;
        std::unique_ptr<juce::XmlElement> state;
        juce::String value (int index) const
        {
            auto* e = state != nullptr ? state->getChildByAttribute ("id", table[index].id) : nullptr;
            return e != nullptr ? e->getStringAttribute ("value") : juce::String ("missing");
        }
    };
    // Plays a held note; from block 2 on, one hostile value a block to every
    // parameter, then every hostile text.
    auto play = [&] (std::vector<float> values, bool texts) {
        Played result;
        auto p = host().create (48000.0, 512);
        EXPECT_NE (p, nullptr);
        if (p == nullptr)
            return result;
        const auto& params = p->getParameters();
        p->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (p->getTotalNumOutputChannels(), 512);
        std::vector<float> out;
        for (int b = 0; b < 60; ++b)
        {
            if (b >= 2 && b - 2 < (int) values.size())
                for (int index : indices)
                    params[index]->setValueNotifyingHost (values[(size_t) b - 2]);
            // Whole numbers, choices and switches read a text without digits
            // as 0, as the framework does; the texts go to the continuous ones.
            if (texts && b == 8)
                for (int index : { 5, 19, 0 })
                    for (const char* text : badTexts)
                    {
                        const float v = params[index]->getValueForText (text);
                        EXPECT_TRUE (std::isfinite (v)) << "parameter " << index << " text " << text;
                        params[index]->setValueNotifyingHost (v);
                    }
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            buf.clear();
            p->processBlock (buf, midi);
            // The host hands values to the controller on its message thread.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (b >= 12)
                out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        p->releaseResources();
        result.rms = ztest::rms (out.data(), (int) out.size());
        result.finite = std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); });
        result.state = HostedState (stateOf (*p)).plugInState();
        EXPECT_NE (result.state, nullptr);
        if (result.state != nullptr)
            for (auto* param : result.state->getChildWithTagNameIterator ("PARAM"))
            {
                const auto text = param->getStringAttribute ("value");
                EXPECT_TRUE (std::isfinite (text.getDoubleValue())) << param->getStringAttribute ("id") << " = " << text;
            }
        return result;
    };

    const auto clean = play ({}, false);
    EXPECT_GT (clean.rms, 0.02) << "the reference note must sound";

    const auto refused = play ({ nan, -nan, nan }, true);
    EXPECT_NEAR (refused.rms, clean.rms, 0.01 * clean.rms) << "the note must sound as it does without the bad values";
    for (int index : indices)
        EXPECT_EQ (refused.value (index), clean.value (index)) << table[index].id;

    for (float endless : { inf, -inf })
    {
        // (VCO1 at its lowest level is silent, as it should be.)
        const auto clamped = play ({ nan, endless, nan }, false);
        EXPECT_TRUE (clamped.finite) << endless;
        for (int index : indices)
        {
            const auto& row = table[index];
            EXPECT_DOUBLE_EQ (clamped.value (index).getDoubleValue(), endless > 0 ? row.max : row.min) << row.id << " " << endless;
        }
    }
}

// Pitch bend reaches a VST3 plug-in as an emulated controller parameter; the
// synth must still follow it.
TEST (Vst3Host, PitchBendArrivesThroughTheHost)
{
    // Plays one A for 60 blocks and returns its strongest frequency. Each call makes its own
    // instance, so the bend of one measurement cannot carry over into the other.
    auto measure = [] (bool bend) {
        auto p = host().create (48000.0, 512);
        // ASSERT returns without a value and cannot be used in a lambda that returns a number,
        // hence the EXPECT followed by an early return of 0.
        EXPECT_NE (p, nullptr);
        if (p == nullptr)
            return 0.0;
        const auto& params = p->getParameters();
        auto setPlain = [&] (int index, float normalised) { params[index]->setValueNotifyingHost (normalised); };
        setPlain (0, 0.0f);   // oscillator 1: sine
        setPlain (19, 1.0f);  // cutoff fully open
        setPlain (20, 0.0f);  // no resonance
        setPlain (21, 0.5f);  // no envelope on the filter
        setPlain (51, 0.0f);  // no drift
        p->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (2, 512);
        std::vector<float> out;
        for (int b = 0; b < 60; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
            {
                // The bend sits at sample 0 and the note at sample 1, so the wheel is already up
                // when the note starts.
                if (bend)
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 1);
            }
            buf.clear();
            p->processBlock (buf, midi);
            // Skips the first 20 blocks, about 213 ms, so that the start of the note is left out.
            // The 40 kept blocks give 20480 samples of the first channel, more than the 8192
            // analysed.
            if (b >= 20)
                out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        }
        p->releaseResources();
        return ztest::dominantFrequency (out.data(), 8192, 48000.0, 100.0, 2000.0);
    };
    const double plain = measure (false);
    const double bent = measure (true);
    EXPECT_NEAR (plain, 440.0, 1.0);
    // 16383 is 8191 steps above the centre of 8192, just short of the full range of 2 semitones.
    // The expected ratio is about 1.1224, or 440 Hz raised to about 494 Hz; an ignored bend would
    // give 1.
    EXPECT_NEAR (bent / plain, std::pow (2.0, 2.0 * 8191.0 / 8192.0 / 12.0), 0.004);
}

// Parameters shown without decimals read as whole numbers in a host, at their
// default and elsewhere in their range.
TEST (Vst3Host, WholeNumberTextsThroughTheHost)
{
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    // Each case holds the text at the default, two typed texts with a fraction, and what the host
    // must show for them.
    const struct { const char* id; const char* atDefault; const char* typed[2]; const char* shown[2]; } cases[] = {
        { "o1_fine", "0 ct", { "33.3", "-99.6" }, { "33 ct", "-100 ct" } },
        { "o2_fine", "7 ct", { "-12.4", "50.7" }, { "-12 ct", "51 ct" } },
        { "f_cutoff", "400 Hz", { "1234.4", "17999.2" }, { "1234 Hz", "17999 Hz" } },
        { "low_cut", "20 Hz", { "61.7", "299.9" }, { "62 Hz", "300 Hz" } },
        { "eq_lf", "120 Hz", { "33.3", "480.6" }, { "33 Hz", "481 Hz" } },
        { "eq_mf", "1000 Hz", { "151.2", "7999.7" }, { "151 Hz", "8000 Hz" } },
        { "eq_hf", "6000 Hz", { "1500.4", "12345.6" }, { "1500 Hz", "12346 Hz" } },
        { "comp_rel", "120 ms", { "10.4", "999.6" }, { "10 ms", "1000 ms" } },
        { "lim_rel", "80 ms", { "5.4", "432.6" }, { "5 ms", "433 ms" } },
        { "lofi_bits", "10 bit", { "3.4", "15.8" }, { "3 bit", "16 bit" } },
        { "lofi_rate", "3 x", { "1.2", "12.7" }, { "1 x", "13 x" } },
        { "fx_ring_freq", "220 Hz", { "20.3", "3999.6" }, { "20 Hz", "4000 Hz" } },
        { "fx_cr_bits", "8 bit", { "2.2", "11.6" }, { "2 bit", "12 bit" } },
        { "fx_cr_down", "4 x", { "1.4", "31.7" }, { "1 x", "32 x" } },
        { "rec_xlo", "200 Hz", { "60.4", "555.7" }, { "60 Hz", "556 Hz" } },
        { "rec_xhi", "3000 Hz", { "1000.3", "9876.6" }, { "1000 Hz", "9877 Hz" } },
        { "rec_rel", "150 ms", { "10.2", "777.7" }, { "10 ms", "778 ms" } },
    };
    const auto& params = p->getParameters();
    constexpr int count = (int) (sizeof (table) / sizeof (table[0]));
    for (const auto& c : cases)
    {
        int index = -1;
        // The case names a parameter by its table id, and the row found gives the host index. An
        // unknown id leaves -1, which the assertion below catches.
        for (int i = 0; i < count; ++i)
            if (juce::String (table[i].id) == c.id)
                index = i;
        ASSERT_GE (index, 0) << c.id;
        auto* param = params[index];
        EXPECT_EQ (param->getText (param->getDefaultValue(), 128), c.atDefault) << c.id;
        // A round trip through the host: "1234.4" is turned into a normalised value, and the text
        // of that value must read "1234 Hz". Likewise "-99.6" must come back as "-100 ct".
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ (param->getText (param->getValueForText (c.typed[k]), 128), c.shown[k]) << c.id << " " << c.typed[k];
    }
}

// A session saved after choosing a factory program and then turning four
// controls: the host reopens it by setting its remembered program first and
// the saved state after it. Whatever the instance tells the host about the
// program must not win over the state, neither at once nor after the message
// loop and a few audio blocks have run.
TEST (Vst3Host, StateAppliedAfterTheProgramWins)
{
    const int program = 40;
    const int indices[] = { 19, 20, 5, 51 }; // cutoff, resonance, VCO1 level, drift
    const float values[] = { 0.123f, 0.456f, 0.789f, 0.321f };

    // Gives late updates time to arrive: ten rounds of messages and one audio block each, so that
    // a change posted by either side can reach the other. The last dispatch delivers what the
    // final block may have queued.
    auto pump = [] (juce::AudioPluginInstance& p) {
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (p.getTotalNumOutputChannels(), 512);
        for (int round = 0; round < 10; ++round)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            juce::MidiBuffer midi;
            buf.clear();
            p.processBlock (buf, midi);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        p.releaseResources();
    };

    juce::MemoryBlock saved;
    {
        auto a = host().create();
        ASSERT_NE (a, nullptr);
        ASSERT_GT (a->getNumPrograms(), program);
        a->setCurrentProgram (program);
        pump (*a);
        {
            // The host hears of the program's values.
            const auto afterProgram = stateOf (*a);
            // The probe loads a's state, so its parameters show what the plug-in saved. If they
            // differ from what a's host side reports, the host was not told of the program's
            // values.
            auto probe = host().create();
            ASSERT_NE (probe, nullptr);
            probe->setStateInformation (afterProgram.getData(), (int) afterProgram.getSize());
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR (a->getParameters()[indices[k]]->getValue(), probe->getParameters()[indices[k]]->getValue(), 1e-6)
                    << "program value of parameter " << indices[k];
        }
        for (int k = 0; k < 4; ++k)
            a->getParameters()[indices[k]]->setValueNotifyingHost (values[k]);
        // Pumped before the check, so that a late echo of the program change would already have
        // overwritten the four values and be caught here.
        pump (*a);
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR (a->getParameters()[indices[k]]->getValue(), values[k], 1e-4) << indices[k];
        saved = stateOf (*a);
    }

    auto b = host().create();
    ASSERT_NE (b, nullptr);
    // The order under test: the program first, then the state. The pump after both lets any
    // delayed program update do its work before the values are read.
    b->setCurrentProgram (program);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    pump (*b);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (b->getParameters()[indices[k]]->getValue(), values[k], 1e-4) << "host side, parameter " << indices[k];

    // What the instance itself holds: its state, read back through another instance.
    const auto kept = stateOf (*b);
    // The values read from b are those its host side holds, which could hide a different value
    // within the plug-in. Passing b's state through a fresh instance shows what was really kept.
    auto c = host().create();
    ASSERT_NE (c, nullptr);
    c->setStateInformation (kept.getData(), (int) kept.getSize());
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (c->getParameters()[indices[k]]->getValue(), values[k], 1e-4) << "instance, parameter " << indices[k];
}

namespace
{
// What the gift maker put into a gift edition, read from its expect.txt.
struct GiftExpect
{
    juce::File folder;
    juce::String preset, param;
    // Lies outside 0..1, so a missing P record cannot match a real parameter value.
    float value = -1.0f;
    juce::StringPairArray look;
};

// Whether a hosted state block holds `text`: the host keeps the plug-in's
// own blocks base64-encoded inside an XML document of its own.
bool stateMentions (const juce::MemoryBlock& state, const juce::String& text)
{
    // Compares UTF-8 bytes with std::search and not as a C string, because a state block may
    // contain zero bytes. An empty text counts as found in any block that is not empty.
    const auto has = [&text] (const juce::MemoryBlock& mb) {
        const auto* b = static_cast<const char*> (mb.getData());
        const std::string needle (text.toRawUTF8());
        return std::search (b, b + mb.getSize(), needle.begin(), needle.end()) != b + mb.getSize();
    };
    if (has (state))
        return true;
    if (auto outer = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        for (auto* child : outer->getChildIterator())
        {
            juce::MemoryBlock inner;
            if (inner.fromBase64Encoding (child->getAllSubText().trim()) && has (inner))
                return true;
        }
    return false;
}

// Runs the gift maker on the built files; empty `folder` on failure.
GiftExpect makeGift (const juce::File& out, const juce::String& vst3, const juce::String& clap)
{
    GiftExpect e;
    juce::ChildProcess maker;
    // The gift maker runs as a process of its own because it changes HOME and TMPDIR, which must
    // not happen to the tests. The last "-" means no app.
    if (! maker.start (juce::StringArray { ZUNO_GIFT_MAKER, out.getFullPathName(), vst3, clap, "-" }))
        return e;
    // Reads until the output ends before waiting for the exit; the other way round, a full pipe
    // could keep the gift maker from ever finishing.
    const auto log = maker.readAllProcessOutput();
    maker.waitForProcessToFinish (120000);
    EXPECT_EQ (maker.getExitCode(), 0u) << log;
    juce::StringArray lines;
    // If the file is missing this yields no lines, and the folder stays empty for the caller to
    // notice.
    lines.addLines (out.getChildFile ("expect.txt").loadFileAsString());
    for (auto& line : lines)
    {
        juce::StringArray f;
        // Splits at tabs alone, so names with spaces stay whole. A P line gives three fields: the
        // letter, the name and the value. Lines with another letter or field count are skipped.
        f.addTokens (line, "\t", "");
        if (f[0] == "D" && f.size() == 2)
            e.folder = juce::File (f[1]);
        else if (f[0] == "V" && f.size() == 2)
            e.preset = f[1];
        else if (f[0] == "P" && f.size() == 3)
            e.param = f[1], e.value = f[2].getFloatValue();
        else if (f[0] == "K" && f.size() == 3)
            e.look.set (f[1], f[2]);
    }
    return e;
}
} // namespace

TEST (GiftEdition, Vst3BundleStartsWithItsSoundAndLook)
{
    ztest::TempFolder dir;
    const auto gift = makeGift (dir.dir, ZUNO_VST3_MODULE, "-");
    ASSERT_TRUE (gift.folder.isDirectory()) << "the gift maker made no gift";
    const auto bundle = gift.folder.getChildFile ("ZunoVST.vst3");
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/ZunoVST.so").existsAsFile());

    // A format and a list of its own, since the shared host() describes the built bundle and not
    // this gift copy.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto inst = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (inst, nullptr) << error;

    // The sound it was given.
    bool seen = false;
    // The parameter is looked up by its name, as the gift maker records no index. Without the seen
    // flag, a name that matched nothing would let the test pass unnoticed.
    for (auto* p : inst->getParameters())
        if (p->getName (1024) == gift.param)
        {
            seen = true;
            EXPECT_NEAR (p->getValue(), gift.value, 1.0e-4) << gift.param;
        }
    EXPECT_TRUE (seen) << gift.param;
    juce::MemoryBlock state;
    inst->getStateInformation (state);
    EXPECT_TRUE (stateMentions (state, gift.preset)) << "the gift's preset name is in the state";

    // Its look: the first editor, with no settings file yet, takes it and
    // keeps it when it closes.
    const auto settings = ztest::productFolder().getChildFile ("settings.xml");
    // A settings file left by an earlier test would stand in for the gift's look, so it has to go
    // before the editor opens.
    settings.deleteFile();
    if (auto* editor = inst->createEditorIfNeeded())
        delete editor;
    auto xml = juce::parseXML (settings);
    ASSERT_NE (xml, nullptr) << "the editor saved no settings";
    // The values are compared as text, so a number has to be saved again just as the gift maker
    // wrote it.
    for (auto* key : { "bgDim", "panelAlpha", "theme" })
        EXPECT_EQ (xml->getStringAttribute (key), gift.look[key]) << key;
    inst.reset();
}

TEST (Vst3Host, EditorOpensScaledAndResizesAtItsAspectRatio)
{
    const auto settings = ztest::productFolder().getChildFile ("settings.xml");
    settings.deleteFile();
    auto p = host().create();
    ASSERT_NE (p, nullptr);
    {
        std::unique_ptr<juce::AudioProcessorEditor> ed (p->createEditorIfNeeded());
        ASSERT_NE (ed, nullptr);
        ed->addToDesktop (0);
        ed->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        // The full size is 1480 by 1092. At 0.86 that is 1272.8 by 939.12, cut down to whole
        // pixels.
        EXPECT_EQ (ed->getWidth(), 1272) << "the default scale 0.86";
        EXPECT_EQ (ed->getHeight(), 939);

        // A host dragging its window to an odd shape gets the editor's shape back.
        struct Case { int w, h; };
        // The first four are too wide, too tall, too large and too small. The last has the right
        // shape, 1480 and 1092 times 1.25, and must stay last because the scale stored on closing
        // is checked against it.
        for (const auto c : { Case { 2000, 900 }, Case { 900, 2000 }, Case { 5000, 4000 }, Case { 300, 200 }, Case { 1850, 1365 } })
        {
            ed->setSize (c.w, c.h);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            const double ratio = (double) ed->getWidth() / (double) ed->getHeight();
            EXPECT_NEAR (ratio, 1480.0 / 1092.0, 0.01) << c.w << "x" << c.h << " became " << ed->getWidth() << "x" << ed->getHeight();
            // The allowed widths run from half to twice the full width of 1480.
            EXPECT_GE (ed->getWidth(), 740);
            EXPECT_LE (ed->getWidth(), 2960);
        }
        // The host's embedding answers the window system's resize notices
        // with queued calls to itself: let them run while it still exists.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        // Deleting the window detaches the plug-in's view before the window
        // leaves the desktop, as a host does when the user closes it.
    }
    // Closing the editor stored its scale for the next opening.
    auto xml = juce::parseXML (settings);
    ASSERT_NE (xml, nullptr);
    EXPECT_NEAR (xml->getDoubleAttribute ("scale"), 1.25, 0.01);
    // The fallback of -1 makes a missing page attribute fail instead of passing as page 0.
    EXPECT_EQ (xml->getIntAttribute ("page", -1), 0);
    // Removed again so that the scale of 1.25 does not carry over to editors opened by later
    // tests.
    settings.deleteFile();
}
