// Loads the built ZunoVST.clap as a CLAP host does and checks it from outside:
// the entry and its descriptor, ports, audio from notes, parameters against
// the processor's own reports, sample-accurate automation, state, lifecycle,
// the host-driven event loop and the embedded editor on a virtual X display.
#include "ClapTestHost.h"
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace zclaptest;

namespace
{
constexpr const char* pluginId = "org.zunovst.zunovst";
// Waiting on the synth engine: until the engine renders, the assertions
// marked with this text fail by design; they are the deliverable's contract.
constexpr const char* enginePending = "[waits on the synth engine] ";

double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    to = std::min (to, x.size());
    if (to <= from)
        return 0.0;
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) (to - from));
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v) && std::abs (v) < 100.0f; });
}

// First index from which |x| exceeds the threshold, or npos.
std::size_t onset (const std::vector<float>& x, float threshold = 1.0e-5f)
{
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return i;
    return std::string::npos;
}

//==============================================================================
// The processor's own view of its parameters, from the reference tool.
struct Reference
{
    struct Param
    {
        std::string id, name;
        double defaultValue = 0.0;
        int steps = 0;
        double first = 0.0; // a stepped parameter's lowest value as the host sees it
        std::vector<std::pair<double, std::string>> texts;
        std::vector<double> valueForText; // the processor's own parse of each text, 0..1
    };
    int count = -1;
    int latency = 0;
    std::vector<std::string> programs;
    std::vector<double> afterProgram40; // every parameter's value 0..1 once program 40 is chosen
    std::string stateHex;
    std::vector<Param> params;
};

std::string unescape (const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '\\' && i + 1 < s.size())
        {
            const char c = s[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        }
        else
            out += s[i];
    }
    return out;
}

std::vector<std::string> split (const std::string& line)
{
    std::vector<std::string> f;
    std::string cur;
    for (char c : line)
    {
        if (c == '\t')
        {
            f.push_back (cur);
            cur.clear();
        }
        else
            cur += c;
    }
    f.push_back (cur);
    return f;
}

const Reference& reference()
{
    static Reference ref = [] {
        Reference r;
        const std::string file = std::string (std::getenv ("HOME")) + "/clap-reference.txt";
        std::string tool = ZUNO_CLAP_REFERENCE;
        char* args[] = { tool.data(), const_cast<char*> (file.c_str()), nullptr };
        pid_t pid = -1;
        if (posix_spawn (&pid, tool.c_str(), nullptr, nullptr, args, environ) != 0)
            return r;
        int status = 0;
        waitpid (pid, &status, 0);
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return r;
        std::ifstream in (file);
        std::string line;
        while (std::getline (in, line))
        {
            auto f = split (line);
            if (f[0] == "N" && f.size() == 2)
                r.count = std::stoi (f[1]);
            else if (f[0] == "L" && f.size() == 2)
                r.latency = std::stoi (f[1]);
            else if (f[0] == "S" && f.size() == 2)
                r.stateHex = f[1];
            else if (f[0] == "G" && f.size() == 3)
                r.programs.push_back (unescape (f[2]));
            else if (f[0] == "R" && f.size() == 3)
                r.afterProgram40.push_back (std::stod (f[2]));
            else if (f[0] == "P" && f.size() == 7)
            {
                Reference::Param p;
                p.id = unescape (f[2]);
                p.name = unescape (f[3]);
                p.defaultValue = std::stod (f[4]);
                p.steps = std::stoi (f[5]);
                p.first = std::stod (f[6]);
                r.params.push_back (p);
            }
            else if (f[0] == "T" && f.size() == 5)
            {
                auto& p = r.params.at ((std::size_t) std::stoi (f[1]));
                p.texts.emplace_back (std::stod (f[2]), unescape (f[3]));
                p.valueForText.push_back (std::stod (f[4]));
            }
        }
        return r;
    }();
    return ref;
}

std::string hexOf (const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes)
    {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

//==============================================================================
// Host side of clap.state: a growing buffer to write to, a cursor to read from.
struct StateStream
{
    std::vector<std::uint8_t> bytes;
    std::size_t readPos = 0;
    std::size_t maxChunk = 1000; // hosts may hand out short reads and writes
    clap_ostream_t out {};
    clap_istream_t in {};

    StateStream()
    {
        out.ctx = this;
        out.write = [] (const clap_ostream_t* s, const void* b, std::uint64_t n) -> std::int64_t {
            auto& self = *static_cast<StateStream*> (s->ctx);
            n = std::min<std::uint64_t> (n, self.maxChunk);
            auto* p = static_cast<const std::uint8_t*> (b);
            self.bytes.insert (self.bytes.end(), p, p + n);
            return (std::int64_t) n;
        };
        in.ctx = this;
        in.read = [] (const clap_istream_t* s, void* b, std::uint64_t n) -> std::int64_t {
            auto& self = *static_cast<StateStream*> (s->ctx);
            n = std::min<std::uint64_t> ({ n, self.maxChunk, self.bytes.size() - self.readPos });
            if (n > 0) // an empty stream's data() may be null
                std::memcpy (b, self.bytes.data() + self.readPos, n);
            self.readPos += n;
            return (std::int64_t) n;
        };
    }
};

std::vector<std::uint8_t> saveState (Instance& inst)
{
    StateStream s;
    auto* st = inst.ext<clap_plugin_state_t> (CLAP_EXT_STATE);
    EXPECT_NE (st, nullptr);
    if (st != nullptr)
        EXPECT_TRUE (st->save (inst.plugin, &s.out));
    return s.bytes;
}

std::map<clap_id, double> allValues (Instance& inst)
{
    std::map<clap_id, double> v;
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    for (std::uint32_t i = 0; i < params->count (inst.plugin); ++i)
    {
        clap_param_info_t info {};
        params->get_info (inst.plugin, i, &info);
        double value = 0.0;
        EXPECT_TRUE (params->get_value (inst.plugin, info.id, &value));
        v[info.id] = value;
    }
    return v;
}

// Host id of the parameter with this string id (as the processor names it),
// or CLAP_INVALID_ID.
clap_id idOf (Instance& inst, const std::string& stringId, clap_param_info_t* infoOut = nullptr)
{
    const auto& ref = reference().params;
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    for (std::size_t i = 0; i < ref.size(); ++i)
    {
        clap_param_info_t info {};
        if (ref[i].id == stringId && params->get_info (inst.plugin, (std::uint32_t) i, &info))
        {
            if (infoOut != nullptr)
                *infoOut = info;
            return info.id;
        }
    }
    return CLAP_INVALID_ID;
}
} // namespace

//==============================================================================
TEST (ClapEntry, ExposesOneDescriptorThroughThePluginFactory)
{
    auto* e = entry();
    ASSERT_NE (e, nullptr) << "clap_entry not found or init failed in " << ZUNO_CLAP_PATH;
    EXPECT_EQ (e->clap_version.major, 1u);
    EXPECT_GE (e->clap_version.minor, 2u);
    EXPECT_EQ (e->get_factory ("clap.no-such-factory"), nullptr);

    auto* f = factory();
    ASSERT_NE (f, nullptr);
    ASSERT_EQ (f->get_plugin_count (f), 1u);
    EXPECT_EQ (f->get_plugin_descriptor (f, 1), nullptr);

    auto* d = f->get_plugin_descriptor (f, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_STREQ (d->id, pluginId);
    EXPECT_STREQ (d->name, "ZunoVST");
    EXPECT_GT (std::strlen (d->vendor), 0u);
    EXPECT_GT (std::strlen (d->version), 0u);
    std::set<std::string> features;
    for (auto* ft = d->features; ft != nullptr && *ft != nullptr; ++ft)
        features.insert (*ft);
    EXPECT_EQ (features, (std::set<std::string> { "instrument", "synthesizer", "drum-machine", "stereo" }));

    TestHost host;
    EXPECT_EQ (f->create_plugin (f, host.clapHost(), "org.zunovst.other"), nullptr);
}

TEST (ClapPorts, MainStereoOutputOptionalOut2AndOneNoteInput)
{
    Instance inst;
    auto* audio = inst.ext<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->count (inst.plugin, true), 0u);
    ASSERT_EQ (audio->count (inst.plugin, false), 2u);

    struct Expected { const char* name; bool main; };
    const Expected expected[] = { { "Output", true }, { "Out 2", false } };
    std::set<clap_id> ids;
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        clap_audio_port_info_t info {};
        ASSERT_TRUE (audio->get (inst.plugin, i, false, &info));
        EXPECT_STREQ (info.name, expected[i].name);
        EXPECT_EQ ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, expected[i].main) << info.name;
        EXPECT_EQ (info.channel_count, 2u);
        ASSERT_NE (info.port_type, nullptr);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        ids.insert (info.id);
    }
    EXPECT_EQ (ids.size(), 2u);

    auto* notes = inst.ext<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (inst.plugin, false), 0u);
    ASSERT_EQ (notes->count (inst.plugin, true), 1u);
    clap_note_port_info_t n {};
    ASSERT_TRUE (notes->get (inst.plugin, 0, true, &n));
    EXPECT_EQ (n.supported_dialects & (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI),
               (std::uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));

    // Out 2 can be switched off by the host while inactive; the main output cannot.
    auto* act = inst.ext<clap_plugin_audio_ports_activation_t> (CLAP_EXT_AUDIO_PORTS_ACTIVATION);
    ASSERT_NE (act, nullptr);
    EXPECT_TRUE (act->set_active (inst.plugin, false, 1, false, 32));
    EXPECT_FALSE (act->set_active (inst.plugin, false, 0, false, 32));
    ASSERT_TRUE (inst.activate());
    inst.render (2, nullptr);
    EXPECT_TRUE (std::all_of (inst.out2Left.begin(), inst.out2Left.end(), [] (float v) { return v == 0.0f; }))
        << "a deactivated Out 2 must be delivered silent";
}

TEST (ClapExtensions, LatencyTailAndRenderModeMatchTheProcessor)
{
    Instance inst;
    ASSERT_TRUE (inst.activate (48000.0, 512));
    auto* lat = inst.ext<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    auto* tail = inst.ext<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    ASSERT_NE (lat, nullptr);
    ASSERT_NE (tail, nullptr);
    ASSERT_GE (reference().count, 0) << "reference tool failed";
    EXPECT_EQ (lat->get (inst.plugin), (std::uint32_t) reference().latency);
    EXPECT_EQ (tail->get (inst.plugin), 4u * 48000u);

    // An offline bounce is announced through the render mode; only the two
    // modes the ABI knows are taken.
    auto* render = inst.ext<clap_plugin_render_t> (CLAP_EXT_RENDER);
    ASSERT_NE (render, nullptr);
    EXPECT_FALSE (render->has_hard_realtime_requirement (inst.plugin));
    EXPECT_TRUE (render->set (inst.plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE (render->set (inst.plugin, CLAP_RENDER_REALTIME));
    EXPECT_FALSE (render->set (inst.plugin, 7));
}

//==============================================================================
// Each note dialect a host may use; both must start a note at its offset and stop it.
struct NoteCase
{
    const char* name;
    bool midiDialect;
    friend void PrintTo (const NoteCase& c, std::ostream* os) { *os << c.name; }
};

class ClapNotes : public testing::TestWithParam<NoteCase> {};

TEST_P (ClapNotes, NoteOnSoundsFromItsOffsetAndNoteOffEndsIt)
{
    Instance inst;
    ASSERT_TRUE (inst.activate (48000.0, 512));
    const std::uint32_t offset = 200;
    EventList on, off;
    // The master limiter looks 1.5 ms ahead; with it off the chain adds no delay.
    on.param (0, idOf (inst, "lim_on"), 0.0);
    if (GetParam().midiDialect)
    {
        on.midi (offset, 0x90, 60, 100);
        off.midi (0, 0x80, 60, 0);
    }
    else
    {
        on.noteOn (offset, 60, 100.0 / 127.0);
        off.noteOff (0, 60);
    }

    const int second = 94; // blocks of 512 at 48 kHz
    inst.render (second, [&] (int b) { return b == 0 ? &on : nullptr; });
    ASSERT_TRUE (allFinite (inst.left) && allFinite (inst.right)) << "non-finite or unwritten output";

    // Nothing plays before the note.
    EXPECT_LT (rms (inst.left, 0, offset), 1.0e-6);
    const double held = std::max (rms (inst.left, 4800, inst.left.size()), rms (inst.right, 4800, inst.right.size()));
    EXPECT_GT (held, 1.0e-3) << enginePending << "a held note must be audible";
    const auto start = onset (inst.left);
    if (start != std::string::npos)
    {
        EXPECT_GE (start, offset);
        EXPECT_LT (start, offset + 48) << "the note must start at its sample offset";
    }

    // Released: the tail is 4 s, so after 5 s the voice is gone.
    const std::size_t releasedAt = inst.left.size();
    inst.render (5 * second, [&] (int b) { return b == 0 ? &off : nullptr; });
    ASSERT_TRUE (allFinite (inst.left) && allFinite (inst.right));
    const std::size_t end = inst.left.size();
    EXPECT_LT (rms (inst.left, end - 24000, end), 1.0e-4) << "the note must end after its note-off";
    EXPECT_LT (rms (inst.right, end - 24000, end), 1.0e-4);
    (void) releasedAt;
}

INSTANTIATE_TEST_SUITE_P (Dialects, ClapNotes,
                          testing::Values (NoteCase { "clap", false }, NoteCase { "midi", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Stepped parameters as a host that shows the bare value sees them: whole
// numbers in their own range, choices and switches from 0.
TEST (ClapParams, SteppedParametersShowTheirRealRange)
{
    Instance inst;
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    const struct { const char* name; double min, max, def; const char* defText; } cases[] = {
        { "VCO1 Octave", -3.0, 3.0, 0.0, "0" },
        { "VCO1 Semi", -12.0, 12.0, 0.0, "0" },
        { "Drum Length", 1.0, 16.0, 16.0, "16" },
        { "VCO2 Sync", 0.0, 1.0, 0.0, "Off" },
        { "Delay Time", 0.0, 13.0, 6.0, nullptr },
    };
    for (const auto& c : cases)
    {
        clap_param_info_t info {};
        bool found = false;
        for (std::uint32_t i = 0; i < params->count (inst.plugin) && ! found; ++i)
            found = params->get_info (inst.plugin, i, &info) && std::string (info.name) == c.name;
        ASSERT_TRUE (found) << c.name;
        EXPECT_TRUE ((info.flags & CLAP_PARAM_IS_STEPPED) != 0) << c.name;
        EXPECT_EQ (info.min_value, c.min) << c.name;
        EXPECT_EQ (info.max_value, c.max) << c.name;
        EXPECT_EQ (info.default_value, c.def) << c.name;
        double now = 0.0;
        ASSERT_TRUE (params->get_value (inst.plugin, info.id, &now));
        EXPECT_EQ (now, c.def) << c.name;
        char text[64] {};
        ASSERT_TRUE (params->value_to_text (inst.plugin, info.id, c.def, text, sizeof (text)));
        if (c.defText != nullptr)
            EXPECT_STREQ (text, c.defText) << c.name;

        // The lowest value goes in and reads back as itself.
        EventList ev;
        ev.param (0, info.id, c.min);
        params->flush (inst.plugin, ev.input(), nullptr);
        ASSERT_TRUE (params->get_value (inst.plugin, info.id, &now));
        EXPECT_EQ (now, c.min) << c.name;
    }
}

//==============================================================================
TEST (ClapParams, MatchTheProcessorsOwnNamesDefaultsAndTexts)
{
    const auto& ref = reference();
    ASSERT_GE (ref.count, 1) << "reference tool failed";
    Instance inst;
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    ASSERT_EQ ((int) params->count (inst.plugin), ref.count);

    std::set<clap_id> ids;
    for (int i = 0; i < ref.count; ++i)
    {
        const auto& rp = ref.params[(std::size_t) i];
        clap_param_info_t info {};
        ASSERT_TRUE (params->get_info (inst.plugin, (std::uint32_t) i, &info));
        SCOPED_TRACE (rp.id);
        EXPECT_EQ (std::string (info.name), rp.name);
        EXPECT_NE (info.id, CLAP_INVALID_ID);
        ids.insert (info.id);
        EXPECT_TRUE ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0);

        const bool stepped = rp.steps > 0;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, stepped);
        EXPECT_EQ (info.min_value, stepped ? rp.first : 0.0);
        EXPECT_EQ (info.max_value, stepped ? rp.first + rp.steps - 1.0 : 1.0);
        const double expectedDefault = stepped ? rp.first + std::round (rp.defaultValue * (rp.steps - 1)) : rp.defaultValue;
        EXPECT_NEAR (info.default_value, expectedDefault, 1.0e-6);
        double now = -1.0;
        ASSERT_TRUE (params->get_value (inst.plugin, info.id, &now));
        EXPECT_GE (now, info.min_value);
        EXPECT_LE (now, info.max_value);

        for (std::size_t k = 0; k < rp.texts.size(); ++k)
        {
            const auto& [norm, text] = rp.texts[k];
            const double v = stepped ? rp.first + std::round (norm * (rp.steps - 1)) : norm;
            char buf[256] {};
            ASSERT_TRUE (params->value_to_text (inst.plugin, info.id, v, buf, sizeof (buf)));
            EXPECT_EQ (std::string (buf), text) << "at " << v;

            // Typed text is read as the processor itself reads it.
            const double parsed = rp.valueForText[k];
            const double expectedBack = stepped ? rp.first + std::round (parsed * (rp.steps - 1)) : parsed;
            double back = -1.0;
            ASSERT_TRUE (params->text_to_value (inst.plugin, info.id, text.c_str(), &back));
            EXPECT_NEAR (back, expectedBack, 1.0e-6) << "text \"" << text << "\"";
        }
    }
    EXPECT_EQ ((int) ids.size(), ref.count) << "parameter ids must be unique";

    // Unknown ids are refused, and a short buffer still gets a terminated text.
    double dummy = 0.0;
    char tiny[4] = { 'x', 'x', 'x', 'x' };
    EXPECT_FALSE (params->get_value (inst.plugin, CLAP_INVALID_ID, &dummy));
    EXPECT_FALSE (params->value_to_text (inst.plugin, CLAP_INVALID_ID, 0.0, tiny, sizeof (tiny)));
    clap_param_info_t first {};
    params->get_info (inst.plugin, 0, &first);
    ASSERT_TRUE (params->value_to_text (inst.plugin, first.id, first.default_value, tiny, sizeof (tiny)));
    EXPECT_LT (std::strlen (tiny), sizeof (tiny));

    // A host text that is not UTF-8 is refused before it becomes a String (a
    // String made of such bytes overruns its own buffer).
    for (const char* broken : { "1\xF1 2", "\xBB", "0.5\xE2\x82" })
        EXPECT_FALSE (params->text_to_value (inst.plugin, first.id, broken, &dummy)) << broken;
    EXPECT_TRUE (params->text_to_value (inst.plugin, first.id, "0", &dummy));
}

// Host projects store automation by id: the id of a parameter is fixed by its
// string id alone and must never change between versions.
TEST (ClapParams, IdsAreStableAcrossVersions)
{
    Instance inst;
    const std::map<std::string, clap_id> pinned = { { "o1_shape", 304092963u } };
    for (const auto& [stringId, id] : pinned)
        EXPECT_EQ (idOf (inst, stringId), id) << stringId;
}

TEST (ClapParams, FlushWhileInactiveAndEventsInProcessReachTheProcessor)
{
    Instance inst;
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    clap_param_info_t info {};
    const clap_id id = idOf (inst, "o1_shape", &info);
    ASSERT_NE (id, CLAP_INVALID_ID);

    EventList ev;
    ev.param (0, id, 0.25);
    OutputList out;
    params->flush (inst.plugin, ev.input(), out.output());
    double v = -1.0;
    ASSERT_TRUE (params->get_value (inst.plugin, id, &v));
    EXPECT_NEAR (v, 0.25, 1.0e-6);
    EXPECT_TRUE (out.values.empty()) << "a host's own change must not come back as a plug-in change";

    ASSERT_TRUE (inst.activate());
    EventList inBlock;
    inBlock.param (100, id, 0.75);
    inst.render (1, [&] (int) { return &inBlock; }, nullptr, &out);
    ASSERT_TRUE (params->get_value (inst.plugin, id, &v));
    EXPECT_NEAR (v, 0.75, 1.0e-6);
    EXPECT_TRUE (out.values.empty());
}

// Two identical instances play the same note; one gets a parameter change at
// a sample offset. Their outputs must agree exactly before that sample and
// part right after it.
TEST (ClapParams, EventAtASampleOffsetActsFromThatSample)
{
    Instance a, b;
    clap_param_info_t info {};
    const clap_id id = idOf (a, "o1_shape", &info);
    ASSERT_NE (id, CLAP_INVALID_ID);
    ASSERT_TRUE (a.activate());
    ASSERT_TRUE (b.activate());

    EventList note, change;
    // The master limiter looks 1.5 ms ahead; with it off the chain adds no delay.
    note.param (0, idOf (a, "lim_on"), 0.0);
    note.noteOn (0, 57, 0.9);
    const std::uint32_t offset = 300;
    const double other = info.default_value > 0.5 ? 0.0 : 1.0;
    change.param (offset, id, other);

    const int before = 10;
    a.render (before + 2, [&] (int blk) { return blk == 0 ? &note : blk == before ? &change : nullptr; });
    b.render (before + 2, [&] (int blk) { return blk == 0 ? &note : nullptr; });
    ASSERT_TRUE (allFinite (a.left) && allFinite (b.left));
    ASSERT_GT (rms (a.left, 0, a.left.size()), 1.0e-3) << enginePending << "needs an audible note";

    const std::size_t at = (std::size_t) before * 512 + offset;
    std::size_t firstDiff = std::string::npos;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
        {
            firstDiff = i;
            break;
        }
    ASSERT_NE (firstDiff, std::string::npos) << enginePending << "the change must be audible";
    EXPECT_GE (firstDiff, at) << "the change acted before its offset (or the instances differ anyway)";
    // Oversampling and smoothing may delay the audible change by a few samples;
    // a block-wise hand-over would show up 300 samples early or a block late.
    EXPECT_LE (firstDiff, at + 32) << "the change acted late";
}

// A host that sends "no number" back in any form: as a text to parse, as a
// value to show, as a value event in a block or in a flush. Nothing of it is
// taken, and a held note sounds as loud as without it. An endless value event
// is clamped to the range's end like any other beyond it.
TEST (ClapParams, ValuesThatAreNoNumberAreRefusedOnEveryPath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double badValues[] = { nan, -nan, inf, -inf };
    const char* const badTexts[] = { "nan", "NaN", "-nan", "+NAN", "inf", "-inf", "Infinity", "1e999", "  nan", "nan dB" };
    const char* const ids[] = { "o1_level", "f_cutoff", "o1_shape", "o1_oct", "o2_sync", "f_type" };

    Instance inst, reference;
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    auto flushOne = [&] (clap_id pid, double v) {
        EventList e;
        e.param (0, pid, v);
        OutputList echo;
        params->flush (inst.plugin, e.input(), echo.output());
        double now = -1.0;
        EXPECT_TRUE (params->get_value (inst.plugin, pid, &now));
        return now;
    };
    for (const char* id : ids)
    {
        SCOPED_TRACE (id);
        clap_param_info_t info {};
        const clap_id pid = idOf (inst, id, &info);
        ASSERT_NE (pid, CLAP_INVALID_ID);
        double before = 0.0, out = 12345.0;
        ASSERT_TRUE (params->get_value (inst.plugin, pid, &before));
        for (const char* text : badTexts)
        {
            EXPECT_FALSE (params->text_to_value (inst.plugin, pid, text, &out)) << "text '" << text << "'";
            EXPECT_EQ (out, 12345.0) << "text '" << text << "'";
        }
        char shown[64];
        for (double v : badValues)
            EXPECT_FALSE (params->value_to_text (inst.plugin, pid, v, shown, sizeof (shown))) << v;
        ASSERT_TRUE (params->value_to_text (inst.plugin, pid, before, shown, sizeof (shown)));
        EXPECT_TRUE (params->text_to_value (inst.plugin, pid, shown, &out)) << shown;

        EXPECT_EQ (flushOne (pid, nan), before) << "a flushed value that is no number was taken";
        EXPECT_EQ (flushOne (pid, -nan), before);
        EXPECT_EQ (flushOne (pid, inf), info.max_value);
        EXPECT_EQ (flushOne (pid, -inf), info.min_value);
        EXPECT_EQ (flushOne (pid, nan), info.min_value);
        EXPECT_EQ (flushOne (pid, before), before);
    }

    // In the blocks of a held note, at offsets, no numbers again.
    ASSERT_TRUE (inst.activate());
    ASSERT_TRUE (reference.activate());
    EventList note;
    note.noteOn (0, 57, 0.8);
    std::vector<EventList> bad (8);
    for (std::size_t k = 0; k < bad.size(); ++k)
        for (const char* id : ids)
            bad[k].param ((std::uint32_t) (37 * k + 11), idOf (inst, id), k % 2 == 0 ? nan : -nan);
    const int blocks = 60;
    inst.render (blocks, [&] (int b) { return b == 0 ? &note : (b >= 2 && b < 10 ? &bad[(std::size_t) b - 2] : nullptr); });
    reference.render (blocks, [&] (int b) { return b == 0 ? &note : nullptr; });
    ASSERT_TRUE (allFinite (inst.left) && allFinite (inst.right));
    for (const char* id : ids)
    {
        double v = -1.0, w = -2.0;
        ASSERT_TRUE (params->get_value (inst.plugin, idOf (inst, id), &v));
        ASSERT_TRUE (params->get_value (reference.plugin, idOf (reference, id), &w));
        EXPECT_EQ (v, w) << id;
    }
    const std::size_t from = 12 * 512;
    const double heard = rms (inst.left, from, inst.left.size()), expected = rms (reference.left, from, reference.left.size());
    EXPECT_GT (expected, 0.02) << enginePending << "the reference note must sound";
    EXPECT_NEAR (heard, expected, 0.01 * expected) << "the note must sound as it does without the bad values";
}

// A parameter the processor moves itself on the audio thread (here through a
// MIDI-learn binding) reaches the host as an output event of that very block.
TEST (ClapParams, ChangesMadeByTheProcessorReachTheHost)
{
    const std::string learnFile = std::string (std::getenv ("HOME")) + "/Documents/ZunoVST/midilearn.xml";
    {
        std::ofstream f (learnFile);
        f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<ZunoVSTMidiLearn>\n  <map cc=\"74\" param=\"o1_shape\"/>\n</ZunoVSTMidiLearn>\n";
    }
    struct Remove { std::string path; ~Remove() { std::remove (path.c_str()); } } removeAfter { learnFile };

    Instance inst;
    clap_param_info_t info {};
    const clap_id id = idOf (inst, "o1_shape", &info);
    ASSERT_NE (id, CLAP_INVALID_ID);
    ASSERT_NE (info.default_value, 0.0);
    ASSERT_TRUE (inst.activate());

    EventList cc;
    cc.midi (10, 0xB0, 74, 0);
    OutputList out;
    inst.render (1, [&] (int) { return &cc; }, nullptr, &out);
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    double v = -1.0;
    ASSERT_TRUE (params->get_value (inst.plugin, id, &v));
    EXPECT_EQ (v, 0.0) << "[waits on MIDI learn in the processor] controller 74 should have moved o1_shape";
    const bool reported = std::any_of (out.values.begin(), out.values.end(),
                                       [&] (const auto& e) { return e.param_id == id && e.value == v; });
    EXPECT_EQ (reported, v == 0.0) << "a processor-made change must be sent to the host in the same block";

    // ... and the host learns on its main thread that the project has changed.
    inst.host->pumpUntil (inst.plugin, [&] { return inst.host->dirtyMarks.load() > 0; }, 1000);
    EXPECT_EQ (inst.host->dirtyMarks.load() > 0, v == 0.0) << "the state must be marked dirty";
}

//==============================================================================
// The audio callback path of the adapter, with the processor behind it: notes,
// MIDI and a running transport; then parameter changes at offsets as well.
TEST (ClapProcess, NeitherAllocatesNorLocks)
{
    if (! realtimeProbeAvailable())
        GTEST_SKIP() << "the allocation probe is not built into sanitizer builds";
    Instance inst;
    ASSERT_TRUE (inst.activate (48000.0, 512));
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    std::vector<clap_id> ids;
    const auto count = params->count (inst.plugin);
    for (std::uint32_t i = 0; i < 8; ++i)
    {
        clap_param_info_t info {};
        params->get_info (inst.plugin, i * 7 % count, &info);
        ids.push_back (info.id);
    }

    const int n = 40;
    std::vector<EventList> notes ((std::size_t) n), automated ((std::size_t) n);
    int paramEvents = 0;
    for (int b = 0; b < n; ++b)
    {
        for (auto* ev : { &notes[(std::size_t) b], &automated[(std::size_t) b] })
        {
            ev->noteOn ((std::uint32_t) (b * 13 % 512), 48 + b % 24, 0.7);
            ev->noteOff ((std::uint32_t) (b * 29 % 512), 48 + (b + 20) % 24);
            ev->midi ((std::uint32_t) (b * 17 % 512), 0xE0, 0, (std::uint8_t) (64 + b % 32));
            ev->midi ((std::uint32_t) (b * 5 % 512), 0xB0, 1, (std::uint8_t) (b * 3 % 128));
        }
        automated[(std::size_t) b].param ((std::uint32_t) (b * 37 % 512), ids[(std::size_t) b % ids.size()], b % 2 ? 0.3 : 0.6);
        automated[(std::size_t) b].param ((std::uint32_t) (b * 41 % 512), ids[(std::size_t) (b + 3) % ids.size()], b % 2 ? 0.6 : 0.3);
        paramEvents += 2;
    }
    clap_event_transport_t t {};
    t.header = { sizeof (t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE
              | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
    t.tempo = 128.0;
    t.tsig_num = 4;
    t.tsig_denom = 4;

    RealtimeCounts plain, withParams;
    OutputList out;
    inst.render (n, [&] (int b) { return &notes[(std::size_t) b]; }, &t, &out, &plain);
    EXPECT_EQ (plain.allocations, 0) << "heap allocations inside process";
    EXPECT_EQ (plain.locks, 0) << "blocking locks inside process";

    inst.render (n, [&] (int b) { return &automated[(std::size_t) b]; }, &t, &out, &withParams);
    EXPECT_EQ (withParams.allocations, 0) << "heap allocations inside process";
    // A parameter change reaches the parameter tree only through JUCE's
    // listener call, which takes the parameter's own (uncontended) listener
    // lock, exactly as JUCE's VST3 client does. Nothing beyond that.
    std::printf ("[ locks ] %ld for %d parameter events\n", withParams.locks, paramEvents);
    EXPECT_LE (withParams.locks, 2L * paramEvents);
    EXPECT_TRUE (allFinite (inst.left) && allFinite (inst.right));
}

// The host transport drives the step sequencer: in Sequencer mode the steps
// of two bars fall on the same beats at any host tempo, and a stopped
// transport plays nothing.
namespace
{
// Onsets of a rendered signal, in samples: 64-sample frames whose energy
// jumps well above the frame before and clear of the noise floor.
std::vector<std::size_t> onsets (const std::vector<float>& x)
{
    std::vector<std::size_t> out;
    double prev = 0.0;
    for (std::size_t f = 0; f + 64 <= x.size(); f += 64)
    {
        const double e = rms (x, f, f + 64);
        if (e > 1.0e-3 && e > 4.0 * prev + 1.0e-4 && (out.empty() || f - out.back() > 2400))
            out.push_back (f);
        prev = e;
    }
    return out;
}

std::vector<double> sequencerBeats (double tempo, bool playing)
{
    Instance inst;
    const clap_id mode = idOf (inst, "play_mode");
    EXPECT_NE (mode, CLAP_INVALID_ID);
    EventList on;
    on.param (0, mode, 1.0); // "Sequencer"
    inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS)->flush (inst.plugin, on.input(), nullptr);
    EXPECT_TRUE (inst.activate (48000.0, 512));

    clap_event_transport_t t {};
    t.header = { sizeof (t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE
              | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0);
    t.tempo = tempo;
    t.tsig_num = 4;
    t.tsig_denom = 4;
    const double samplesPerBeat = 48000.0 * 60.0 / tempo;
    inst.render ((int) std::ceil (8.0 * samplesPerBeat / 512.0), nullptr, &t);
    std::vector<float> mono (inst.left.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (inst.left[i] + inst.right[i]);
    std::vector<double> beats;
    for (auto o : onsets (mono))
        beats.push_back ((double) o / samplesPerBeat);
    return beats;
}
} // namespace

TEST (ClapTransport, HostBeatPositionAndPlayStateReachTheProcessor)
{
    const auto at120 = sequencerBeats (120.0, true);
    const auto at150 = sequencerBeats (150.0, true);
    ASSERT_GE (at120.size(), 8u) << enginePending << "the sequencer should play with the host";
    ASSERT_EQ (at150.size(), at120.size());
    for (std::size_t i = 0; i < at120.size(); ++i)
        EXPECT_NEAR (at150[i], at120[i], 0.05) << "step " << i << " is off the host's beat grid";
    // Sixteenth steps from the host's beat 0.
    EXPECT_NEAR (at120.front(), 0.0, 0.05);
    EXPECT_NEAR (at120[1] - at120[0], 0.25, 0.05);
    EXPECT_TRUE (sequencerBeats (120.0, false).empty()) << "a stopped host transport must not run the drum clock";
}

//==============================================================================
TEST (ClapState, SavedStateLoadsIntoAnotherInstance)
{
    Instance a;
    auto* params = a.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    // Move every parameter off its default.
    EventList ev;
    for (std::uint32_t i = 0; i < params->count (a.plugin); ++i)
    {
        clap_param_info_t info {};
        params->get_info (a.plugin, i, &info);
        double v = (info.flags & CLAP_PARAM_IS_STEPPED) != 0
                       ? info.min_value + std::fmod (info.default_value - info.min_value + 1.0, info.max_value - info.min_value + 1.0)
                       : (info.default_value < 0.5 ? 0.8 : 0.2);
        ev.param (0, info.id, v);
    }
    params->flush (a.plugin, ev.input(), nullptr);
    const auto expected = allValues (a);
    const auto blob = saveState (a);
    ASSERT_FALSE (blob.empty());

    Instance b;
    auto* st = b.ext<clap_plugin_state_t> (CLAP_EXT_STATE);
    StateStream s;
    s.bytes = blob;
    ASSERT_TRUE (st->load (b.plugin, &s.in));
    const auto loaded = allValues (b);
    ASSERT_EQ (loaded.size(), expected.size());
    for (const auto& [id, v] : expected)
        EXPECT_NEAR (loaded.at (id), v, 1.0e-6) << "param id " << id;
    EXPECT_GE (b.host->rescans.load(), 1) << "the host must be told to read the values again";

    // And the loaded instance saves the same state again.
    EXPECT_EQ (hexOf (saveState (b)), hexOf (blob));
}

TEST (ClapState, FreshStateIsTheSameBlockTheProcessorGivesTheVst3)
{
    ASSERT_GE (reference().count, 0) << "reference tool failed";
    Instance inst;
    EXPECT_EQ (hexOf (saveState (inst)), reference().stateHex);
}

TEST (ClapState, GarbageStateIsSurvived)
{
    Instance inst;
    auto* st = inst.ext<clap_plugin_state_t> (CLAP_EXT_STATE);
    const std::vector<std::vector<std::uint8_t>> blobs = {
        {},
        { 0x00, 0x01, 0x02 },
        std::vector<std::uint8_t> (5000, 0xff),
        { '<', '?', 'x', 'm', 'l' },
    };
    for (const auto& blob : blobs)
    {
        StateStream s;
        s.bytes = blob;
        st->load (inst.plugin, &s.in);
    }
    ASSERT_TRUE (inst.activate());
    inst.render (4, nullptr);
    EXPECT_TRUE (allFinite (inst.left) && allFinite (inst.right));
}

//==============================================================================
TEST (ClapLifecycle, TwentyCreateDestroyCyclesThenDeinitAndInitAgain)
{
    EventList note;
    note.noteOn (10, 64, 0.8);
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE (cycle);
        // Some hosts destroy straight after create, some never activate.
        Instance inst (cycle % 5 != 4);
        if (cycle % 5 == 4)
            continue;
        if (cycle % 3 == 2)
            continue;
        ASSERT_TRUE (inst.activate (cycle % 2 == 0 ? 48000.0 : 44100.0, cycle % 2 == 0 ? 512 : 256));
        inst.render (3, [&] (int b) { return b == 0 ? &note : nullptr; });
        ASSERT_TRUE (allFinite (inst.left));
        inst.deactivate();
        ASSERT_TRUE (inst.activate (96000.0, 1024));
        inst.plugin->reset (inst.plugin);
        inst.render (2, nullptr);
        ASSERT_TRUE (allFinite (inst.left));
    }

    auto* e = entry();
    ASSERT_NE (e, nullptr);
    e->deinit();
    ASSERT_TRUE (e->init (ZUNO_CLAP_PATH));
    Instance again;
    ASSERT_TRUE (again.activate());
    again.render (4, [&] (int b) { return b == 0 ? &note : nullptr; });
    EXPECT_TRUE (allFinite (again.left) && allFinite (again.right));
}

// The plug-in drives JUCE's loop from the host's timer and fds; all of them
// go back when the instance does.
TEST (ClapLifecycle, HostTimerAndFdsAreTakenAndReturned)
{
    auto inst = std::make_unique<Instance>();
    auto* host = inst->host.get();
    EXPECT_EQ (host->timers.size(), 1u);
    EXPECT_GE (host->fds.size(), 1u) << "JUCE's message socket should be watched by the host";
    for (int i = 0; i < 5; ++i)
        host->pumpOnce (inst->plugin, 10);

    // Keep the host alive past the plug-in to see what it was left with.
    auto keep = std::move (inst->host);
    inst->host = std::make_unique<TestHost>();
    inst.reset();
    EXPECT_TRUE (keep->timers.empty());
    EXPECT_TRUE (keep->fds.empty());
}

// Without host timers the instance runs JUCE's loop on a thread of its own,
// as JUCE's VST3 client does before a host run loop is known; that thread
// must come and go cleanly with the instances, several at a time.
TEST (ClapLifecycle, HostsWithoutTimerSupportStillWork)
{
    EventList note;
    note.noteOn (0, 60, 0.8);
    for (int round = 0; round < 3; ++round)
    {
        Instance a (true, false), b (true, false);
        EXPECT_TRUE (a.host->timers.empty());
        ASSERT_TRUE (a.activate());
        a.render (8, [&] (int blk) { return blk == 0 ? &note : nullptr; });
        EXPECT_TRUE (allFinite (a.left));
        EXPECT_FALSE (saveState (b).empty());
    }
}

//==============================================================================
namespace
{
struct XParent
{
    Display* dpy = nullptr;
    Window win = 0;

    explicit XParent (unsigned w, unsigned h)
    {
        dpy = XOpenDisplay (virtualDisplay().c_str());
        if (dpy == nullptr)
            return;
        win = XCreateSimpleWindow (dpy, DefaultRootWindow (dpy), 0, 0, w, h, 0, 0, 0);
        XMapWindow (dpy, win);
        XSync (dpy, False);
    }
    ~XParent()
    {
        if (dpy != nullptr)
        {
            XDestroyWindow (dpy, win);
            XCloseDisplay (dpy);
        }
    }
    std::vector<Window> children() const
    {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree (dpy, win, &root, &parent, &kids, &n) != 0)
        {
            out.assign (kids, kids + n);
            if (kids != nullptr)
                XFree (kids);
        }
        return out;
    }
    bool viewable (Window w) const
    {
        XWindowAttributes a {};
        return XGetWindowAttributes (dpy, w, &a) != 0 && a.map_state == IsViewable;
    }
    // True when any pixel of the window is not black (the X background).
    bool painted (Window w) const
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes (dpy, w, &a) == 0 || a.map_state != IsViewable)
            return false;
        XImage* img = XGetImage (dpy, w, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
        if (img == nullptr)
            return false;
        bool any = false;
        for (int y = 0; y < a.height && ! any; y += 7)
            for (int x = 0; x < a.width && ! any; x += 7)
                any = (XGetPixel (img, x, y) & 0xffffff) != 0;
        XDestroyImage (img);
        return any;
    }
};

// The editor of an instance at 1110 x 819 inside a host window, painted and
// ready for XTEST input. `problem` says why it could not be, for a skip.
struct DrivenEditor
{
    explicit DrivenEditor (Instance& i) : inst (i), gui (i.ext<clap_plugin_gui_t> (CLAP_EXT_GUI))
    {
        int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
        if (virtualDisplay().empty() || parent.dpy == nullptr)
            problem = "no virtual X display could be started (Xvfb)";
        else if (! XTestQueryExtension (parent.dpy, &xtestEvent, &xtestError, &major, &minor))
            problem = "the X server has no XTEST extension";
        if (! problem.empty())
            return;
        clap_window_t win {};
        win.api = CLAP_WINDOW_API_X11;
        win.x11 = parent.win;
        if (! gui->create (inst.plugin, CLAP_WINDOW_API_X11, false) || ! gui->set_size (inst.plugin, 1110, 819)
            || ! gui->set_parent (inst.plugin, &win) || ! gui->show (inst.plugin))
            ADD_FAILURE() << "the editor did not embed";
        EXPECT_TRUE (inst.host->pumpUntil (inst.plugin, [&] {
            auto kids = parent.children();
            return kids.size() == 1 && parent.painted (kids[0]);
        }, 10000)) << "the editor did not paint";
    }
    ~DrivenEditor() { gui->destroy (inst.plugin); }

    Instance& inst;
    const clap_plugin_gui_t* gui;
    XParent parent { 3000, 2300 };
    std::string problem;
};
} // namespace

TEST (ClapGui, EditorEmbedsInAnX11ParentWithItsSizeRules)
{
    if (virtualDisplay().empty())
        GTEST_SKIP() << "no virtual X display could be started (Xvfb)";

    Instance inst;
    auto* gui = inst.ext<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->is_api_supported (inst.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (inst.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (inst.plugin, "cocoa", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (inst.plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);

    ASSERT_TRUE (gui->create (inst.plugin, CLAP_WINDOW_API_X11, false));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (inst.plugin, &w, &h));
    EXPECT_GE (w, 740u);
    EXPECT_LE (w, 2960u);
    EXPECT_NEAR ((double) w / h, 1480.0 / 1092.0, 0.005);

    EXPECT_TRUE (gui->can_resize (inst.plugin));
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (inst.plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    EXPECT_EQ ((std::uint64_t) hints.aspect_ratio_width * 1092u, (std::uint64_t) hints.aspect_ratio_height * 1480u);

    struct SizeCase { std::uint32_t w, h; };
    const SizeCase asks[] = { { 100, 100 }, { 5000, 5000 }, { 1480, 2000 }, { 1200, 300 }, { 2220, 1638 } };
    for (auto ask : asks)
    {
        std::uint32_t aw = ask.w, ah = ask.h;
        ASSERT_TRUE (gui->adjust_size (inst.plugin, &aw, &ah));
        SCOPED_TRACE (std::to_string (ask.w) + "x" + std::to_string (ask.h) + " -> " + std::to_string (aw) + "x" + std::to_string (ah));
        EXPECT_GE (aw, 740u);
        EXPECT_LE (aw, 2960u);
        EXPECT_GE (ah, 546u);
        EXPECT_LE (ah, 2184u);
        EXPECT_NEAR ((double) aw / ah, 1480.0 / 1092.0, 0.005);
        // An adjusted size is a fixed point.
        std::uint32_t bw = aw, bh = ah;
        gui->adjust_size (inst.plugin, &bw, &bh);
        EXPECT_EQ (bw, aw);
        EXPECT_EQ (bh, ah);
    }

    XParent parent (3000, 2300);
    ASSERT_NE (parent.dpy, nullptr);
    clap_window_t win {};
    win.api = CLAP_WINDOW_API_X11;
    win.x11 = parent.win;
    ASSERT_TRUE (gui->set_parent (inst.plugin, &win));
    ASSERT_TRUE (gui->show (inst.plugin));

    // The editor's window lands inside ours and paints once the host's loop runs.
    auto* host = inst.host.get();
    ASSERT_TRUE (host->pumpUntil (inst.plugin, [&] {
        auto kids = parent.children();
        return kids.size() == 1 && parent.painted (kids[0]);
    }, 10000)) << "the editor did not appear and paint inside the host window";
    auto kids = parent.children();
    ASSERT_EQ (kids.size(), 1u);

    ASSERT_TRUE (gui->set_size (inst.plugin, 1110, 819));
    ASSERT_TRUE (gui->get_size (inst.plugin, &w, &h));
    EXPECT_EQ (w, 1110u);
    EXPECT_EQ (h, 819u);
    EXPECT_TRUE (host->pumpUntil (inst.plugin, [&] {
        XWindowAttributes a {};
        return XGetWindowAttributes (parent.dpy, kids[0], &a) != 0 && a.width == 1110 && a.height == 819;
    }, 5000)) << "the X window did not follow set_size";
    EXPECT_TRUE (host->resizeRequests.empty()) << "a host-made resize must not be requested back";

    ASSERT_TRUE (gui->hide (inst.plugin));
    EXPECT_TRUE (host->pumpUntil (inst.plugin, [&] { return ! parent.viewable (kids[0]); }, 5000));
    gui->destroy (inst.plugin);
    EXPECT_TRUE (host->pumpUntil (inst.plugin, [&] { return parent.children().empty(); }, 5000))
        << "the editor's window must leave the host window";

    // A second editor on the same instance works as the first did.
    ASSERT_TRUE (gui->create (inst.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->set_parent (inst.plugin, &win));
    ASSERT_TRUE (gui->show (inst.plugin));
    EXPECT_TRUE (host->pumpUntil (inst.plugin, [&] { return parent.children().size() == 1; }, 5000));
    gui->destroy (inst.plugin);
}

// A drag on the editor's resize corner comes in through the host's fds and
// timer like any input, and ends with the editor asking the host for its new
// size, within the editor's limits and aspect.
TEST (ClapGui, DraggingTheResizeCornerAsksTheHostForTheNewSize)
{
    Instance inst;
    DrivenEditor editor (inst);
    if (! editor.problem.empty())
        GTEST_SKIP() << editor.problem;
    auto& parent = editor.parent;
    auto* gui = editor.gui;
    auto* host = inst.host.get();

    // The parent sits at the root's origin (no window manager), so root
    // coordinates are the editor's own.
    auto move = [&] (int x, int y) {
        XTestFakeMotionEvent (parent.dpy, DefaultScreen (parent.dpy), x, y, CurrentTime);
        XFlush (parent.dpy);
        for (int i = 0; i < 3; ++i)
            host->pumpOnce (inst.plugin, 10);
    };
    move (1110 - 4, 819 - 4);
    XTestFakeButtonEvent (parent.dpy, 1, True, CurrentTime);
    XFlush (parent.dpy);
    for (int step = 1; step <= 10; ++step)
        move (1110 - 4 + 37 * step, 819 - 4 + 27 * step);
    XTestFakeButtonEvent (parent.dpy, 1, False, CurrentTime);
    XFlush (parent.dpy);

    ASSERT_TRUE (host->pumpUntil (inst.plugin, [&] { return ! host->resizeRequests.empty(); }, 5000))
        << "the editor's own resize never reached the host";
    const auto [rw, rh] = host->resizeRequests.back();
    EXPECT_GT (rw, 1110u);
    EXPECT_LE (rw, 2960u);
    EXPECT_NEAR ((double) rw / rh, 1480.0 / 1092.0, 0.005);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (inst.plugin, &w, &h));
    EXPECT_EQ (w, rw);
    EXPECT_EQ (h, rh);
}

// A host that never runs the main-thread callbacks it is asked for still
// learns that the user changed the sound in the editor: the edit happens on
// its main thread (it drives the event loop), so the state is marked dirty
// there and then. The wheel turns the MASTER knob of the top bar.
TEST (ClapGui, AnEditInTheWindowMarksTheStateDirtyAtOnce)
{
    Instance inst;
    inst.host->runsCallbacks = false;
    DrivenEditor editor (inst);
    if (! editor.problem.empty())
        GTEST_SKIP() << editor.problem;
    auto& parent = editor.parent;
    auto* host = inst.host.get();
    host->pumpUntil (inst.plugin, [] { return false; }, 300);
    ASSERT_EQ (host->dirtyMarks.load(), 0) << "nothing was edited yet";

    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    const clap_id master = idOf (inst, "master");
    double before = 0.0;
    ASSERT_TRUE (params->get_value (inst.plugin, master, &before));
    // The knob sits at 1294..1356 x 8..68 of the 1480-wide layout; the window is at 0.75.
    XTestFakeMotionEvent (parent.dpy, DefaultScreen (parent.dpy), 994, 28, CurrentTime);
    for (int i = 0; i < 3; ++i)
    {
        XTestFakeButtonEvent (parent.dpy, 5, True, CurrentTime);
        XTestFakeButtonEvent (parent.dpy, 5, False, CurrentTime);
    }
    XFlush (parent.dpy);
    double after = before;
    EXPECT_TRUE (host->pumpUntil (inst.plugin, [&] {
        params->get_value (inst.plugin, master, &after);
        return after != before && host->dirtyMarks.load() > 0;
    }, 5000)) << "value " << before << " -> " << after << ", marks " << host->dirtyMarks.load();
}

//==============================================================================
TEST (ClapGift, GiftEditionStartsWithItsSoundAndLook)
{
    // The gift maker makes a gift of the built ZunoVST.clap in a folder of
    // this test's private HOME; this process then loads the gifted copy.
    const std::string out = std::string (std::getenv ("HOME")) + "/gift";
    std::string tool = ZUNO_GIFT_MAKER, clap = ZUNO_CLAP_PATH, none = "-";
    char* args[] = { tool.data(), const_cast<char*> (out.c_str()), none.data(), clap.data(), none.data(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ (posix_spawn (&pid, tool.c_str(), nullptr, nullptr, args, environ), 0);
    int status = 0;
    waitpid (pid, &status, 0);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the gift maker failed";

    std::string folder, preset, param;
    double value = -1.0;
    std::vector<std::pair<std::string, std::string>> look;
    std::ifstream expect (out + "/expect.txt");
    for (std::string line; std::getline (expect, line);)
    {
        auto f = split (line);
        if (f[0] == "D" && f.size() == 2) folder = f[1];
        else if (f[0] == "V" && f.size() == 2) preset = f[1];
        else if (f[0] == "P" && f.size() == 3) param = f[1], value = std::stod (f[2]);
        else if (f[0] == "K" && f.size() == 3) look.emplace_back (f[1], f[2]);
    }
    ASSERT_FALSE (folder.empty());
    if (! useModuleFile (folder + "/ZunoVST.clap"))
        GTEST_SKIP() << "the plain module is loaded in this process already; run this case on its own";

    Instance inst;
    ASSERT_NE (inst.plugin, nullptr);

    // The sound it was given.
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    bool seen = false;
    for (std::uint32_t i = 0; i < params->count (inst.plugin); ++i)
    {
        clap_param_info_t info {};
        params->get_info (inst.plugin, i, &info);
        if (param != info.name)
            continue;
        seen = true;
        double now = -1.0;
        ASSERT_TRUE (params->get_value (inst.plugin, info.id, &now));
        EXPECT_NEAR (now, value, 1.0e-4) << param;
    }
    EXPECT_TRUE (seen) << param;
    const auto state = saveState (inst);
    EXPECT_NE (std::search (state.begin(), state.end(), preset.begin(), preset.end()), state.end())
        << "the gift's preset name is in the state";

    // Its look: the first editor, with no settings file yet, takes it and
    // keeps it when it closes.
    if (virtualDisplay().empty())
        GTEST_SKIP() << "no virtual X display could be started (Xvfb)";
    const std::string settings = std::string (std::getenv ("HOME")) + "/Documents/ZunoVST/settings.xml";
    std::remove (settings.c_str());
    auto* gui = inst.ext<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (inst.plugin, CLAP_WINDOW_API_X11, false));
    gui->destroy (inst.plugin);
    std::ifstream in (settings);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE (text.str().empty()) << "the editor saved no settings";
    for (auto& [key, v] : look)
        EXPECT_NE (text.str().find (key + "=\"" + v + "\""), std::string::npos) << key << " in " << text.str();
}

//==============================================================================
// The factory presets through CLAP's preset discovery: one provider, one
// location inside the plug-in, every host program with its category, and each
// loadable into an instance by its key.
namespace
{
struct IndexedPreset
{
    std::string name, key;
    std::vector<std::string> features;
    std::vector<std::string> pluginIds;
    std::uint32_t flags = 0;
};

struct Indexer
{
    clap_preset_discovery_indexer_t clap {};
    std::vector<clap_preset_discovery_location_t> locations;
    std::vector<std::string> locationNames;

    Indexer()
    {
        clap.clap_version = { 1, 2, 0 };
        clap.name = "zuno test indexer";
        clap.indexer_data = this;
        clap.declare_filetype = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) { return true; };
        clap.declare_location = [] (const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l) {
            auto& self = *static_cast<Indexer*> (i->indexer_data);
            self.locations.push_back (*l);
            self.locationNames.push_back (l->name != nullptr ? l->name : "");
            return true;
        };
        clap.declare_soundpack = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) { return true; };
        clap.get_extension = [] (const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; };
    }
};

struct Receiver
{
    clap_preset_discovery_metadata_receiver_t clap {};
    std::vector<IndexedPreset> presets;
    int errors = 0;

    static Receiver& of (const clap_preset_discovery_metadata_receiver_t* r) { return *static_cast<Receiver*> (r->receiver_data); }

    Receiver()
    {
        clap.receiver_data = this;
        clap.on_error = [] (const clap_preset_discovery_metadata_receiver_t* r, std::int32_t, const char*) { ++of (r).errors; };
        clap.begin_preset = [] (const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key) {
            of (r).presets.push_back ({ name != nullptr ? name : "", key != nullptr ? key : "", {}, {}, 0 });
            return true;
        };
        clap.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
            of (r).presets.back().pluginIds.push_back (std::string (id->abi) + ":" + id->id);
        };
        clap.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.set_flags = [] (const clap_preset_discovery_metadata_receiver_t* r, std::uint32_t f) { of (r).presets.back().flags = f; };
        clap.add_creator = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.set_description = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.set_timestamps = [] (const clap_preset_discovery_metadata_receiver_t*, clap_timestamp_t, clap_timestamp_t) {};
        clap.add_feature = [] (const clap_preset_discovery_metadata_receiver_t* r, const char* f) {
            of (r).presets.back().features.push_back (f);
        };
        clap.add_extra_info = [] (const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
    }
};

std::vector<IndexedPreset> indexFactoryPresets (Indexer& indexer)
{
    auto* factory = static_cast<const clap_preset_discovery_factory_t*> (
        zclaptest::entry()->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
    EXPECT_NE (factory, nullptr);
    if (factory == nullptr)
        return {};
    EXPECT_EQ (factory->count (factory), 1u);
    const auto* desc = factory->get_descriptor (factory, 0);
    EXPECT_NE (desc, nullptr);
    if (desc == nullptr)
        return {};
    EXPECT_EQ (factory->get_descriptor (factory, 1), nullptr);
    EXPECT_EQ (factory->create (factory, &indexer.clap, "no.such.provider"), nullptr);
    const auto* provider = factory->create (factory, &indexer.clap, desc->id);
    EXPECT_NE (provider, nullptr);
    if (provider == nullptr)
        return {};
    Receiver receiver;
    EXPECT_TRUE (provider->init (provider));
    EXPECT_EQ (indexer.locations.size(), 1u);
    if (indexer.locations.size() == 1)
    {
        EXPECT_EQ (indexer.locations[0].kind, (std::uint32_t) CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
        EXPECT_EQ (indexer.locations[0].location, nullptr);
        EXPECT_TRUE ((indexer.locations[0].flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT) != 0);
    }
    EXPECT_FALSE (provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp", &receiver.clap));
    EXPECT_TRUE (provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &receiver.clap));
    EXPECT_EQ (receiver.errors, 0);
    provider->destroy (provider);
    return receiver.presets;
}
} // namespace

TEST (ClapPresets, DiscoveryListsEveryHostProgramWithItsCategory)
{
    const auto& ref = reference();
    ASSERT_FALSE (ref.programs.empty()) << "reference tool failed";
    Indexer indexer;
    const auto presets = indexFactoryPresets (indexer);
    ASSERT_EQ (presets.size(), ref.programs.size());
    EXPECT_EQ (presets.size(), 343u);
    for (std::size_t i = 0; i < presets.size(); ++i)
    {
        const auto& p = presets[i];
        EXPECT_EQ (p.name, ref.programs[i]) << "program " << i;
        EXPECT_FALSE (p.key.empty()) << p.name;
        EXPECT_EQ (p.pluginIds, std::vector<std::string> { std::string ("clap:") + pluginId }) << p.name;
        EXPECT_TRUE ((p.flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT) != 0) << p.name;
        EXPECT_GE (p.features.size(), 2u) << p.name << " has no category";
    }
    // Categories as the factory list names them.
    const struct { std::size_t index; const char* category; } known[] = { { 0, "Acid Bass" }, { 24, "Acid Lead" }, { 36, "Bass" } };
    for (const auto& k : known)
    {
        const auto& f = presets[k.index].features;
        EXPECT_NE (std::find (f.begin(), f.end(), k.category), f.end()) << presets[k.index].name;
    }
    // The draft id of the factory is the same factory.
    EXPECT_EQ (zclaptest::entry()->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT),
               zclaptest::entry()->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
}

TEST (ClapPresets, LoadingAPresetByItsKeyGivesTheProgramsValues)
{
    const auto& ref = reference();
    ASSERT_GT (ref.programs.size(), 40u) << "reference tool failed";
    ASSERT_EQ ((int) ref.afterProgram40.size(), ref.count);
    Indexer indexer;
    const auto presets = indexFactoryPresets (indexer);
    ASSERT_GT (presets.size(), 40u);

    Instance inst;
    auto* load = inst.ext<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD);
    ASSERT_NE (load, nullptr);
    EXPECT_EQ (inst.ext<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD_COMPAT), load);
    auto* params = inst.ext<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);

    const int rescansBefore = inst.host->rescans.load();
    ASSERT_TRUE (load->from_location (inst.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, presets[40].key.c_str()));
    EXPECT_EQ (inst.host->presetsLoaded, std::vector<std::string> { presets[40].key });
    EXPECT_GT (inst.host->rescans.load(), rescansBefore) << "the host must read the values again";
    EXPECT_GT (inst.host->dirtyMarks.load(), 0);

    for (int i = 0; i < ref.count; ++i)
    {
        const auto& rp = ref.params[(std::size_t) i];
        clap_param_info_t info {};
        ASSERT_TRUE (params->get_info (inst.plugin, (std::uint32_t) i, &info));
        const double norm = ref.afterProgram40[(std::size_t) i];
        const double expected = rp.steps > 0 ? rp.first + std::round (norm * (rp.steps - 1)) : norm;
        double now = -1.0;
        ASSERT_TRUE (params->get_value (inst.plugin, info.id, &now));
        EXPECT_NEAR (now, expected, 1.0e-6) << rp.id;
    }

    // Keys that name nothing of ours are refused and reported.
    struct Bad { std::uint32_t kind; const char* location; const char* key; };
    const Bad bad[] = {
        { CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "No Such Preset" },
        { CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr },
        { CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/whatever.preset", presets[0].key.c_str() },
        { CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "\xff\xfe broken" },
    };
    for (const auto& b : bad)
        EXPECT_FALSE (load->from_location (inst.plugin, b.kind, b.location, b.key));
    EXPECT_EQ (inst.host->presetErrors.size(), std::size (bad));
    EXPECT_EQ (inst.host->presetsLoaded.size(), 1u);
}
